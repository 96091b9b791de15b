/*
 * Answers plain-http GET and POST requests itself over pooled TCP sockets, and passes every other
 * request to Qt's QNetworkAccessManager. createRequest makes a TPlainHttpReply only for an http
 * URL with a host, with no proxy, for GET or POST. The reply waits in TPool for one of its
 * server's slots, then takes a kept socket or connects, and writes the request head. Read and Line
 * then parse the status, headers and body as a state machine, where the body is counted, chunked
 * or ends at close. Body bytes leave the socket only while the reply's read buffer has room, so a
 * slow reader holds the server back through TCP. After a clean end the socket goes back to the
 * pool; an https redirect goes on through a Qt reply held in FInner.
 */
#include "iiif/PlainHttp.h"

#include <QBuffer>
#include <QHash>
#include <QList>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// What the socket takes from the system before this side reads it.
constexpr qint64 kSocketBufferBytes = 256 * 1024;
// Longest line of a reply's head or of a chunk's size; longest head.
constexpr qint64 kLineMax = 16 * 1024;
// Read checks the running total of line bytes against this, except for lines read in the ChunkSize
// and ChunkEnd states; trailer lines are counted on top of everything read before them.
constexpr qint64 kHeadMax = 64 * 1024;
// How long an unused connection is kept.
constexpr int kIdleConnectionMs = 30'000;

// The host is lower-cased and the port defaults to 80, so "Example.org" and "example.org:80" share
// one pool entry, "example.org:80".
QString ServerKey(const QUrl& url) { return url.host().toLower() + QLatin1Char(':') + QString::number(url.port(80)); }

// The error Qt gives an HTTP status of 400 and above.
QNetworkReply::NetworkError StatusError(int status)
{
    // Codes not listed fall back by range: 502 gives UnknownServerError, and 402 or 429 give
    // UnknownContentError.
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        return status >= 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
    }
}

class TPlainHttpReply;

} // namespace

// Per-server state, keyed by ServerKey and shared by every reply of one manager; active never
// exceeds ConnectionsPerServer while replies go through Queue.
struct TNetworkManager::TPool {
    struct TServer {
        int active = 0;
        QList<QPointer<QObject>> waiting; // replies waiting for a connection
        // Connected sockets kept for reuse; Keep parents them to the manager and gives each a
        // child watcher named "idle".
        QList<QTcpSocket*> idle;
    };
    QHash<QString, TServer> servers;

    // Members are destroyed after this body, so each idle list is already empty when the QHash
    // goes.
    ~TPool()
    {
        // A socket that goes may still signal (its watcher would change the
        // lists): the lists are emptied and the sockets silenced first.
        QList<QTcpSocket*> kept;
        for (TServer& server : servers)
            kept += std::exchange(server.idle, {});
        for (QTcpSocket* socket : kept) {
            socket->disconnect();
            delete socket;
        }
    }

    // A kept connection to the server, or nullptr.
    QTcpSocket* TakeIdle(const QString& key)
    {
        // operator[] creates an empty entry for a server that has none yet.
        TServer& server = servers[key];
        while (!server.idle.isEmpty()) {
            // takeLast tries the most recently kept socket first, since Keep appends.
            QTcpSocket* socket = server.idle.takeLast();
            // Its watcher goes with it: the connection is the reply's now.
            qDeleteAll(socket->findChildren<QObject*>(QStringLiteral("idle"), Qt::FindDirectChildrenOnly));
            // A socket that lost its connection, or that holds bytes nobody asked for, would put
            // stray data in front of the next reply, so it is discarded and the next one is tried.
            if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)
                return socket;
            socket->deleteLater();
        }
        return nullptr;
    }

    // Keeps a connection whose exchange ended cleanly for the next request.
    void Keep(const QString& key, QTcpSocket* socket, QObject* owner)
    {
        // Removes every connection from the socket, including the finished reply's slots, so that
        // reply no longer reacts to it.
        socket->disconnect();
        // The socket now outlives the reply that used it; the manager deletes it if it is never
        // taken.
        socket->setParent(owner);
        // All the drop connections and the timer below hang on this watcher, so deleting it in
        // TakeIdle cancels all of them at once.
        auto* watcher = new QObject(socket);
        watcher->setObjectName(QStringLiteral("idle"));
        // drop captures the pool by pointer; the pool's destructor disconnects each socket before
        // deleting it, so drop never runs on a pool that is gone.
        auto drop = [this, key, socket] {
            servers[key].idle.removeAll(socket);
            socket->deleteLater();
        };
        // A server that closes it, or sends anything unasked, ends it.
        QObject::connect(socket, &QAbstractSocket::disconnected, watcher, drop);
        QObject::connect(socket, &QAbstractSocket::errorOccurred, watcher, drop);
        QObject::connect(socket, &QIODevice::readyRead, watcher, drop);
        // A socket unused for kIdleConnectionMs is dropped; the timer dies with the watcher once a
        // reply takes the socket.
        QTimer::singleShot(kIdleConnectionMs, watcher, drop);
        servers[key].idle.append(socket);
    }
};

