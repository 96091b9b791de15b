#include "iiif/Transfer.h"

#include "iiif/Http.h"
#include "iiif/Inflate.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace transfertext {

static QString Size(qint64 bytes)
{
    if (bytes >= transferlimits::MB && bytes % transferlimits::MB == 0)
        return QStringLiteral("%1 MB").arg(bytes / transferlimits::MB);
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 KB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

static QString Seconds(int ms)
{
    if (ms % 1000 == 0)
        return QStringLiteral("%1 s").arg(ms / 1000);
    return QStringLiteral("%1 s").arg(double(ms) / 1000.0, 0, 'g', 3);
}

QString TooLarge(qint64 maxBytes) { return QStringLiteral("the reply is larger than %1").arg(Size(maxBytes)); }
QString Deadline(int deadlineMs) { return QStringLiteral("no complete reply within %1").arg(Seconds(deadlineMs)); }
QString Idle(int idleMs) { return QStringLiteral("no data for %1").arg(Seconds(idleMs)); }
QString Damaged() { return QStringLiteral("the reply's compressed body is damaged"); }
QString Cancelled() { return QStringLiteral("Cancelled."); }

} // namespace transfertext

namespace {

std::atomic<TCancelGeneration> gGeneration{1};
std::mutex gRegistryMutex;
std::set<TTransfer*>& Registry()
{
    static std::set<TTransfer*> registry;
    return registry;
}

thread_local TCancelGeneration tScopeGeneration = NotCancellable;

// What the network layer may hold of a body before this side reads it.
constexpr qint64 kReadBufferBytes = 1024 * 1024;
// The smallest block a body starts in.
constexpr qint64 kFirstBodyStep = 4096;

bool OnUserThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

TCancelGeneration ForegroundGeneration() { return gGeneration.load(); }

bool IsCancelled(TCancelGeneration generation)
{
    return generation != NotCancellable && generation < gGeneration.load();
}

ECancelled::ECancelled()
    : EFolianneError(transfertext::Cancelled())
{
}

void ThrowIfCancelled(TCancelGeneration generation)
{
    if (IsCancelled(generation))
        throw ECancelled();
}

TCancelGeneration CurrentCancelGeneration()
{
    if (tScopeGeneration != NotCancellable)
        return tScopeGeneration;
    return OnUserThread() ? gGeneration.load() : NotCancellable;
}

TCancelScope::TCancelScope(TCancelGeneration generation)
    : FPrevious(std::exchange(tScopeGeneration, generation))
{
}

TCancelScope::~TCancelScope() { tScopeGeneration = FPrevious; }

void CancelForeground()
{
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    const TCancelGeneration cancelled = gGeneration.fetch_add(1);
    // Each transfer ends on its own thread: the cancel is posted to it.
    for (TTransfer* t : Registry()) {
        if (t->Generation() != cancelled)
            continue;
        QMetaObject::invokeMethod(
            t, [t] { t->Fail(transfertext::Cancelled(), true); }, Qt::QueuedConnection);
    }
}

struct TTransfer::TDecoder {
    TInflater inflater;
    TDecoder(QByteArrayView encoding, qint64 max)
        : inflater(encoding, max)
    {
    }
};

TTransfer::TTransfer(QNetworkReply* reply, const TTransferOptions& options)
    : FReply(reply)
    , FOptions(options)
    , FLimit(HttpSettings().Limit(options.kind))
    , FIdleMs(HttpSettings().ResponseTimeoutMs)
{
    if (options.deadlineMs > 0)
        FLimit.deadlineMs = options.deadlineMs;
    if (options.cancelGeneration < 0)
        FGeneration = CurrentCancelGeneration();
    else
        FGeneration = TCancelGeneration(options.cancelGeneration);
    {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        Registry().insert(this);
    }

    // Without a bound on its own buffer, the network layer's thread keeps
    // reading a body that never ends without handing any of it over.
    reply->setReadBufferSize(kReadBufferBytes);
    connect(reply, &QNetworkReply::metaDataChanged, this, &TTransfer::OnMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &TTransfer::OnReadyRead);
    connect(reply, &QNetworkReply::finished, this, &TTransfer::OnFinished);
    connect(reply, &QNetworkReply::redirected, this, [this] {
        // The body that counts is the final one.
        FBody.clear();
        delete FDecoder;
        FDecoder = nullptr;
        FAnnounced = -1;
    });

    FDeadline = new QTimer(this);
    FDeadline->setSingleShot(true);
    connect(FDeadline, &QTimer::timeout, this, [this] { Fail(transfertext::Deadline(FLimit.deadlineMs)); });
    FDeadline->start(FLimit.deadlineMs);

    const int connectMs = options.connectTimeoutMs > 0 ? options.connectTimeoutMs
        : options.kind == TTransferKind::Probe        ? HttpSettings().ProbeConnectTimeoutMs
                                                      : HttpSettings().DownloadConnectTimeoutMs;
    FConnect = new QTimer(this);
    FConnect->setSingleShot(true);
    connect(FConnect, &QTimer::timeout, this,
            [this] { Fail(QStringLiteral("Connection timed out: %1").arg(FReply->url().toString())); });
    connect(reply, &QNetworkReply::requestSent, FConnect, &QTimer::stop);
    FConnect->start(connectMs);

    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { Fail(transfertext::Cancelled(), true); });

    if (IsCancelled(FGeneration)) {
        QMetaObject::invokeMethod(
            this, [this] { Fail(transfertext::Cancelled(), true); }, Qt::QueuedConnection);
    } else if (reply->isFinished()) {
        QMetaObject::invokeMethod(this, &TTransfer::OnFinished, Qt::QueuedConnection);
    }
}

