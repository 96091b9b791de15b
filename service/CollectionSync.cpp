#include "service/CollectionSync.h"

#include "iiif/Errors.h"
#include "iiif/Http.h"
#include "iiif/Transfer.h"
#include "service/DlbRestClient.h"

#include <QPointer>
#include <limits>

TCollectionSync::TCollectionSync(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<TCollectionSync::TResult>();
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
    const QString document = FCollection.PrepareSave();
    // The client may report after this controller has gone: the report is dropped then.
    const QPointer<TCollectionSync> self(this);
    const quint64 run = FRun;
    FClient->collectionSetAsync(FSession.user, FSession.password, FCollection.CheckNum() + 1,
                                QStringLiteral("updateCheck"), document, [self, run](const QString& failure) {
                                    if (self && self->FRun == run && self->FState == TState::Sending)
                                        self->OnSendReply(failure);
                                });
}

void TCollectionSync::OnSendReply(const QString& failure)
{
    if (!failure.isEmpty()) {
        End(TOutcome::Kept, TReason::ExchangeFailed, failure);
        return;
    }
    qint32 code = 0;
    QString text;
    try {
        code = FClient->ErrorCode();
        text = FClient->ErrorMsg();
    } catch (const std::exception& e) {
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
    try {
        FCollection.Merge(FClient->CurrentCollection());
    } catch (const std::exception& e) {
        FCollection.SaveEnded(false);
        End(TOutcome::Kept, TReason::Unreadable, ExceptionMessage(e));
        return;
    }
    emit listReplaced();
    Send();
}

void TCollectionSync::End(TOutcome outcome, TReason reason, const QString& message)
{
    FState = TState::Idle;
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
    ++FRun; // late reports of its exchanges are dropped
    FState = TState::Idle;
    FProbe.reset();
    if (FClient)
        FClient->CancelCollectionExchanges();
    FCollection.SaveEnded(false);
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
    switch (FCollection.Load(FClient->CurrentCollection())) {
    case TPersonalCollection::TLoaded::Unchanged:
        return;
    case TPersonalCollection::TLoaded::Replaced:
        emit listReplaced();
        return;
    case TPersonalCollection::TLoaded::Replayed:
        emit listReplaced();
        Save();
        return;
    }
}

void TCollectionSync::Clear()
{
    FFetchPending = false;
    FCollection.Clear();
    emit listReplaced();
}