namespace {

// A QNetworkReply that speaks HTTP/1.1 itself over one socket and follows redirects on new
// connections. FState tracks the parse position, and FData holds body bytes that readData hands
// out. Once an https redirect is taken, FInner is Qt's reply, and readData, bytesAvailable and
// abort pass through to it.
class TPlainHttpReply : public QNetworkReply {
    Q_OBJECT
public:
    // FRedirectsLeft starts at the request's own limit and is handed on to each redirected
    // request.
    TPlainHttpReply(TNetworkManager* manager, QNetworkAccessManager::Operation op, const QNetworkRequest& request,
                    QByteArray body)
        : QNetworkReply(manager)
        , FManager(manager)
        , FBody(std::move(body))
        , FRedirectsLeft(request.maximumRedirectsAllowed())
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(op);
        // Unbuffered: QIODevice keeps no buffer of its own here, so FData is the only body buffer
        // and Room can judge the read buffer size against it.
        QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        // The transfer timeout: it is started only when the request sets one, and Touch restarts
        // it on each request sent and on each growth of the body.
        FIdle = new QTimer(this);
        FIdle->setSingleShot(true);
        connect(FIdle, &QTimer::timeout, this, [this] { Fail(OperationCanceledError, tr("Operation canceled")); });
        if (request.transferTimeout() > 0)
            FIdle->start(request.transferTimeout());
        // The caller connects to the reply first, as with Qt's replies.
        QMetaObject::invokeMethod(this, &TPlainHttpReply::Queue, Qt::QueuedConnection);
    }

    // DropSocket comes before ReleaseSlot, so the waiter that ReleaseSlot wakes finds this socket
    // already gone.
    ~TPlainHttpReply() override
    {
        DropSocket();
        ReleaseSlot();
    }

    // Once FInner exists, aborting it is enough; this reply then ends through the finished handler
    // that GoOnThroughQt connects.
    void abort() override
    {
        if (isFinished())
            return;
        if (FInner) {
            FInner->abort();
            return;
        }
        Fail(OperationCanceledError, tr("Operation canceled"));
    }

    bool isSequential() const override { return true; }

    // The sum covers FData, or FInner's bytes after an https redirect, plus whatever the base
    // class reports.
    qint64 bytesAvailable() const override
    {
        return (FInner ? FInner->bytesAvailable() : FData.size()) + QNetworkReply::bytesAvailable();
    }

