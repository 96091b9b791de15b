#pragma once
// One HTTP exchange, bounded: the one place where a reply's body is read.
//
// A TTransfer owns its QNetworkReply and reads the body as it arrives,
// decoding gzip and deflate itself with an output cap. It ends the exchange as
// a transport failure, with a reason a person understands, when the body
// passes its cap (also when the server only announces a larger one), when the
// whole exchange takes longer than its deadline, when no data comes for the
// idle timeout, or when it is cancelled. Nothing is reserved from an announced
// Content-Length before the bytes arrive.
//
// Cancellation: the user's foreground operation (the one behind the busy
// overlay) can be cancelled as a whole. Transfers started on the user-interface
// thread belong to the foreground generation current at their start; worker
// threads that work for the foreground operation pass the generation they were
// given. CancelForeground() ends every transfer of the current generation at
// once, and any later transfer of that generation before it starts.
#include "iiif/Errors.h"
#include "iiif/TransferLimits.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <utility>

class QNetworkReply;
class QTimer;

// Texts of the failures, for callers and tests.
namespace transfertext {
QString TooLarge(qint64 maxBytes);   // "the reply is larger than 256 MB"
QString Deadline(int deadlineMs);    // "no complete reply within 120 s"
QString Idle(int idleMs);            // "no data for 60 s"
QString Damaged();                   // "the reply's compressed body is damaged"
QString Cancelled();                 // "Cancelled."
} // namespace transfertext

// --- cancellation of the foreground operation ---
using TCancelGeneration = quint64;
constexpr TCancelGeneration NotCancellable = 0;
// The generation of the foreground operation now under way (never 0).
TCancelGeneration ForegroundGeneration();
// Ends every transfer of the current generation and starts a new one.
void CancelForeground();
// True when the generation has been cancelled.
bool IsCancelled(TCancelGeneration generation);
// Raises ECancelled (below) when the generation has been cancelled.
void ThrowIfCancelled(TCancelGeneration generation);
// The generation a transfer started now on this thread belongs to: the
// foreground one on the user-interface thread, the one of an enclosing
// TCancelScope on a worker, else NotCancellable.
TCancelGeneration CurrentCancelGeneration();

// Within its life, transfers started on this thread belong to a generation
// (a worker thread that works for the foreground operation).
class TCancelScope {
public:
    explicit TCancelScope(TCancelGeneration generation);
    ~TCancelScope();
    TCancelScope(const TCancelScope&) = delete;
    TCancelScope& operator=(const TCancelScope&) = delete;

private:
    TCancelGeneration FPrevious;
};


struct TTransferOptions {
    TTransferKind kind = TTransferKind::Manifest;
    // -1: CurrentCancelGeneration(). NotCancellable: never. Any other: that generation.
    qint64 cancelGeneration = -1;
    // Probes end as soon as the server has answered with a status.
    bool statusOnly = false;
    // 0: the limits of the kind (HttpSettings() may shorten them in tests).
    int connectTimeoutMs = 0; // until the request is sent
    int deadlineMs = 0;
};

class TTransfer : public QObject {
    Q_OBJECT
public:
    // Takes the reply (deleted with the transfer).
    TTransfer(QNetworkReply* reply, const TTransferOptions& options);
    ~TTransfer() override;

    // The exchange has ended (finished() was emitted). Nothing here waits:
    // WaitForTransfer (iiif/BlockingHttp.h) does, for the command-line tool,
    // tests and benchmarks.
    bool IsFinished() const { return FFinished; }

    // The server answered with a status and the whole body arrived within the bounds.
    bool Answered() const { return FAnswered; }
    int Status() const { return FStatus; }
    // The reason phrase the server sent with its status ("Not Found").
    const QString& ReasonPhrase() const { return FReasonPhrase; }
    // The decoded body (the body of any status).
    const QByteArray& Body() const { return FBody; }
    QByteArray TakeBody() { return std::exchange(FBody, QByteArray()); }
    // Why the exchange failed; empty when it was answered.
    const QString& FailureReason() const { return FReason; }
    bool Cancelled() const { return FCancelled; }
    QNetworkReply* Reply() const { return FReply; }
    TCancelGeneration Generation() const { return FGeneration; }

    // Ends the exchange now as a failure with the given reason.
    void Fail(const QString& reason, bool cancelled = false);

signals:
    void finished();

private:
    // Takes the reply's HTTP status when it has one.
    bool ReadStatus();
    void OnMetaData();
    void OnReadyRead();
    void OnFinished();
    void Finish();
    bool Take(const char* data, qsizetype size);
    // Grows the body's block, within the cap, for size more bytes.
    void MakeRoom(qsizetype size);
    // Goes on after a step of the decoder (a TInflater::TResult); fails the transfer when it cannot.
    bool Decoded(int result);

    QNetworkReply* FReply = nullptr;
    QString FReasonPhrase;
    TTransferOptions FOptions;
    TTransferLimit FLimit;
    int FIdleMs = 0;
    TCancelGeneration FGeneration = NotCancellable;
    QTimer* FDeadline = nullptr;
    QTimer* FConnect = nullptr;
    struct TDecoder;
    TDecoder* FDecoder = nullptr;
    QByteArray FBody;
    qint64 FAnnounced = -1;
    int FStatus = 0;
    bool FAnswered = false;
    bool FFinished = false;
    bool FCancelled = false;
    bool FStatusSeen = false;
    QString FReason;
};

// The error a cancelled operation raises; its message is "Cancelled.".
class ECancelled : public EFolianneError {
public:
    ECancelled();
};
