#pragma once
// A loopback HTTP server that misbehaves the way broken servers and attackers
// do. It speaks raw HTTP/1.1 over its own sockets so that it can lie about
// lengths, never finish, trickle, or say nothing at all.
//
// Paths:
//   /endless       200, chunked, a JSON array that never ends
//   /huge-chunk    200, chunked, one chunk announced as 2^63-1 bytes, then data without end
//   /huge-chunk-even  as /huge-chunk, its data in whole blocks of 64 KB from the first byte
//   /chunked/N     200, chunked, a body of exactly N bytes, without a Content-Length
//   /bomb          200, gzip: about 1 MB on the wire that inflates to 1 GB of blanks
//   /trickle       200, Content-Length 100000, one byte every TrickleIntervalMs
//   /held          200, Content-Length 1000, ten bytes, then the connection is held open
//   /silent        the connection is accepted and nothing is ever sent
//   /huge-length   200, Content-Length 2 GB, a tiny body, then the connection closes
//   /short-length  200, Content-Length of Body() only, then more bytes after it
//   /loop          302 to itself, for ever
//   anything else  200 with Body() (set it with SetBody), with keep-alive
#include <QByteArray>
#include <QString>
#include <atomic>
#include <list>
#include <mutex>
#include <thread>

class THostileServer {
public:
    THostileServer();
    ~THostileServer();
    THostileServer(const THostileServer&) = delete;
    THostileServer& operator=(const THostileServer&) = delete;

    int Port() const { return FPort; }
    QString Url(const QString& path) const;
    void SetBody(const QByteArray& body);
    void SetTrickleIntervalMs(int ms) { FTrickleMs = ms; }
    // Connections accepted so far.
    int Connections() const { return FConnections; }
    // The next count connections are closed as soon as they are accepted,
    // before a byte of their request is read (a server that gave up waiting).
    void DropNextConnections(int count) { FDrop = count; }

    // The gzip body of /bomb (made once per process) and its inflated size.
    static const QByteArray& GzipBomb();
    static constexpr qint64 BombInflatedSize = qint64(1) << 30;

private:
    void AcceptLoop();
    void Serve(int socket);
    QByteArray Body() const;

    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FConnections{0};
    std::atomic<int> FTrickleMs{1000};
    std::atomic<int> FDrop{0};

    mutable std::mutex FMutex;
    QByteArray FBody;
    std::list<int> FSockets;
    std::list<std::thread> FThreads;
    std::thread FAcceptor;
};