    // A larger limit can leave room for more body, so a pump is scheduled to pull it from the
    // socket.
    void setReadBufferSize(qint64 size) override
    {
        QNetworkReply::setReadBufferSize(size);
        if (FInner)
            FInner->setReadBufferSize(size);
        SchedulePump();
    }

protected:
    // Copies from the front of FData. Reading frees room, so a pump is scheduled to take more from
    // the socket.
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (FInner)
            return FInner->read(data, maxSize);
        const qint64 n = qMin<qint64>(maxSize, FData.size());
        if (n > 0) {
            memcpy(data, FData.constData(), size_t(n));
            FData.remove(0, qsizetype(n));
            SchedulePump();
        }
        // Returning -1 marks the end of data only once the reply has finished. Returning 0 before
        // that means nothing has arrived yet.
        if (n == 0 && isFinished())
            return -1;
        return n;
    }

    // The reply is read-only.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    // Waiting lasts until Queue starts, and Connecting lasts until SendRequest. Status and Headers
    // cover the head. Body covers counted bytes, close-delimited bytes and a chunk's data.
    // ChunkSize, ChunkEnd and Trailers cover the chunk framing. Done follows Complete or Fail.
    enum class TState { Waiting, Connecting, Status, Headers, Body, ChunkSize, ChunkEnd, Trailers, Done };

    // Uses operator[], so the server's entry is created if the pool has none.
    TNetworkManager::TPool::TServer& Server() { return FManager->Pool().servers[FKey]; }

    // Waits for one of the server's connections.
    Q_INVOKABLE void Queue()
    {
        // Queue runs as a queued call, so the reply may have finished by then, or the manager may
        // have been deleted (FManager is a QPointer).
        if (isFinished() || !FManager)
            return;
        // Computed on every call because a redirect changes the URL, and with it the server.
        FKey = ServerKey(url());
        TNetworkManager::TPool::TServer& server = Server();
        // At the limit the reply waits; a ReleaseSlot of another reply of this server later
        // invokes Queue again on the first waiter still alive.
        if (server.active >= TNetworkManager::ConnectionsPerServer) {
            server.waiting.append(this);
            return;
        }
        ++server.active;
        // FHoldsSlot makes sure each slot taken is given back exactly once, whether through
        // Complete, Fail, Redirect or the destructor.
        FHoldsSlot = true;
        Start(FManager->Pool().TakeIdle(FKey));
    }

    void ReleaseSlot()
    {
        if (!FHoldsSlot || !FManager)
            return;
        FHoldsSlot = false;
        TNetworkManager::TPool::TServer& server = Server();
        --server.active;
        // Dead entries are dropped, and at most one live waiter is woken for the one slot freed.
        // The waiter's Queue checks the count again before starting.
        while (!server.waiting.isEmpty()) {
            QPointer<QObject> next = server.waiting.takeFirst();
            if (next) {
                // Invoked by name, which works because Queue is Q_INVOKABLE. The call is queued,
                // so the waiter starts only after this reply has returned from its own work.
                QMetaObject::invokeMethod(next, "Queue", Qt::QueuedConnection);
                break;
            }
        }
    }

    void Start(QTcpSocket* kept)
    {
        FState = TState::Connecting;
        FReused = kept != nullptr;
        // A kept socket moves from the manager to this reply; a new one belongs to the reply from
        // the start.
        FSocket = kept ? kept : new QTcpSocket(this);
        FSocket->setParent(this);
        // Caps how much the socket takes from the system; once it holds this much it stops
        // reading, and TCP flow control makes the server wait.
        FSocket->setReadBufferSize(kSocketBufferBytes);
        connect(FSocket, &QIODevice::readyRead, this, &TPlainHttpReply::Pump);
        connect(FSocket, &QAbstractSocket::errorOccurred, this, &TPlainHttpReply::OnSocketError);
        // A close by the server goes through OnSocketError as RemoteHostClosedError, so bytes
        // still buffered are read before the exchange is judged.
        connect(FSocket, &QAbstractSocket::disconnected, this, [this] { OnSocketError(QAbstractSocket::RemoteHostClosedError); });
        if (kept) {
            SendRequest();
            return;
        }
        // createRequest routes here only when no proxy is configured, so the socket connects
        // directly.
        FSocket->setProxy(QNetworkProxy::NoProxy);
        connect(FSocket, &QAbstractSocket::connected, this, &TPlainHttpReply::SendRequest);
        FSocket->connectToHost(url().host(), quint16(url().port(80)));
    }

    void SendRequest()
    {
        const QNetworkRequest r = request();
        const QUrl u = url();
        // The fully encoded path, or "/" when the path is empty. For example, a URL with host h
        // and query a=1 and no path gives "GET /?a=1 HTTP/1.1".
        QByteArray target = u.path(QUrl::FullyEncoded).toLatin1();
        if (target.isEmpty())
            target = "/";
        if (u.hasQuery())
            target += '?' + u.query(QUrl::FullyEncoded).toLatin1();
        const QByteArray verb = operation() == QNetworkAccessManager::PostOperation ? "POST" : "GET";
        QByteArray host = u.host(QUrl::FullyEncoded).toLatin1();
        // An IPv6 literal such as ::1 is written as [::1] in the Host line.
        if (host.contains(':'))
            host = '[' + host + ']';
        // The port is written only when the URL names one other than 80.
        if (u.port() != -1 && u.port() != 80)
            host += ':' + QByteArray::number(u.port());
        QByteArray head = verb + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
        bool agent = false;
        for (const QByteArray& name : r.rawHeaderList()) {
            const QByteArray lower = name.toLower();
            // These three are always written by this method itself, so the request's own values
            // are skipped.
            if (lower == "host" || lower == "content-length" || lower == "connection")
                continue;
            agent = agent || lower == "user-agent";
            head += name + ": " + r.rawHeader(name) + "\r\n";
        }
        if (!agent)
            head += "User-Agent: Mozilla/5.0\r\n";
        head += "Connection: keep-alive\r\n";
        // Only POST gets a Content-Length and a body; a GET sends neither.
        if (verb == "POST")
            head += "Content-Length: " + QByteArray::number(FBody.size()) + "\r\n";
        head += "\r\n";
        // The state is set before writing, so the first answer bytes are parsed as the status
        // line.
        FState = TState::Status;
        FSocket->write(head);
        if (verb == "POST")
            FSocket->write(FBody);
        emit requestSent();
        Touch();
    }

    // Only a running timer with a positive interval is restarted. A timer never started (no
    // transfer timeout), or one stopped by Complete, Fail or GoOnThroughQt, stays off.
    void Touch()
    {
        if (FIdle->interval() > 0 && FIdle->isActive())
            FIdle->start();
    }

    // At most one queued Pump is pending at a time. The call is queued so that readData and
    // setReadBufferSize do not re-enter Read, which emits signals, from inside a reader's call.
    void SchedulePump()
    {
        if (FPumpScheduled || !FSocket)
            return;
        FPumpScheduled = true;
        QMetaObject::invokeMethod(this, &TPlainHttpReply::Pump, Qt::QueuedConnection);
    }

    // Room left in the reply's buffer for body bytes.
    qint64 Room(bool draining) const
    {
        if (draining || readBufferSize() <= 0)
            return kSocketBufferBytes;
        return readBufferSize() - FData.size();
    }

    // Takes what the socket holds, as far as the reply has room.
    void Pump() { Read(false); }

    // Loops over states: body states read raw bytes, line states read whole lines. It stops when
    // there is no room, no data or no full line, or when the reply is done.
    void Read(bool draining)
    {
        FPumpScheduled = false;
        // Nothing is parsed before the request has been written.
        if (!FSocket || FState == TState::Done || FState == TState::Waiting || FState == TState::Connecting)
            return;
        // Signals emitted further down may delete the reply; self detects that after the loop.
        const QPointer<TPlainHttpReply> self(this);
        while (FSocket && FState != TState::Done) {
            if (FState == TState::Body) {
                const qint64 room = Room(draining);
                if (room <= 0)
                    break;
                // Each read is capped by the room, by kSocketBufferBytes and by what is left of a
                // counted body or chunk. FRemaining is -1 for a body that ends at close, so that
                // cap is skipped.
                qint64 want = qMin(room, kSocketBufferBytes);
                if (FRemaining >= 0)
                    want = qMin(want, FRemaining);
                const QByteArray piece = FSocket->read(want);
                if (piece.isEmpty())
                    break;
                FGotBytes = true;
                FData += piece;
                FReceived += piece.size();
                // When a counted body or a chunk reaches zero, a chunked reply moves on to the
                // line after the chunk's data, and a counted body completes.
                if (FRemaining > 0) {
                    FRemaining -= piece.size();
                    if (FRemaining == 0) {
                        if (FChunked) {
                            FState = TState::ChunkEnd;
                        } else {
                            Complete();
                            return;
                        }
                    }
                }
                continue;
            }
            if (!FSocket->canReadLine()) {
                // More than kLineMax bytes buffered without a line end means the line is too long
                // for a head or a chunk's frame.
                if (FSocket->bytesAvailable() > kLineMax) {
                    Fail(ProtocolFailure, tr("A line of the reply is too long"));
                    return;
                }
                break;
            }
            FGotBytes = true;
            QByteArray line = FSocket->readLine(kLineMax + 1);
            // All line bytes count, including the line end, which is chopped only afterwards.
            FHeadSize += line.size();
            if (FHeadSize > kHeadMax && FState != TState::ChunkSize && FState != TState::ChunkEnd) {
                Fail(ProtocolFailure, tr("The head of the reply is too long"));
                return;
            }
            while (line.endsWith('\n') || line.endsWith('\r'))
                line.chop(1);
            // When Line returns false, members may no longer hold this exchange, or the reply may
            // be gone, so nothing more is touched.
            if (!Line(line))
                return; // ended, restarted or gone
        }
        if (!self)
            return;
        // readyRead fires only for bytes not announced yet.
        if (FReceived > FNotified)
            Arrived();
        // The server closed earlier and everything has now been read, for example after the reader
        // made room for the last bytes: the exchange is judged closed.
        if (FPeerClosed && FSocket && FSocket->bytesAvailable() == 0 && FState != TState::Done)
            PeerClosed();
    }

    // The body grew: the reader hears of it.
    void Arrived()
    {
        FNotified = FReceived;
        Touch();
        const QPointer<TPlainHttpReply> self(this);
        emit readyRead();
        if (!self)
            return;
        // The total is -1 when chunked or when no length was given. Otherwise it is what was read
        // plus what remains: with Content-Length 1000 and 300 bytes read, 300 plus 700.
        emit downloadProgress(FReceived, FChunked || FRemaining < 0 ? -1 : FReceived + FRemaining);
    }

    // One line of the head, of a chunk's frame or of the trailers; false when
    // the reply ended, was started again or went.
    bool Line(const QByteArray& line)
    {
        switch (FState) {
        // A Status line of "HTTP/1.1 404 Not Found" gives FStatus 404 and FReason "Not Found";
        // anything not starting with HTTP/1. fails.
        case TState::Status: {
            if (line.isEmpty() && FStatus == 0)
                return true; // blank lines before the status
            if (!line.startsWith("HTTP/1.")) {
                Fail(ProtocolFailure, tr("The server did not answer with HTTP"));
                return false;
            }
            const QList<QByteArray> parts = line.split(' ');
            bool ok = false;
            FStatus = parts.size() >= 2 ? parts.at(1).toInt(&ok) : 0;
            if (!ok || FStatus < 100 || FStatus > 999) {
                Fail(ProtocolFailure, tr("The server's status line is not valid"));
                return false;
            }
            FVersion11 = line.startsWith("HTTP/1.1");
            // The reason is everything after the second space. For "HTTP/1.1 200" there is no
            // second space, so indexOf gives -1 and mid(0) returns the whole line; the next check
            // clears it.
            FReason = QString::fromLatin1(line.mid(line.indexOf(' ', line.indexOf(' ') + 1) + 1));
            if (parts.size() < 3)
                FReason.clear();
            // The headers of a preceding 1xx answer are dropped here.
            FHeaders.clear();
            FState = TState::Headers;
            return true;
        }
        case TState::Headers:
            if (!line.isEmpty()) {
                // A line starting with a space or tab continues the previous header, and is joined
                // to it with one space.
                if ((line.startsWith(' ') || line.startsWith('\t')) && !FHeaders.isEmpty()) {
                    FHeaders.last().second += ' ' + line.trimmed();
                    return true;
                }
                const qsizetype colon = line.indexOf(':');
                // Lines with no colon, or a colon first, are ignored.
                if (colon > 0)
                    FHeaders.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
                return true;
            }
            return HeadEnded();
        case TState::ChunkSize: {
            // Extensions after ";" are dropped and the rest is read as hexadecimal: "1a;name=x"
            // gives 26.
            QByteArray size = line;
            if (const qsizetype semicolon = size.indexOf(';'); semicolon >= 0)
                size.truncate(semicolon);
            size = size.trimmed();
            bool ok = false;
            const qulonglong n = size.toULongLong(&ok, 16);
            // More than 16 digits, or a value above the largest qint64, fails, so FRemaining stays
            // positive. An empty size fails because toULongLong reports it as not ok.
            if (!ok || size.size() > 16 || n > qulonglong(std::numeric_limits<qint64>::max())) {
                Fail(ProtocolFailure, tr("A chunk's size is not valid"));
                return false;
            }
            if (n == 0) {
                FState = TState::Trailers;
                return true;
            }
            FRemaining = qint64(n);
            FState = TState::Body;
            return true;
        }
        // The line after a chunk's data is consumed without its content being checked.
        case TState::ChunkEnd:
            FState = TState::ChunkSize;
            return true;
        // Trailer lines are ignored. The blank line that ends them completes the reply, so false
        // is returned.
        case TState::Trailers:
            if (line.isEmpty()) {
                Complete();
                return false;
            }
            return true;
        default:
            return true;
        }
    }

    // The first header of that name wins, compared without case. A header that is present but
    // empty looks the same as one that is absent.
    QByteArray Header(const QByteArray& name) const
    {
        for (const auto& h : FHeaders)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        return {};
    }

    bool HeadEnded()
    {
        // For example, 100 Continue: the parser goes back to waiting for the status of the real
        // answer.
        if (FStatus >= 100 && FStatus < 200) {
            // An interim answer: the real one follows.
            FStatus = 0;
            FState = TState::Status;
            return true;
        }
        const QByteArray connection = Header("Connection").toLower();
        const QByteArray encoding = Header("Transfer-Encoding").toLower();
        // "chunked" anywhere in Transfer-Encoding makes the body chunked, and Content-Length is
        // then not read.
        FChunked = encoding.contains("chunked");
        FRemaining = -1;
        bool hasLength = false;
        if (!FChunked && !Header("Content-Length").isEmpty()) {
            const qint64 length = Header("Content-Length").trimmed().toLongLong(&hasLength);
            if (!hasLength || length < 0) {
                Fail(ProtocolFailure, tr("The reply's Content-Length is not valid"));
                return false;
            }
            FRemaining = length;
        }
        // 204, 304 and Content-Length 0 have no body; the reply completes as soon as the head is
        // handled.
        const bool noBody = FStatus == 204 || FStatus == 304 || (hasLength && FRemaining == 0);
        // A connection is kept only when the body's end is known from framing, not from a close.
        // An HTTP/1.0 answer with Content-Length and no Connection header is therefore not kept.
        FKeepAlive = (FChunked || hasLength || noBody) && !connection.contains("close")
            && (FVersion11 || connection.contains("keep-alive"));

        // Redirects, as the request's policy says.
        const QByteArray location = Header("Location");
        // With no policy set on the request, the NoLessSafe policy applies. The current URL is
        // always http here, since https redirects leave for FInner, so that policy needs no check
        // of its own.
        const int policy = request().attribute(QNetworkRequest::RedirectPolicyAttribute,
                                               int(QNetworkRequest::NoLessSafeRedirectPolicy)).toInt();
        const bool redirectStatus = FStatus == 301 || FStatus == 302 || FStatus == 303 || FStatus == 307 || FStatus == 308;
        const bool redirect = redirectStatus && !location.isEmpty();
        // The server answered: its status stays known when a redirect cannot be followed.
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, FStatus);
        setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, FReason);
        // A redirect status without a Location fails, unless the caller handles redirects itself.
        if (redirectStatus && !redirect && policy != QNetworkRequest::ManualRedirectPolicy) {
            Fail(ProtocolFailure, tr("The server sent a redirect without a Location"));
            return false;
        }
        if (redirect && policy != QNetworkRequest::ManualRedirectPolicy)
            return Redirect(url().resolved(QUrl::fromEncoded(location)), policy);
        // Under the manual policy, the target is only reported, and this answer goes on as an
        // ordinary one with its body.
        if (redirect)
            setAttribute(QNetworkRequest::RedirectionTargetAttribute, QUrl::fromEncoded(location));

        // Repeated headers are joined: "Vary: a" and then "Vary: b" give "a, b".
        for (const auto& h : FHeaders) {
            const QByteArray had = rawHeader(h.first);
            setRawHeader(h.first, had.isEmpty() ? h.second : had + ", " + h.second);
        }
        const QPointer<TPlainHttpReply> self(this);
        // A slot may delete or abort the reply; afterwards neither the body nor completion is
        // handled.
        emit metaDataChanged();
        if (!self || isFinished())
            return false;
        if (noBody) {
            Complete();
            return false;
        }
        FState = FChunked ? TState::ChunkSize : TState::Body;
        return true;
    }

    // Checks the limit, the target's scheme, and same-origin when the policy asks for it, before
    // any state is reset. The target has already been resolved against the current URL.
    bool Redirect(const QUrl& target, int policy)
    {
        if (FRedirectsLeft <= 0) {
            Fail(TooManyRedirectsError, tr("Too many redirects"));
            return false;
        }
        const QString scheme = target.scheme().toLower();
        if (!target.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
            Fail(ProtocolUnknownError, tr("Protocol \"%1\" is unknown").arg(target.scheme()));
            return false;
        }
        if (policy == QNetworkRequest::SameOriginRedirectPolicy
            && (scheme != url().scheme().toLower() || target.host() != url().host() || target.port(80) != url().port(80))) {
            Fail(InsecureRedirectError, tr("Insecure redirect"));
            return false;
        }
        // This connection is not used again: its body is not read.
        const int status = FStatus;
        // The redirect's body is never read, so its connection cannot serve again; the slot is
        // given back so the new target queues fairly.
        DropSocket();
        ReleaseSlot();
        FData.clear();
        FNotified = 0;
        FStatus = 0;
        FHeadSize = 0;
        FReceived = 0;
        FChunked = false;
        FRemaining = -1;
        --FRedirectsLeft;
        // 303 always becomes a GET with no body, and 301 or 302 do so for a POST. 307 and 308 keep
        // the method and the body.
        if (status == 303 || ((status == 301 || status == 302) && operation() == QNetworkAccessManager::PostOperation)) {
            setOperation(QNetworkAccessManager::GetOperation);
            FBody.clear();
        }
        const QPointer<TPlainHttpReply> self(this);
        // A slot of redirected may delete or abort the reply.
        emit redirected(target);
        if (!self || isFinished())
            return false;
        QNetworkRequest next = request();
        next.setUrl(target);
        next.setMaximumRedirectsAllowed(FRedirectsLeft);
        setRequest(next);
        setUrl(target);
        if (scheme == QLatin1String("https")) {
            GoOnThroughQt(next);
            return false;
        }
        // Waiting keeps Read from parsing until Queue (now under the new server's key) starts a
        // connection. False is returned because the exchange restarted.
        FState = TState::Waiting;
        Queue();
        return false;
    }

    // The rest of the exchange is Qt's own reply's.
    void GoOnThroughQt(const QNetworkRequest& next)
    {
        QBuffer* body = nullptr;
        if (operation() == QNetworkAccessManager::PostOperation) {
            body = new QBuffer(this);
            body->setData(FBody);
            body->open(QIODevice::ReadOnly);
        }
        FInner = FManager->QtRequest(operation(), next, body);
        FInner->setParent(this);
        FInner->setReadBufferSize(readBufferSize());
        FIdle->stop();
        // Status, reason, redirect target, raw headers and URL are copied from the inner reply
        // before metaDataChanged is emitted again.
        connect(FInner, &QNetworkReply::metaDataChanged, this, [this] {
            for (const QNetworkRequest::Attribute a : {QNetworkRequest::HttpStatusCodeAttribute,
                                                       QNetworkRequest::HttpReasonPhraseAttribute,
                                                       QNetworkRequest::RedirectionTargetAttribute})
                setAttribute(a, FInner->attribute(a));
            for (const QByteArray& name : FInner->rawHeaderList())
                setRawHeader(name, FInner->rawHeader(name));
            setUrl(FInner->url());
            emit metaDataChanged();
        });
        connect(FInner, &QNetworkReply::readyRead, this, &QNetworkReply::readyRead);
        connect(FInner, &QNetworkReply::downloadProgress, this, &QNetworkReply::downloadProgress);
        connect(FInner, &QNetworkReply::redirected, this, &QNetworkReply::redirected);
        // Status and reason are copied again at the end, the inner error is passed on, and this
        // reply finishes; errorOccurred may delete it, hence the self check.
        connect(FInner, &QNetworkReply::finished, this, [this] {
            setAttribute(QNetworkRequest::HttpStatusCodeAttribute, FInner->attribute(QNetworkRequest::HttpStatusCodeAttribute));
            setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, FInner->attribute(QNetworkRequest::HttpReasonPhraseAttribute));
            FState = TState::Done;
            const QPointer<TPlainHttpReply> self(this);
            if (FInner->error() != NoError) {
                setError(FInner->error(), FInner->errorString());
                emit errorOccurred(FInner->error());
                if (!self)
                    return;
            }
            setFinished(true);
            emit finished();
        });
    }

    // The body is whole: the connection is kept when it can serve again.
    void Complete()
    {
        FState = TState::Done;
        FIdle->stop();
        // A socket goes back to the pool only when keep-alive holds, it is still connected, it has
        // no bytes past this answer, and the manager is alive.
        if (FSocket && FKeepAlive && FSocket->state() == QAbstractSocket::ConnectedState && FSocket->bytesAvailable() == 0
            && FManager) {
            // Cleared first, so DropSocket and the destructor no longer touch a socket the pool
            // now owns.
            QTcpSocket* socket = std::exchange(FSocket, nullptr);
            FManager->Pool().Keep(FKey, socket, FManager);
        } else {
            DropSocket();
        }
        // Released after the socket is kept, so the waiter woken by the queued Queue can take it
        // from the idle list.
        ReleaseSlot();
        const QPointer<TPlainHttpReply> self(this);
        // The last body piece can complete the reply inside Read before Arrived runs, so it is
        // announced here.
        if (FReceived > FNotified) {
            FNotified = FReceived;
            emit readyRead();
            if (!self)
                return;
        }
        // A status of 400 or more sets an error, but the body stays readable and finished still
        // follows.
        if (FStatus >= 400) {
            const NetworkError code = StatusError(FStatus);
            setError(code, tr("Error transferring %1 - server replied: %2").arg(url().toString(), FReason));
            emit errorOccurred(code);
            if (!self)
                return;
        }
        // Finished is set before readChannelFinished, so readData already returns -1 once FData is
        // empty.
        setFinished(true);
        emit readChannelFinished();
        if (!self)
            return;
        emit finished();
    }

    void Fail(NetworkError code, const QString& text)
    {
        // Only the first end counts; later failures are ignored.
        if (isFinished() || FState == TState::Done)
            return;
        FState = TState::Done;
        FIdle->stop();
        DropSocket();
        ReleaseSlot();
        if (FManager)
            FManager->Pool().servers[FKey].waiting.removeAll(this);
        setError(code, text);
        const QPointer<TPlainHttpReply> self(this);
        emit errorOccurred(code);
        if (!self)
            return;
        setFinished(true);
        emit finished();
    }

    // Only this reply's connections are cut. abort closes the socket at once, and deleteLater
    // allows this to run inside one of the socket's own signals.
    void DropSocket()
    {
        if (!FSocket)
            return;
        QTcpSocket* socket = std::exchange(FSocket, nullptr);
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }

    void OnSocketError(QAbstractSocket::SocketError error)
    {
        if (!FSocket || FState == TState::Done)
            return;
        // The close is handled only after buffered bytes are read. closed and the FSocket
        // comparison detect that Read deleted the socket or started on a new one, through a
        // redirect or retry; then nothing is left to judge.
        if (error == QAbstractSocket::RemoteHostClosedError) {
            // What the socket still holds is read first; the read may itself
            // end the exchange or start it again on a new connection.
            const QPointer<QTcpSocket> closed(FSocket);
            FPeerClosed = true;
            Read(true);
            if (closed && FSocket == closed && FState != TState::Done && FSocket->bytesAvailable() == 0)
                PeerClosed();
            return;
        }
        // Any other socket error is retried once when MayRetry allows, and otherwise mapped to the
        // matching reply error.
        if (MayRetry()) {
            Retry();
            return;
        }
        switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            Fail(ConnectionRefusedError, tr("Connection refused"));
            return;
        case QAbstractSocket::HostNotFoundError:
            Fail(HostNotFoundError, tr("Host %1 not found").arg(url().host()));
            return;
        case QAbstractSocket::SocketTimeoutError:
            Fail(TimeoutError, tr("Socket operation timed out"));
            return;
        default:
            Fail(UnknownNetworkError, FSocket->errorString());
            return;
        }
    }

    // The server closed the connection and everything it sent has been read.
    void PeerClosed()
    {
        // A body with no length and no chunking ends at close, so the close completes it normally.
        if (FState == TState::Body && FRemaining < 0 && !FChunked) {
            Complete();
            return;
        }
        if (MayRetry()) {
            Retry();
            return;
        }
        Fail(RemoteHostClosedError, tr("Connection closed"));
    }

    // A connection that ended before a byte of the answer came is tried once
    // more on a new one: a kept connection the server had closed meanwhile, or
    // a GET on a new connection that the server gave up waiting for (servers
    // close a connection whose request is slow to come; a busy reader can take
    // that long to send it). A POST on a new connection may have been taken:
    // it is not sent twice.
    bool MayRetry() const
    {
        return !FGotBytes && !FRetried && (FReused || operation() == QNetworkAccessManager::GetOperation);
    }

    // Once more, on a new connection.
    void Retry()
    {
        // Only per-attempt state is reset. FRetried limits this to one retry, and Start with
        // nullptr forces a new connection, so FReused becomes false.
        DropSocket();
        FRetried = true;
        FPeerClosed = false;
        FGotBytes = false;
        FStatus = 0;
        FHeadSize = 0;
        Start(nullptr);
    }

    // A QPointer, because the manager may be deleted while the reply lives.
    QPointer<TNetworkManager> FManager;
    // Set only after a redirect to https; from then on it is the reply's data source.
    QNetworkReply* FInner = nullptr;
    QTcpSocket* FSocket = nullptr;
    QTimer* FIdle = nullptr;
    QString FKey;
    // The POST body, sent again after a redirect and cleared when the method turns into GET.
    QByteArray FBody;
    QByteArray FData;
    // Headers of the current answer in arrival order, repeated names kept.
    QList<QPair<QByteArray, QByteArray>> FHeaders;
    QString FReason;
    TState FState = TState::Waiting;
    int FRedirectsLeft = 0;
    int FStatus = 0;
    qint64 FHeadSize = 0;
    qint64 FReceived = 0;
    // -1 when the body has no length or ends at close; otherwise the bytes left in the body or in
    // the current chunk.
    qint64 FRemaining = -1;
    bool FChunked = false;
    // The keep-alive default of HTTP/1.1, set again by each status line.
    bool FVersion11 = true;
    bool FKeepAlive = false;
    bool FHoldsSlot = false;
    // True when the current socket came from the idle pool, which lets even a POST be retried.
    bool FReused = false;
    // Set by the first byte of the answer; after that no retry is made.
    bool FGotBytes = false;
    bool FPeerClosed = false;
    bool FRetried = false;
    qint64 FNotified = 0; // body bytes the reader has heard of
    bool FPumpScheduled = false;
};

} // namespace

