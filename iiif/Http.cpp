/*
 * Builds and starts the program's outgoing HTTP GETs. HttpSettings is one process-wide set of
 * limits and timeouts, which BuildRequest reads each time it builds a request. Each thread lazily
 * gets its own network access manager through ThreadNetworkManager. StartGet checks the URL,
 * builds the request, lets the caller adjust it, sends it on the calling thread's manager and
 * hands the reply to a TTransfer.
 */
#include "iiif/Http.h"

#include "iiif/PlainHttp.h"


#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QThreadStorage>
#include <QUrl>
#include <memory>

// Returns the field by reference, so a caller (a test, say) can change one kind's limit in place.
TTransferLimit& THttpSettings::Limit(TTransferKind kind)
{
    switch (kind) {
    case TTransferKind::Manifest:
        return Manifest;
    case TTransferKind::InfoDoc:
        return InfoDoc;
    case TTransferKind::Image:
        return Image;
    case TTransferKind::Service:
        return Service;
    case TTransferKind::Probe:
        return Probe;
    }
    // Reached only for a value outside the listed enumerators, which then gets the manifest limit.
    return Manifest;
}

THttpSettings& HttpSettings()
{
    static THttpSettings settings;
    return settings;
}

QNetworkAccessManager& ThreadNetworkManager()
{
    // QThreadStorage takes ownership of the stored pointer and deletes the manager when its thread
    // ends.
    static QThreadStorage<QNetworkAccessManager*> managers;
    if (!managers.hasLocalData())
        managers.setLocalData(NewNetworkManager());
    return *managers.localData();
}

QNetworkAccessManager* NewNetworkManager() { return new TNetworkManager; }

QNetworkRequest BuildRequest(const QUrl& url, int responseTimeoutMs)
{
    QNetworkRequest request(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(HttpSettings().MaxRedirects);
    // A negative argument means the process-wide default: BuildRequest(url) passes -1 and gets
    // ResponseTimeoutMs. Zero or more is used as given.
    request.setTransferTimeout(responseTimeoutMs >= 0 ? responseTimeoutMs : HttpSettings().ResponseTimeoutMs);
    // Asking for the encodings here turns off the network layer's own
    // decompression, which has no output cap: TTransfer decodes with one.
    request.setRawHeader("Accept-Encoding", "gzip, deflate");
    return request;
}

namespace {

QUrl CheckedUrl(const QString& text, QString& problem)
{
    const QUrl url(text);
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        problem = QStringLiteral("Malformed URL: %1").arg(text);
        return QUrl();
    }
    return url;
}

} // namespace

std::unique_ptr<TTransfer> StartGet(const QString& urlText, const TTransferOptions& options, QString& problem,
                                    const std::function<void(QNetworkRequest&)>& prepare)
{
    const QUrl url = CheckedUrl(urlText, problem);
    // An empty QUrl is how CheckedUrl signals rejection; problem is already set.
    if (url.isEmpty())
        return nullptr;
    QNetworkRequest request = BuildRequest(url);
    // Runs after BuildRequest, so prepare can override any header or attribute set there.
    if (prepare)
        prepare(request);
    return std::make_unique<TTransfer>(ThreadNetworkManager().get(request), options);
}
