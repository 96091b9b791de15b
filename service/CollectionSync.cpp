#include "service/CollectionSync.h"

#include "iiif/Errors.h"
#include "iiif/Http.h"
#include "iiif/Transfer.h"
#include "service/DlbRestClient.h"

#include <QPointer>
#include <atomic>
#include <limits>

namespace {

std::atomic<int> deadlineMs{TCollectionSync::DeadlineMs};

// A small collection is read and written at once: the trip to a pool thread
// and back would only delay it (and the list with it).
constexpr qsizetype kInlineChars = 256 * 1024;
constexpr qsizetype kInlineEntries = 2000;

template <class Work, class Done>
void RunOrInline(TOffThread& offThread, bool small, Work work, Done done)
{
    if (small)
        done(work());
    else
        offThread.Run(std::move(work), std::move(done));
}

} // namespace

void TCollectionSync::SetDeadlineMs(int ms) { deadlineMs = ms > 0 ? ms : DeadlineMs; }

TCollectionSync::TCollectionSync(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<TCollectionSync::TResult>();
    FDeadline.setSingleShot(true);
    connect(&FDeadline, &QTimer::timeout, this, &TCollectionSync::OnDeadline);
}

TCollectionSync::~TCollectionSync() = default;

void TCollectionSync::Save(TDone done)
{
    if (done)
        FDone.push_back(std::move(done));
    if (FState != TState::Idle)
        return; // joins the save under way
    const quint64 run = ++FRun;
    FMerges = 0;
    FSession = FCredentials ? FCredentials() : TCredentials();
    FState = TState::Probing;
    FOnItsWay = false;
    FDeadline.start(deadlineMs.load());
    emit saveStarted();
    if (FRun != run)
        return; // ended by a receiver of saveStarted
    // The network first; a Cancel of the window's foreground operation must not read as a lost connection.
    QString problem;
    FProbe = StartGet(FProbeAddress ? FProbeAddress() : QString(),
                      TTransferOptions{TTransferKind::Probe, NotCancellable, true}, problem);
    if (!FProbe) {
        End(TOutcome::Kept, TReason::Unreachable);
        return;
    }
    connect(FProbe.get(), &TTransfer::finished, this, [this, run] {
        if (FRun != run || FState != TState::Probing || !FProbe)
            return;
        const bool answered = FProbe->Answered();
        FProbe.release()->deleteLater();
        if (!answered) {
            End(TOutcome::Kept, TReason::Unreachable);
            return;
        }
        Send();
    });
}

void TCollectionSync::Send()
{
    if (!FCollection.Unreadable().isEmpty()) {
        FCollection.SaveEnded(false);
        End(TOutcome::Kept, TReason::Unreadable, FCollection.Unreadable());
        return;
    }
    if (FCollection.CheckNum() == std::numeric_limits<qint32>::max()) {
        FCollection.SaveEnded(false);
        End(TOutcome::Kept, TReason::CheckNumExhausted,
            QStringLiteral("An Error occured: unable to save collection. Its update check number has "
                           "reached the highest value there is (2147483647). Your changes are kept."));
        return;
    }
    if (!FClient) {
        End(TOutcome::Kept, TReason::ExchangeFailed);
        return;
    }
    FState = TState::Sending;
    FOnItsWay = false;
    const quint64 run = FRun;
    // Written on a pool thread; sent from here once it is.
    RunOrInline(FWork, FCollection.Entries().size() < kInlineEntries, FCollection.PrepareSaveWork(), [this, run](const TPreparedSave& prepared) {
        if (FRun != run || FState != TState::Sending)
            return;
        FCollection.Prepared(prepared);
        FOnItsWay = true;
        // The client may report after this controller has gone: the report is dropped then.
        const QPointer<TCollectionSync> self(this);
        FClient->collectionSetAsync(FSession.user, FSession.password, FCollection.CheckNum() + 1,
                                    QStringLiteral("updateCheck"), prepared.text, [self, run](const QString& failure) {
                                        if (self && self->FRun == run && self->FState == TState::Sending)
                                            self->OnSendReply(failure);
                                    });
    });
}