// Each manager has its own pool, so connections are never shared across managers.
TNetworkManager::TNetworkManager(QObject* parent)
    : QNetworkAccessManager(parent)
    , FPool(std::make_unique<TPool>())
{
}

// The body runs before FPool is destroyed, so each reply's destructor can still give back its slot
// through a living pool.
TNetworkManager::~TNetworkManager()
{
    // Replies still around end before the pool goes.
    for (QNetworkReply* reply : findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly))
        delete reply;
}

// Calls the base class directly, skipping this class's createRequest override.
QNetworkReply* TNetworkManager::QtRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData)
{
    return QNetworkAccessManager::createRequest(op, request, outgoingData);
}

QNetworkReply* TNetworkManager::createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData)
{
    // Only http with a host is spoken here; https, other schemes and host-less URLs go to Qt.
    const bool plain = request.url().scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
        && !request.url().host().isEmpty();
    // Any proxy, whether set on the manager or for the whole application, sends the request to Qt.
    const bool direct = (proxy().type() == QNetworkProxy::NoProxy || proxy().type() == QNetworkProxy::DefaultProxy)
        && QNetworkProxy::applicationProxy().type() == QNetworkProxy::NoProxy;
    if (!plain || !direct || (op != GetOperation && op != PostOperation))
        return QtRequest(op, request, outgoingData);
    QByteArray body;
    // The whole POST body is read at once, so it can be sent again after a retry or a redirect.
    if (outgoingData && op == PostOperation)
        body = outgoingData->readAll();
    return new TPlainHttpReply(this, op, request, std::move(body));
}

#include "PlainHttp.moc"
