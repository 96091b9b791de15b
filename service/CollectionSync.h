#pragma once
// The save of the user's personal collection to the service, without widgets.
//
// A save probes the network, sends the collection under its update check
// number, and when the service refuses it for that number (the collection was
// changed elsewhere) fetches what the service holds, replays this reader's
// changes on it and sends again, up to MaxMerges times. A change that cannot
// be sent stays in the user's journal for a later save; so does one whose
// save is cancelled. It never asks the user anything: it reports by signals,
// and the window tells the user.
//
// A whole save, its merges included, ends within DeadlineMs: then it is
// kept for later. A save whose document may have reached the service without
// its answer reaching the reader (a failed exchange, a Cancel or the deadline
// while it was on its way) leaves its id with the changes it carried: a later
// fetch that lists that id shows them stored, and they are not replayed.
//
// Reading the fetched collection and writing the document to be sent run on
// a pool thread: a collection of many thousand entries does not hold the
// window.
//
// A save asked for while one runs joins it: its continuation runs when that
// one ends, and a change made after the document was sent is sent once the
// first send has gone through, within the same save.
#include "document/OffThread.h"
#include "service/PersonalCollection.h"

#include <QObject>
#include <QTimer>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class TDlbRestClient;
class TTransfer;

class TCollectionSync : public QObject {
    Q_OBJECT
public:
    enum class TState {
        Idle,
        Probing, // is the network there?
        Sending, // the collection is on its way
        Merging, // refused for its update check number: what the service holds is fetched
    };
    Q_ENUM(TState)
    enum class TOutcome {
        Saved,
        Kept,      // not sent: the change stays in the journal for later (TReason says why)
        Refused,   // the service answered with an error code (the change stays)
        Cancelled, // the change stays
    };
    Q_ENUM(TOutcome)
    enum class TReason {
        None,
        Unreachable,       // the network did not answer the probe
        ExchangeFailed,    // the service's exchange failed or its reply could not be read
        Unreadable,        // the collection the service holds could not be read for the merge
        TooManyConflicts,  // refused for its update check number more than MaxMerges times in a row
        CheckNumExhausted, // the update check number cannot grow any more
        Timeout,           // the whole save took longer than DeadlineMs
    };
    Q_ENUM(TReason)
    struct TResult {
        TOutcome outcome = TOutcome::Saved;
        TReason reason = TReason::None;
        QString message; // what the user is told; empty: nothing
    };
    struct TCredentials {
        QString user, password;
    };
    using TDone = std::function<void(const TResult& result)>;

    // The service's error code for a save refused for its update check number.
    static constexpr qint32 UpdateConflictCode = 4;
    // How often a refused save is merged and tried again before the changes are kept for later.
    static constexpr int MaxMerges = 3;
    // Longest a whole save takes, its merges included.
    static constexpr int DeadlineMs = 60000;
    // Tests shorten that bound; 0 or less restores DeadlineMs.
    static void SetDeadlineMs(int ms);

    explicit TCollectionSync(QObject* parent = nullptr);
    ~TCollectionSync() override;

    // The service client the saves go through (not owned).
    void SetServiceClient(TDlbRestClient* client) { FClient = client; }
    // The session's credentials, read as a save starts (kept only while it runs).
    void SetCredentialsSource(std::function<TCredentials()> source) { FCredentials = std::move(source); }
    // The address whose answer says that the network is there.
    void SetProbeAddress(std::function<QString()> source) { FProbeAddress = std::move(source); }

    TPersonalCollection& Collection() { return FCollection; }
    const TPersonalCollection& Collection() const { return FCollection; }

    TState State() const { return FState; }
    bool Saving() const { return FState != TState::Idle; }
    // Merges of the save under way (or the last one).
    int Merges() const { return FMerges; }
    // How the last save ended.
    const TResult& LastResult() const { return FLast; }

    // Starts a save, or joins the one under way; done runs once it has
    // ended, whatever its outcome (after saveEnded).
    void Save(TDone done = {});
    // Ends the save under way; the change is kept. The outcome is Cancelled.
    void Cancel();
    // The session's fetch of the collection has arrived (the client's
    // CurrentCollection). Taken once it is read and a save under way has
    // ended: it may be older than what was saved. Pending changes are
    // replayed on it and saved.
    void Fetched();
    // Forgets the collection (sign-out), and a fetch that waited for a save.
    void Clear();

signals:
    void saveStarted();
    void saveEnded(const TCollectionSync::TResult& result);
    // The entries were replaced (a fetch, a merge, sign-out): the list is to be drawn again.
    void listReplaced();

private:
    void Send();
    void OnSendReply(const QString& failure);
    void OnMergeReply(const QString& failure);
    void OnMergeRead(TParsedCollection parsed, qint32 checkNum);
    void OnDeadline();
    // Ends the save's exchanges and work under way; the change stays, marked when its document may have arrived.
    void StopExchanges();
    void End(TOutcome outcome, TReason reason = TReason::None, const QString& message = QString());

    TPersonalCollection FCollection;
    TDlbRestClient* FClient = nullptr;
    std::function<TCredentials()> FCredentials;
    std::function<QString()> FProbeAddress;
    TState FState = TState::Idle;
    quint64 FRun = 0; // the save whose reports are taken; late reports of an earlier one are dropped
    int FMerges = 0;
    bool FFetchPending = false; // the session's fetch came while a save ran
    bool FOnItsWay = false;     // the document of the save has been handed to the client
    QTimer FDeadline;           // the whole save's
    TOffThread FWork{this};     // the save's reading and writing
    TOffThread FFetchWork{this}; // the reading of the session's fetch
    TCredentials FSession;      // the session's, as the save started
    std::unique_ptr<TTransfer> FProbe;
    std::vector<TDone> FDone;
    TResult FLast;
};

Q_DECLARE_METATYPE(TCollectionSync::TResult)
