#pragma once
// A local HTTP server for tests: 127.0.0.1, a free port, its own thread.
// Tests configure routes (status codes, redirect chains, slow answers, bodies
// of any content type, connections closed mid-answer) and read back what the
// server was asked.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
}

struct TRecordedRequest {
    QString method;
    QString path;
    QString query;
    QMap<QString, QString> headers; // lower-case names
    QByteArray body;
    QMap<QString, QString> params; // query and form fields
};

class TTestServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // threads: worker threads of the server, each serving one connection at
    // a time (keep-alive connections hold theirs); 0 keeps httplib's default.
    explicit TTestServer(int threads = 0);
    ~TTestServer();
    TTestServer(const TTestServer&) = delete;
    TTestServer& operator=(const TTestServer&) = delete;

    int Port() const { return FPort; }
    QString BaseUrl() const;
    QString Url(const QString& path) const; // BaseUrl() + path (path starts with "/")

    // GET (and POST) of path answers status with body; delayMs before answering.
    void Reply(const QString& path, int status, const QByteArray& body,
               const QByteArray& contentType = "application/json", int delayMs = 0);
    // path answers a redirect (302) to target (a path on this server or a full URL).
    void Redirect(const QString& path, const QString& target, int status = 302);
    // path redirects hops times (path/1, path/2, ...) and then answers finalBody with 200.
    void RedirectChain(const QString& path, int hops, const QByteArray& finalBody,
                       const QByteArray& contentType = "application/json");
    // path promises declaredLength bytes, sends only part, then closes the connection.
    void CloseMidAnswer(const QString& path, const QByteArray& part, size_t declaredLength);
    // Any other behaviour.
    void Handle(const QString& path, Handler handler);
    // Every path that starts with prefix (when no exact route matches).
    void HandlePrefix(const QString& prefix, Handler handler);

    int Hits(const QString& path) const;
    QList<TRecordedRequest> Requests() const;
    TRecordedRequest LastRequest(const QString& path) const;
    void ClearLog();

private:
    void Dispatch(const httplib::Request& req, httplib::Response& res);

    std::unique_ptr<httplib::Server> FServer;
    std::thread FThread;
    int FPort = 0;
    mutable std::mutex FMutex;
    std::map<std::string, Handler> FRoutes;
    std::map<std::string, Handler> FPrefixRoutes;
    QList<TRecordedRequest> FLog;
};