TTransfer::~TTransfer()
{
    {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        Registry().erase(this);
    }
    if (FReply) {
        // Deleting a reply that has not finished ends its exchange.
        FReply->disconnect(this);
        delete FReply;
    }
    delete FDecoder;
}

bool TTransfer::ReadStatus()
{
    const QVariant status = FReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return false;
    FStatusSeen = true;
    FStatus = status.toInt();
    FReasonPhrase = FReply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    return true;
}

void TTransfer::OnMetaData()
{
    if (FFinished)
        return;
    if (ReadStatus())
        FConnect->stop();
    if (FOptions.statusOnly) {
        if (FStatusSeen) {
            FAnswered = true;
            Finish();
        }
        return;
    }
    bool ok = false;
    const qint64 announced = FReply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    FAnnounced = ok ? announced : -1;
    if (FAnnounced > FLimit.maxBytes) {
        Fail(transfertext::TooLarge(FLimit.maxBytes));
        return;
    }
    delete FDecoder;
    FDecoder = nullptr;
    const QByteArray encoding = FReply->rawHeader("Content-Encoding");
    if (!encoding.isEmpty()) {
        FDecoder = new TDecoder(encoding, FLimit.maxBytes);
        if (!FDecoder->inflater.Decodes()) {
            delete FDecoder;
            FDecoder = nullptr;
        }
    }
}

bool TTransfer::Decoded(int result)
{
    switch (TInflater::TResult(result)) {
    case TInflater::TResult::Ok:
        return true;
    case TInflater::TResult::TooLarge:
        Fail(transfertext::TooLarge(FLimit.maxBytes));
        return false;
    case TInflater::TResult::Damaged:
        Fail(transfertext::Damaged());
        return false;
    }
    return false;
}

bool TTransfer::Take(const char* data, qsizetype size)
{
    if (FDecoder)
        return Decoded(int(FDecoder->inflater.Feed(data, size, FBody)));
    if (qint64(FBody.size()) + size > FLimit.maxBytes) {
        Fail(transfertext::TooLarge(FLimit.maxBytes));
        return false;
    }
    MakeRoom(size);
    FBody.append(data, size);
    return true;
}

void TTransfer::MakeRoom(qsizetype size)
{
    qint64 wanted = qint64(FBody.size()) + size;
    if (wanted <= FBody.capacity())
        return;
    // Room for the whole body once half of what was announced has arrived:
    // the announcement alone never makes the program reserve memory.
    if (FAnnounced > 0 && wanted >= FAnnounced / 2)
        wanted = qMax(wanted, FAnnounced);
    // The body grows in steps of the cap halved, the last step the cap itself.
    // Each step is at least twice the one before, so that while the bytes move
    // to the new block the two blocks hold no more than the new one's size, and
    // no step reaches past the cap. (QByteArray's own growth doubles its block:
    // a body that reaches the cap within the last bytes of its block would be
    // moved to a block of twice the cap, both held for the time of the copy.)
    qint64 step = FLimit.maxBytes;
    while (step / 2 >= wanted && step / 2 >= kFirstBodyStep)
        step /= 2;
    FBody.reserve(qsizetype(qMax(step, wanted)));
}

void TTransfer::OnReadyRead()
{
    if (FFinished || FOptions.statusOnly || !FReply->isOpen())
        return;
    char chunk[65536];
    for (;;) {
        const qint64 n = FReply->read(chunk, sizeof chunk);
        if (n <= 0)
            return;
        if (!Take(chunk, qsizetype(n)))
            return;
    }
}

void TTransfer::OnFinished()
{
    if (FFinished)
        return;
    OnReadyRead();
    if (FFinished)
        return;
    ReadStatus();
    const QNetworkReply::NetworkError error = FReply->error();
    if (FOptions.statusOnly && (FStatusSeen || error == QNetworkReply::TooManyRedirectsError)) {
        // Any status, even of a redirect that never ends, is a server that answered.
        FAnswered = true;
        Finish();
        return;
    }
    // Errors that stand for an HTTP status the server sent, with the whole body.
    const bool statusError = error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownServerError
        && error != QNetworkReply::ProtocolUnknownError && error != QNetworkReply::ProtocolFailure;
    if (error == QNetworkReply::NoError || (statusError && FStatusSeen && FStatus >= 400)) {
        if (FDecoder && !Decoded(int(FDecoder->inflater.Finish(FBody))))
            return;
        FAnswered = FStatusSeen;
        if (!FAnswered) {
            Fail(QStringLiteral("no HTTP status in the reply"));
            return;
        }
        Finish();
        return;
    }
    if (error == QNetworkReply::OperationCanceledError) {
        // Not aborted here (that would have ended the transfer already): the
        // network layer's own timeout for a transfer that stopped moving.
        Fail(transfertext::Idle(FIdleMs));
        return;
    }
    Fail(FReply->errorString());
}

void TTransfer::Finish()
{
    FFinished = true;
    FDeadline->stop();
    FConnect->stop();
    // A probe's body is not read: its exchange ends at once, so that the
    // server stops sending it and the next request does not share the line
    // with it.
    if (FOptions.statusOnly) {
        FReply->disconnect(this);
        FReply->abort();
    }
    emit finished();
}

void TTransfer::Fail(const QString& reason, bool cancelled)
{
    if (FFinished)
        return;
    FFinished = true;
    FAnswered = false;
    FCancelled = cancelled;
    FReason = reason;
    FBody = QByteArray();
    FDeadline->stop();
    FConnect->stop();
    FReply->disconnect(this);
    // A reply that already carries an error (an HTTP status) ends when deleted.
    if (!FReply->isFinished() && FReply->error() == QNetworkReply::NoError)
        FReply->abort();
    emit finished();
}
