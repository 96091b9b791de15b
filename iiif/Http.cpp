#include "iiif/Http.h"

#include "iiif/PlainHttp.h"


#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QThreadStorage>
#include <QUrl>
#include <memory>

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
    return Manifest;
}

THttpSettings& HttpSettings()
{
    static THttpSettings settings;
    return settings;
}

QNetworkAccessManager& ThreadNetworkManager()
{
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
    request.setTransferTimeout(responseTimeoutMs >= 0 ? responseTimeoutMs : HttpSettings().ResponseTimeoutMs);
    // Asking for the encodings here turns off the network layer's own
    // decompression, which has no output cap: TTransfer decodes with one.
    request.setRawHeader("Accept-Encoding", "gzip, deflate");
    return request;
}

namespace {

// The core tells nobody: the caller shows errorText where its user should see it.
void Fail(const QString& text, bool /*showMessage*/, QString& errorText) { errorText = text; }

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

// Runs a GET of a checked URL to its end; nullptr (with the failure reported)
// when the URL is malformed.
std::unique_ptr<TTransfer> Get(const QString& urlText, const TTransferOptions& options, bool showMessage,
                               QString& errorText)
{
    QString problem;
    const QUrl url = CheckedUrl(urlText, problem);
    if (url.isEmpty()) {
        Fail(problem, showMessage, errorText);
        return nullptr;
    }
    auto transfer = std::make_unique<TTransfer>(ThreadNetworkManager().get(BuildRequest(url)), options);
    transfer->Wait();
    if (!transfer->Answered())
        Fail(transfer->FailureReason(), showMessage, errorText);
    return transfer;
}

} // namespace

std::unique_ptr<TTransfer> StartGet(const QString& urlText, const TTransferOptions& options, QString& problem,
                                    const std::function<void(QNetworkRequest&)>& prepare)
{
    const QUrl url = CheckedUrl(urlText, problem);
    if (url.isEmpty())
        return nullptr;
    QNetworkRequest request = BuildRequest(url);
    if (prepare)
        prepare(request);
    return std::make_unique<TTransfer>(ThreadNetworkManager().get(request), options);
}

bool DownloadToStream(const QString& urlText, QIODevice& stream, bool showMessage, QString& errorText,
                      const TTransferOptions& options)
{
    TTransferOptions o = options;
    o.statusOnly = false;
    auto transfer = Get(urlText, o, showMessage, errorText);
    if (!transfer || !transfer->Answered())
        return false;
    stream.write(transfer->Body());
    stream.seek(0);
    return transfer->Status() == 200;
}

bool DownloadToStream(const QString& urlText, QByteArray& body, bool showMessage, QString& errorText,
                      const TTransferOptions& options)
{
    body.clear();
    TTransferOptions o = options;
    o.statusOnly = false;
    auto transfer = Get(urlText, o, showMessage, errorText);
    if (!transfer || !transfer->Answered())
        return false;
    body = transfer->TakeBody();
    return transfer->Status() == 200;
}

bool IsUrlReachable(const QString& urlText, bool showMessage, QString& errorText, const TTransferOptions& options)
{
    TTransferOptions o = options;
    o.statusOnly = true;
    auto transfer = Get(urlText, o, showMessage, errorText);
    return transfer && transfer->Answered();
}
