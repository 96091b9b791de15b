#include "support/HostileServer.h"

#include "iiif/Http.h"

#include <QNetworkAccessManager>

#include <QList>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// Loops until every byte is out, since send may write only part of the buffer. An interrupted call
// is retried, while a zero or failed send returns false. MSG_NOSIGNAL keeps a write to a closed
// peer from raising SIGPIPE, which would end the whole test process.
bool SendAll(int socket, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool SendAll(int socket, const QByteArray& bytes) { return SendAll(socket, bytes.constData(), size_t(bytes.size())); }

// Reads one request head; its path, or empty when the peer went away.
QByteArray ReadRequestPath(int socket, const std::atomic<bool>& stop)
{
    QByteArray head;
    char buf[4096];
    // Accumulates received bytes until the blank line that ends the head.
    while (!head.contains("\r\n\r\n")) {
        pollfd p{socket, POLLIN, 0};
        // Waits at most 100 ms per round, so the stop flag is seen within that time even when the
        // peer sends nothing.
        const int ready = ::poll(&p, 1, 100);
        if (stop)
            return {};
        if (ready <= 0)
            continue;
        const ssize_t n = ::recv(socket, buf, sizeof buf, 0);
        if (n <= 0)
            return {};
        head.append(buf, n);
        // A head over 64 KB is given up on, which bounds memory when a peer never sends the blank
        // line.
        if (head.size() > 65536)
            return {};
    }
    // The request line is "METHOD PATH VERSION": "GET /bomb HTTP/1.1" splits into three parts and
    // yields "/bomb". A line with no space yields empty, which Serve treats like a departed peer.
    const QList<QByteArray> first = head.left(head.indexOf("\r\n")).split(' ');
    return first.size() >= 2 ? first.at(1) : QByteArray();
}

// Sleeps in small steps; false once the server stops.
bool Pause(int ms, const std::atomic<bool>& stop)
{
    // Steps of 20 ms, so Pause(1000) takes 50 steps and notices stop within 20 ms. A length that
    // is not a multiple of 20 rounds up: 30 sleeps 40 ms, and 0 sleeps not at all.
    for (int waited = 0; waited < ms; waited += 20) {
        if (stop)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !stop;
}

} // namespace

const QByteArray& THostileServer::GzipBomb()
{
    // A function-local static, so the first caller pays once for compressing 1 GB. Later calls and
    // other threads share the result, and the language runs the initializer only once even under
    // concurrent first calls.
    static const QByteArray bomb = [] {
        QByteArray out;
        z_stream zs{};
        // Window bits 15 + 16 make zlib write a gzip wrapper, matching the Content-Encoding: gzip
        // header; 9 is the memory level.
        deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
        const QByteArray blanks(1 << 20, ' ');
        char chunk[1 << 16];
        // Feeds the same 1 MB of blanks 1024 times for the 1 GB total. The feed where fed + 1 MB
        // reaches the total uses Z_FINISH, so the stream gets its trailer.
        for (qint64 fed = 0; fed < BombInflatedSize; fed += blanks.size()) {
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(blanks.constData()));
            zs.avail_in = uInt(blanks.size());
            const int flush = fed + blanks.size() >= BombInflatedSize ? Z_FINISH : Z_NO_FLUSH;
            // Drains output in 64 KB pieces until deflate leaves room in the buffer, the sign that
            // it has taken this feed's input.
            do {
                zs.next_out = reinterpret_cast<Bytef*>(chunk);
                zs.avail_out = sizeof chunk;
                deflate(&zs, flush);
                out.append(chunk, qsizetype(sizeof chunk - zs.avail_out));
            } while (zs.avail_out == 0);
        }
        deflateEnd(&zs);
        return out;
    }();
    return bomb;
}

THostileServer::THostileServer()
{
    // Port 0 lets the kernel pick a free port, read back by getsockname below. SO_REUSEADDR lets a
    // new run bind while older sockets linger.
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    // A failing bind or listen throws, so no test runs against a server that is not listening.
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(FListen, 64) != 0)
        throw std::runtime_error("hostile server: cannot listen on 127.0.0.1");
    socklen_t len = sizeof addr;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
    // The acceptor starts last, once FPort and the listener are ready.
    FAcceptor = std::thread([this] { AcceptLoop(); });
}

THostileServer::~THostileServer()
{
    // Let this thread's clients drop their connections to it first, so that
    // none is tried again once the server is gone.
    ThreadNetworkManager().clearConnectionCache();
    // The flag goes up before anything is joined, since every loop exits on it within its next
    // poll or pause.
    FStop = true;
    ::shutdown(FListen, SHUT_RDWR);
    if (FAcceptor.joinable())
        FAcceptor.join();
    {
        // Shutting client sockets down, under the lock the acceptor used to add them, makes Serve
        // threads blocked in send fail out of SendAll and return.
        std::lock_guard<std::mutex> lock(FMutex);
        for (int s : FSockets)
            ::shutdown(s, SHUT_RDWR);
    }
    // Threads are joined before any socket closes, so no Serve thread uses a descriptor after it
    // is closed.
    for (std::thread& t : FThreads)
        t.join();
    for (int s : FSockets)
        ::close(s);
    ::close(FListen);
}

QString THostileServer::Url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(FPort).arg(path); }

void THostileServer::SetBody(const QByteArray& body)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FBody = body;
}

QByteArray THostileServer::Body() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FBody;
}

