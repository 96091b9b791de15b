#include "support/TestServer.h"

#include "iiif/Http.h"

#include <QNetworkAccessManager>
#include <httplib.h>

#include <chrono>
#include <sys/socket.h>
#include <stdexcept>

TTestServer::TTestServer(int threads)
    : FServer(std::make_unique<httplib::Server>())
{
    if (threads > 0)
        FServer->new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
    auto dispatch = [this](const httplib::Request& req, httplib::Response& res) { Dispatch(req, res); };
    FServer->Get(".*", dispatch);
    FServer->Post(".*", dispatch);
    FServer->set_keep_alive_max_count(1000);
    // Idle keep-alive connections hold a worker until this runs out, and
    // stopping the server waits for the workers.
    FServer->set_keep_alive_timeout(1);
    // Answers go out at once (header and body are separate sends), and a burst
    // of connections is not dropped by a short listen queue.
    FServer->set_tcp_nodelay(true);
    int listening = -1;
    // Records the socket the options callback receives during binding, so the listening socket can
    // be given a longer queue.
    FServer->set_socket_options([&listening](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listening = int(sock);
    });
    FPort = FServer->bind_to_any_port("127.0.0.1");
    if (listening >= 0)
        ::listen(listening, 256);
    if (FPort <= 0)
        throw std::runtime_error("test server: cannot bind to 127.0.0.1");
    FThread = std::thread([this] { FServer->listen_after_bind(); });
    // Waits up to about one second (500 × 2 ms) for the listen thread to start, so a request sent
    // right after construction is served.
    for (int i = 0; i < 500 && !FServer->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TTestServer::~TTestServer()
{
    // Let this thread's clients drop their idle connections first.
    ThreadNetworkManager().clearConnectionCache();
    FServer->stop();
    if (FThread.joinable())
        FThread.join();
}

QString TTestServer::BaseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(FPort); }

QString TTestServer::Url(const QString& path) const { return BaseUrl() + path; }

void TTestServer::Handle(const QString& path, Handler handler)
{
    std::lock_guard<std::mutex> lock(FMutex);
    // Registering a path again replaces its earlier handler.
    FRoutes[path.toStdString()] = std::move(handler);
}

void TTestServer::HandlePrefix(const QString& prefix, Handler handler)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FPrefixRoutes[prefix.toStdString()] = std::move(handler);
}

void TTestServer::Reply(const QString& path, int status, const QByteArray& body,
                        const QByteArray& contentType, int delayMs)
{
    // Converted once and captured by value, so the handler needs no Qt objects on httplib's
    // threads.
    const std::string b = body.toStdString();
    const std::string type = contentType.toStdString();
    Handle(path, [=](const httplib::Request&, httplib::Response& res) {
        // The delay sleeps on the worker thread, which serves nothing else meanwhile.
        if (delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        res.status = status;
        res.set_content(b, type.c_str());
    });
}

void TTestServer::Redirect(const QString& path, const QString& target, int status)
{
    // A target starting with '/' becomes an absolute URL on this server; any other target is sent
    // as given.
    const std::string location = target.startsWith(QLatin1Char('/')) ? Url(target).toStdString() : target.toStdString();
    Handle(path, [=](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_header("Location", location);
        res.set_content("redirect", "text/plain");
    });
}

void TTestServer::RedirectChain(const QString& path, int hops, const QByteArray& finalBody, const QByteArray& contentType)
{
    QString current = path;
    for (int i = 1; i <= hops; ++i) {
        // For path /r with 2 hops the chain is /r → /r/1 → /r/2, and /r/2 answers 200 with the
        // final body. With 0 hops, /r itself answers.
        const QString next = path + QStringLiteral("/%1").arg(i);
        Redirect(current, next);
        current = next;
    }
    Reply(current, 200, finalBody, contentType);
}

void TTestServer::CloseMidAnswer(const QString& path, const QByteArray& part, size_t declaredLength)
{
    const std::string p = part.toStdString();
    Handle(path, [=](const httplib::Request&, httplib::Response& res) {
        res.status = 200;
        res.set_content_provider(declaredLength, "application/octet-stream",
                                 [p](size_t offset, size_t, httplib::DataSink& sink) {
                                     // Writes the part only at offset 0, then returns false, so
                                     // httplib abandons the reply short of the declared length.
                                     if (offset == 0)
                                         sink.write(p.data(), p.size());
                                     return false; // drop the connection
                                 });
    });
}

void TTestServer::Dispatch(const httplib::Request& req, httplib::Response& res)
{
    TRecordedRequest rec;
    rec.method = QString::fromStdString(req.method);
    rec.path = QString::fromStdString(req.path);
    for (const auto& h : req.headers)
        rec.headers.insert(QString::fromStdString(h.first).toLower(), QString::fromStdString(h.second));
    for (const auto& p : req.params)
        rec.params.insert(QString::fromStdString(p.first), QString::fromStdString(p.second));
    rec.body = QByteArray::fromStdString(req.body);
    // The server never compresses on its own (httplib would, for text types,
    // and brotli at its default level costs far more than the tests measure):
    // a route that wants a compressed body sends it with its own header. The
    // request object belongs to httplib's connection and is not const there.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        // Logged before any handler runs, so requests that end in 404 are counted too.
        FLog.append(rec);
        auto it = FRoutes.find(req.path);
        if (it != FRoutes.end()) {
            handler = it->second;
        } else {
            // Each matching prefix overwrites handler, so the last match in the container's
            // iteration order wins.
            for (const auto& [prefix, h] : FPrefixRoutes)
                if (req.path.compare(0, prefix.size(), prefix) == 0)
                    handler = h;
        }
    }
    if (handler) {
        handler(req, res);
    } else {
        res.status = 404;
        res.set_content("<html><body>Not found</body></html>", "text/html");
    }
}

int TTestServer::Hits(const QString& path) const
{
    std::lock_guard<std::mutex> lock(FMutex);
    int n = 0;
    for (const auto& r : FLog)
        n += (r.path == path) ? 1 : 0;
    return n;
}

QList<TRecordedRequest> TTestServer::Requests() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FLog;
}

TRecordedRequest TTestServer::LastRequest(const QString& path) const
{
    std::lock_guard<std::mutex> lock(FMutex);
    // Searches newest first; a default-constructed record comes back when the path was never
    // requested.
    for (auto it = FLog.crbegin(); it != FLog.crend(); ++it)
        if (it->path == path)
            return *it;
    return {};
}

void TTestServer::ClearLog()
{
    std::lock_guard<std::mutex> lock(FMutex);
    FLog.clear();
}