void TCollectionSync::OnSendReply(const QString& failure)
{
    FOnItsWay = false;
    // No answer that can be read: the service may have stored it all the same.
    if (!failure.isEmpty()) {
        FCollection.SaveOutcomeUnknown();
        End(TOutcome::Kept, TReason::ExchangeFailed, failure);
        return;
    }
    qint32 code = 0;
    QString text;
    try {
        code = FClient->ErrorCode();
        text = FClient->ErrorMsg();
    } catch (const std::exception& e) {
        FCollection.SaveOutcomeUnknown();
        End(TOutcome::Kept, TReason::ExchangeFailed, ExceptionMessage(e));
        return;
    }
    if (code == 0) {
        FCollection.SaveEnded(true, FClient->CurrentCollection().updateCheckNum);
        // Changes made while the document was on its way go in the same save.
        if (!FCollection.Journal().IsEmpty()) {
            FMerges = 0;
            Send();
            return;
        }
        End(TOutcome::Saved);
        return;
    }
    if (code != UpdateConflictCode) {
        FCollection.SaveEnded(false);
        End(TOutcome::Refused, TReason::None,
            QStringLiteral("An Error occured: unable to save collection.  Err # ") + QString::number(code)
                + QStringLiteral(" - ") + text);
        return;
    }
    // Changed elsewhere since it was fetched: the changes of this reader are
    // replayed on what the service holds now, and saved again.
    if (FMerges == MaxMerges) {
        FCollection.SaveEnded(false);
        End(TOutcome::Kept, TReason::TooManyConflicts,
            QStringLiteral("The collection was changed elsewhere while it was being saved, %1 times "
                           "in a row. Your changes are kept and will be saved with the next change "
                           "or sign-in.")
                .arg(MaxMerges + 1));
        return;
    }
    ++FMerges;
    FState = TState::Merging;
    const QPointer<TCollectionSync> self(this);
    const quint64 run = FRun;
    FClient->collectionGetAsync(FSession.user, FSession.password, [self, run](const QString& failure) {
        if (self && self->FRun == run && self->FState == TState::Merging)
            self->OnMergeReply(failure);
    });
}

void TCollectionSync::OnMergeReply(const QString& failure)
{
    if (!failure.isEmpty()) {
        End(TOutcome::Kept, TReason::ExchangeFailed, failure);
        return;
    }
    const TCurrentCollection current = FClient->CurrentCollection();
    const quint64 run = FRun;
    RunOrInline(FWork, current.manifest.size() < kInlineChars, [text = current.manifest] { return TPersonalCollection::Parse(text); },
              [this, run, checkNum = current.updateCheckNum](const TParsedCollection& parsed) {
                  if (FRun == run && FState == TState::Merging)
                      OnMergeRead(parsed, checkNum);
              });
}

void TCollectionSync::OnMergeRead(TParsedCollection parsed, qint32 checkNum)
{
    if (!FCollection.Merge(std::move(parsed), checkNum)) {
        FCollection.SaveEnded(false);
        emit listReplaced();
        End(TOutcome::Kept, TReason::Unreadable, FCollection.Unreadable());
        return;
    }
    emit listReplaced();
    Send();
}

void TCollectionSync::StopExchanges()
{
    const bool onItsWay = FState == TState::Sending && FOnItsWay;
    ++FRun; // late reports of its exchanges are dropped
    FState = TState::Idle;
    FWork.Cancel();
    FProbe.reset();
    if (FClient)
        FClient->CancelCollectionExchanges();
    // The document may have reached the service before the stop.
    if (onItsWay)
        FCollection.SaveOutcomeUnknown();
    FCollection.SaveEnded(false);
}

void TCollectionSync::OnDeadline()
{
    if (FState == TState::Idle)
        return;
    StopExchanges();
    End(TOutcome::Kept, TReason::Timeout,
        QStringLiteral("The save of the collection did not end within %1 seconds. Your changes are kept "
                       "and will be saved with the next change or sign-in.")
            .arg((deadlineMs.load() + 999) / 1000));
}

void TCollectionSync::End(TOutcome outcome, TReason reason, const QString& message)
{
    FState = TState::Idle;
    FOnItsWay = false;
    FDeadline.stop();
    FWork.Cancel();
    FProbe.reset();
    FSession = TCredentials();
    FLast = TResult{outcome, reason, message};
    const std::vector<TDone> done = std::move(FDone);
    FDone.clear();
    const TResult result = FLast;
    emit saveEnded(result);
    for (const TDone& next : done)
        next(result);
    // Unless a sign-out has forgotten it meanwhile.
    if (std::exchange(FFetchPending, false))
        Fetched();
}

void TCollectionSync::Cancel()
{
    if (FState == TState::Idle)
        return;
    StopExchanges();
    // Nothing failed: the change waits in the journal for the next save.
    End(TOutcome::Cancelled);
}

void TCollectionSync::Fetched()
{
    if (Saving()) {
        FFetchPending = true;
        return;
    }
    if (!FClient)
        return;
    // A newer fetch replaces one still being read.
    FFetchWork.Cancel();
    const TCurrentCollection current = FClient->CurrentCollection();
    RunOrInline(FFetchWork, current.manifest.size() < kInlineChars, [text = current.manifest] { return TPersonalCollection::Parse(text); },
                   [this, checkNum = current.updateCheckNum](const TParsedCollection& parsed) {
                       // A save that began meanwhile ends first; the fetch is read again then.
                       if (Saving()) {
                           FFetchPending = true;
                           return;
                       }
                       switch (FCollection.Load(parsed, checkNum)) {
                       case TPersonalCollection::TLoaded::Unchanged:
                           return;
                       case TPersonalCollection::TLoaded::Replaced:
                       case TPersonalCollection::TLoaded::Unreadable:
                           emit listReplaced();
                           return;
                       case TPersonalCollection::TLoaded::Replayed:
                           emit listReplaced();
                           Save();
                           return;
                       }
                   });
}

void TCollectionSync::Clear()
{
    FFetchPending = false;
    FFetchWork.Cancel();
    FCollection.Clear();
    emit listReplaced();
}
