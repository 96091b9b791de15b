#include "iiif/Http.h"

#include "iiif/Prompt.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QThread>
#include <QThreadStorage>
#include <QTimer>
#include <QUrl>
#include <functional>

THttpSettings& HttpSettings()
{
    static THttpSettings settings;
    return settings;
}

QNetworkAccessManager& ThreadNetworkManager()
{
    static QThreadStorage<QNetworkAccessManager*> managers;
    if (!managers.hasLocalData())
        managers.setLocalData(new QNetworkAccessManager);
    return *managers.localData();
}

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
    return request;
}

void WaitForReply(QNetworkReply* reply, int connectTimeoutMs)
{
    if (reply->isFinished())
        return;
    QEventLoop loop;
    QTimer connectTimer;
    connectTimer.setSingleShot(true);
    bool connectTimedOut = false;
    QObject::connect(&connectTimer, &QTimer::timeout, reply, [&] {
        connectTimedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::requestSent, &connectTimer, &QTimer::stop);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &connectTimer, &QTimer::stop);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connectTimer.start(connectTimeoutMs);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (connectTimedOut)
        reply->setProperty("folianneConnectTimeout", true);
}

bool ReplyHasResponse(QNetworkReply* reply)
{
    if (reply->property("folianneConnectTimeout").toBool())
        return false;
    switch (reply->error()) {
    case QNetworkReply::NoError:
        return true;
    // Errors that stand for an HTTP status the server sent.
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    default:
        return false;
    }
}

int ReplyStatus(QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

namespace {

QString FailureText(QNetworkReply* reply)
{
    if (reply->property("folianneConnectTimeout").toBool())
        return QStringLiteral("Connection timed out: %1").arg(reply->url().toString());
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return QStringLiteral("Operation timed out: %1").arg(reply->url().toString());
    return reply->errorString();
}

void Fail(const QString& text, bool showMessage, QString& errorText)
{
    errorText = text;
    if (showMessage)
        Prompt().ShowMessage(text);
}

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

namespace {

// Starts a GET of a checked URL; nullptr (with the failure reported) when the URL is malformed.
QNetworkReply* StartGet(const QString& urlText, bool showMessage, QString& errorText)
{
    QString problem;
    const QUrl url = CheckedUrl(urlText, problem);
    if (url.isEmpty()) {
        Fail(problem, showMessage, errorText);
        return nullptr;
    }
    return ThreadNetworkManager().get(BuildRequest(url));
}

// Waits for the reply and releases it. True when the server answered (any
// status, given in *status); otherwise the failure is reported.
bool FinishGet(QNetworkReply* reply, int connectTimeoutMs, bool showMessage, QString& errorText,
               const std::function<void()>& drain, int* status = nullptr)
{
    WaitForReply(reply, connectTimeoutMs);
    drain();
    const bool completed = ReplyHasResponse(reply);
    if (status)
        *status = ReplyStatus(reply);
    const QString failure = completed ? QString() : FailureText(reply);
    delete reply;
    if (!completed)
        Fail(failure, showMessage, errorText);
    return completed;
}

} // namespace

bool DownloadToStream(const QString& urlText, QIODevice& stream, bool showMessage, QString& errorText)
{
    QNetworkReply* reply = StartGet(urlText, showMessage, errorText);
    if (!reply)
        return false;
    auto drain = [reply, &stream] { stream.write(reply->readAll()); };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, drain);
    int status = 0;
    if (!FinishGet(reply, HttpSettings().DownloadConnectTimeoutMs, showMessage, errorText, drain, &status))
        return false;
    stream.seek(0);
    return status == 200;
}

bool DownloadToStream(const QString& url, QByteArray& body, bool showMessage, QString& errorText)
{
    body.clear();
    QBuffer buffer(&body);
    buffer.open(QIODevice::WriteOnly);
    return DownloadToStream(url, buffer, showMessage, errorText);
}

bool IsUrlReachable(const QString& urlText, bool showMessage, QString& errorText)
{
    QNetworkReply* reply = StartGet(urlText, showMessage, errorText);
    if (!reply)
        return false;
    // The body is read and dropped as it arrives.
    auto drain = [reply] { reply->readAll(); };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, drain);
    return FinishGet(reply, HttpSettings().ProbeConnectTimeoutMs, showMessage, errorText, drain);
}
