#pragma once
// The program's network access manager: HTTP/1.1 over plain TCP is spoken
// here, at the pace its reader takes the body; everything else (https, other
// schemes) goes to Qt's own access manager.
//
// Why: Qt reads a plain-HTTP body on its network thread straight from an
// unbuffered socket, and within one chunk of a chunked body it goes on reading
// for as long as the socket has bytes, whatever the reply's read buffer size.
// A server that announces a chunk of 2^63-1 bytes and sends as fast as it can
// keeps that loop going: folianne-validate held 0.36 to 1.2 GB while its count
// stood at the 256 MB cap, the bytes waiting in Qt for the reply to take them.
// Here the socket's own buffer is 256 KB and nothing is read from it while the
// reply holds its read buffer size (TTransfer sets 1 MB), so the server waits
// on TCP instead; all of it happens on the thread that counts.
//
// A reply of this manager behaves as Qt's: metaDataChanged once the head has
// come, readyRead and downloadProgress as the body comes, requestSent,
// redirected, errorOccurred and finished; the status and reason-phrase
// attributes; HTTP error statuses as Qt maps them, with the body readable;
// redirects as the request's policy and limit say (one to https goes on
// through Qt); the request's transfer timeout as Qt's (OperationCanceledError);
// up to six connections per server, kept open between requests.
#include <QNetworkAccessManager>
#include <memory>

class TNetworkManager : public QNetworkAccessManager {
    Q_OBJECT
public:
    explicit TNetworkManager(QObject* parent = nullptr);
    ~TNetworkManager() override;

    // Connections to one server at a time, as Qt's.
    static constexpr int ConnectionsPerServer = 6;

    struct TPool;
    TPool& Pool() { return *FPool; }
    // Qt's own reply for a request this manager does not speak itself.
    QNetworkReply* QtRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData = nullptr);

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;

private:
    std::unique_ptr<TPool> FPool;
};