void THostileServer::AcceptLoop()
{
    // Polls the listener every 100 ms so FStop is checked even when no client connects.
    while (!FStop) {
        pollfd p{FListen, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int s = ::accept(FListen, nullptr, nullptr);
        if (s < 0)
            continue;
        int yes = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        // Counted before the drop check, so dropped connections also show in Connections().
        ++FConnections;
        if (FDrop > 0) {
            --FDrop;
            ::close(s);
            continue;
        }
        // Every connection adds a socket and a thread that stay in the lists until the destructor
        // shuts and joins them.
        std::lock_guard<std::mutex> lock(FMutex);
        FSockets.push_back(s);
        FThreads.emplace_back([this, s] { Serve(s); });
    }
}

void THostileServer::Serve(int s)
{
    // Every connection serves requests until the peer leaves or a reply ends it.
    for (;;) {
        // /silent is decided before reading: its peer never hears a byte.
        const QByteArray path = ReadRequestPath(s, FStop);
        // Empty also when the peer closed, the head grew too big or the server is stopping; each
        // ends this connection.
        if (path.isEmpty())
            return;
        if (path == "/silent") {
            // The empty loop body repeats 1 s pauses until stop, holding the connection open
            // without sending a byte.
            while (Pause(1000, FStop)) {
            }
            return;
        }
        if (path == "/endless") {
            SendAll(s, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
            QByteArray piece;
            piece.reserve(65536);
            // Appends "1," until the piece is 65530 bytes (32765 pairs), so the chunk size line
            // reads "fffa".
            while (piece.size() < 65530)
                piece.append("1,");
            const QByteArray chunk = QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
            // A first one-byte chunk opens the array with '['. The same chunk of "1," then repeats
            // until a send fails or stop, so the array never closes.
            if (!SendAll(s, "1\r\n[\r\n"))
                return;
            while (!FStop && SendAll(s, chunk)) {
            }
            return;
        }
        if (path == "/huge-chunk") {
            // One chunk as long as a signed 64-bit size can say; its data
            // comes as fast as the client reads and never ends.
            SendAll(s, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "7fffffffffffffff\r\n[");
            QByteArray piece;
            piece.reserve(65536);
            // This piece reaches exactly 65536 bytes, 32768 pairs, sent raw as data inside the one
            // huge chunk after its '['.
            while (piece.size() < 65536)
                piece.append("1,");
            while (!FStop && SendAll(s, piece)) {
            }
            return;
        }
        if (path == "/huge-chunk-even") {
            // The same, its data in whole blocks of 64 KB: the count of a
            // client that reads in blocks of that size lands on a cap that
            // is a multiple of it.
            SendAll(s, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "7fffffffffffffff\r\n");
            const QByteArray block(65536, '[');
            while (!FStop && SendAll(s, block)) {
            }
            return;
        }
        if (path.startsWith("/chunked/")) {
            // A body of the size the path names, in chunks of 64 KB, that
            // announces its length nowhere.
            qint64 left = path.mid(9).toLongLong();
            SendAll(s, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
            const QByteArray block(65536, '[');
            bool sent = true;
            while (sent && left > 0 && !FStop) {
                const qsizetype n = qsizetype(qMin<qint64>(left, block.size()));
                sent = SendAll(s, QByteArray::number(n, 16) + "\r\n") && SendAll(s, block.constData(), size_t(n))
                    && SendAll(s, "\r\n");
                left -= n;
            }
            // Unlike the paths that never end, a complete reply goes back to read the next request
            // on the same connection.
            if (!sent || !SendAll(s, "0\r\n\r\n"))
                return;
            continue;
        }
        if (path == "/bomb") {
            const QByteArray& bomb = GzipBomb();
            // Content-Length counts the compressed bytes only, so the reply is complete on the
            // wire at about 1 MB. The 1 GB appears only if the client inflates it.
            SendAll(s, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\nContent-Length: "
                           + QByteArray::number(bomb.size()) + "\r\n\r\n");
            SendAll(s, bomb);
            continue;
        }
        if (path == "/trickle") {
            SendAll(s, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n");
            // Sends 100000 single blanks, each after a pause of FTrickleMs; at the default 1000 ms
            // the full body would take over a day. A stop or a failed send ends the connection.
            for (int i = 0; i < 100000; ++i)
                if (!Pause(FTrickleMs, FStop) || !SendAll(s, " ", 1))
                    return;
            continue;
        }
        if (path == "/held") {
            // The head promises 1000 bytes, and only the ten of "[1,2,3,4,5" follow; then nothing
            // is sent until stop.
            SendAll(s, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n[1,2,3,4,5");
            while (Pause(1000, FStop)) {
            }
            return;
        }
        if (path == "/huge-length") {
            // 2147483648 is 2^31, one past the largest signed 32-bit value. The two-byte body
            // follows, and the return closes nothing itself; the socket stays open until the
            // destructor.
            SendAll(s, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2147483648\r\n"
                       "Connection: close\r\n\r\n{}");
            return;
        }
        if (path == "/loop") {
            // Redirects to its own path and keeps the connection, so a client that follows
            // redirects gets the same answer each time.
            SendAll(s, "HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n");
            continue;
        }
        // Copied under the lock, so a concurrent SetBody affects only later replies.
        const QByteArray body = Body();
        if (path == "/short-length") {
            // The bytes past the announced length are not part of this reply;
            // the connection closes after them.
            SendAll(s, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                           + QByteArray::number(body.size()) + "\r\n\r\n" + body + "\n\n{\"tail\": true}");
            return;
        }
        // The default reply keeps the connection open, and the loop reads the next request on it.
        SendAll(s, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                       + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }
}
