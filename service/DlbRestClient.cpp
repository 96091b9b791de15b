#include "service/DlbRestClient.h"

#include "iiif/Errors.h"
#include "iiif/Http.h"
#include "iiif/JsonUtils.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

namespace {

using TFields = QList<QPair<QString, QString>>;

// Lenient readers on top of jsonutil: a member that is null reads as missing.
const json::object& ObjectMember(const json::object& o, std::string_view key)
{
    static const json::object empty;
    const json::value* v = jsonutil::Find(o, key);
    return (!v || v->is_null()) ? empty : jsonutil::ReadObject(o, key);
}

const json::array& ArrayMember(const json::object& o, std::string_view key)
{
    static const json::array empty;
    const json::value* v = jsonutil::Find(o, key);
    return (!v || v->is_null()) ? empty : jsonutil::ReadArray(o, key);
}

qint32 IntMember(const json::object& o, std::string_view key)
{
    const json::value* v = jsonutil::Find(o, key);
    return (!v || v->is_null()) ? 0 : jsonutil::ValueAsInt(*v);
}

QString TextMember(const json::object& o, std::string_view key) { return jsonutil::ReadText(o, key); }

// The text as a JSON object; raises when it is not one.
json::object ParseReply(const QString& text) { return jsonutil::ParseObject(text); }

QString JsonText(const json::value& v) { return QString::fromStdString(jsonutil::WriteCompact(v)); }

// The reply body as text when it is JSON, the empty text otherwise (an empty
// body, an error page in HTML).
QString ReplyText(QByteArray body)
{
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    if (!jsonutil::TryParse(std::string_view(body.constData(), size_t(body.size()))))
        return QString();
    return QString::fromUtf8(body);
}

// Empty once white space and control characters are trimmed.
bool IsBlank(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() > 0x20 && !c.isSpace())
            return false;
    return true;
}

bool IsUsableEndpoint(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

// The reply answered the request: a whole response arrived within its
// bounds, with a status below 500.
bool Answered(const TTransfer& transfer) { return transfer.Answered() && transfer.Status() < 500; }

} // namespace

TDlbRestClient::TDlbRestClient(QObject* parent)
    : QObject(parent)
{
}

TDlbRestClient::~TDlbRestClient()
{
    if (FReply) {
        TTransfer* transfer = FReply.data();
        disconnect(transfer, nullptr, this, nullptr);
        delete transfer;
    }
}

bool TDlbRestClient::SetBaseURL(const QString& URL)
{
    FBaseURL = URL;
    return IsUsableEndpoint(QUrl(URL));
}

QByteArray TDlbRestClient::EncodeForm(const TFields& fields)
{
    QByteArray body;
    for (const auto& field : fields) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(field.first);
        body += '=';
        body += QUrl::toPercentEncoding(field.second);
    }
    return body;
}

QString TDlbRestClient::StartFailure(TOperation operation)
{
    const char* name = "";
    switch (operation) {
    case TOperation::userAuthenticate:
        name = "userAuthenticate";
        break;
    case TOperation::collectionGet:
        name = "collectionGet";
        break;
    case TOperation::collectionSet:
        name = "collectionSet";
        break;
    case TOperation::contentGet:
        name = "contentGet";
        break;
    }
    return QStringLiteral("DLB API server error due call function: %1!").arg(QLatin1String(name));
}

TTransfer* TDlbRestClient::Post(const TFields& fields)
{
    const QUrl url(FBaseURL);
    if (!IsUsableEndpoint(url))
        return nullptr;
    QNetworkRequest request = BuildRequest(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // Replies of the service are never part of a cancelled foreground operation.
    return new TTransfer(ThreadNetworkManager().post(request, EncodeForm(fields)),
                         TTransferOptions{TTransferKind::Service, qint64(NotCancellable)});
}

void TDlbRestClient::WaitUntilIdle(TOperation operation)
{
    while (FBusy) {
        // A blocking exchange further down this thread's stack cannot end
        // before this call returns: waiting for it would never end.
        if (FBlocking)
            throw EFolianneError(StartFailure(operation));
        QEventLoop loop;
        connect(this, &TDlbRestClient::exchangeEnded, &loop, &QEventLoop::quit);
        const TUserWaitScope waiting;
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
}

void TDlbRestClient::EndExchange()
{
    FBusy = false;
    FBlocking = false;
    FReply = nullptr;
    emit exchangeEnded();
}

void TDlbRestClient::StartAsync(TOperation operation, const TFields& fields, TResponseEvent callBack)
{
    WaitUntilIdle(operation);
    if (operation == TOperation::userAuthenticate)
        FUserInfo.errorCode = -1;
    // No collection is left over for a reply that is not read.
    if (operation == TOperation::collectionGet)
        FCurrentCollection = TCurrentCollection();
    TTransfer* reply = Post(fields);
    if (!reply)
        return; // an endpoint that cannot be reached: like a transport failure
    FBusy = true;
    FBlocking = false;
    FReply = reply;
    connect(reply, &TTransfer::finished, this,
            [this, reply, operation, callBack = std::move(callBack)] { FinishAsync(reply, operation, callBack); });
}

void TDlbRestClient::FinishAsync(TTransfer* reply, TOperation operation, const TResponseEvent& callBack)
{
    const bool answered = Answered(*reply);
    const QByteArray body = answered ? reply->TakeBody() : QByteArray();
    reply->deleteLater();
    EndExchange();
    if (!answered)
        return; // transport failure or a server error: no completion

    const QString text = ReplyText(body);
    bool read = true;
    switch (operation) {
    case TOperation::userAuthenticate:
        if (text.isEmpty())
            FResponse.clear(); // errorCode stays -1
        else
            read = ReadUserAuthenticate(text);
        break;
    case TOperation::collectionGet:
        if (text.isEmpty())
            FResponse.clear();
        else
            read = ReadCollection(text);
        break;
    case TOperation::contentGet:
        if (text.isEmpty())
            FResponse.clear();
        else
            read = ReadContent(text);
        break;
    case TOperation::collectionSet:
        break;
    }
    if (!read || !callBack)
        return;
    // The completion runs from the event loop, never in the middle of a user
    // action that waits: an error escaping it is reported, to be shown like
    // any error that escapes a user action.
    RunWhenNotWaiting(this, [this, callBack] {
        try {
            callBack();
        } catch (const std::exception& e) {
            emit completionFailed(ExceptionMessage(e));
        }
    });
}

bool TDlbRestClient::ReadUserAuthenticate(const QString& text)
{
    try {
        const json::object reply = ParseReply(NormalizeResponseString(text));
        TDlbUserInfo info = FUserInfo;
        const json::object& error = ObjectMember(reply, "error");
        info.errorCode = IntMember(error, "code");
        info.errorMsg = TextMember(error, "msg");
        const json::object& result = ObjectMember(reply, "result");
        info.userId = TextMember(result, "userId");
        info.userName = TextMember(result, "userName");
        info.userEmail = TextMember(result, "userEmail");
        const json::array& roles = ArrayMember(result, "userRoles");
        info.userRoles.items.clear();
        for (const json::value& element : roles) {
            if (!element.is_object())
                throw EFolianneError(QStringLiteral("A role is not an object"));
            const json::object& role = element.get_object();
            info.userRoles.items.append({TextMember(role, "code"), TextMember(role, "nname")});
        }
        info.userRoles.count = qint32(info.userRoles.items.size());
        const QString kept = JsonText(result);
        FUserInfo = std::move(info);
        FResponse = kept;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TDlbRestClient::ReadCollection(const QString& text)
{
    try {
        const QString normalized = NormalizeResponseString(text);
        const json::object reply = ParseReply(normalized);
        const json::object& result = ObjectMember(reply, "result");
        TCurrentCollection collection;
        collection.updateCheckNum = IntMember(result, "updateCheckNum");
        collection.manifest = TextMember(result, "manifest");
        FCurrentCollection = std::move(collection);
        FResponse = normalized;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TDlbRestClient::ReadContent(const QString& text)
{
    try {
        const QString normalized = NormalizeResponseString(text);
        const json::object reply = ParseReply(normalized);
        const json::value* result = jsonutil::Find(reply, "result");
        if (result && (result->is_object() || result->is_array()))
            FResponse = JsonText(*result);
        else if (result && result->is_string())
            FResponse = jsonutil::ToQ(result->get_string());
        else
            FResponse = normalized;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TDlbRestClient::userAuthenticate(const QString& userName, const QString& password, TResponseEvent CallBack)
{
    StartAsync(TOperation::userAuthenticate,
               {{QStringLiteral("request"), QStringLiteral("userAuthenticate")},
                {QStringLiteral("userName"), userName},
                {QStringLiteral("password"), password}},
               std::move(CallBack));
}

void TDlbRestClient::collectionGet(const QString& userName, const QString& password, TResponseEvent CallBack)
{
    StartAsync(TOperation::collectionGet,
               {{QStringLiteral("request"), QStringLiteral("collectionGet")},
                {QStringLiteral("userName"), userName},
                {QStringLiteral("password"), password}},
               std::move(CallBack));
}

void TDlbRestClient::contentGet(const QString& contentType, qint32 limit, const QString& lang, TResponseEvent CallBack)
{
    StartAsync(TOperation::contentGet,
               {{QStringLiteral("request"), QStringLiteral("contentGet")},
                {QStringLiteral("contentType"), contentType},
                {QStringLiteral("limit"), QString::number(limit)},
                {QStringLiteral("lang"), lang}},
               std::move(CallBack));
}

void TDlbRestClient::collectionSet(const QString& userName, const QString& password, qint32 updateCheckNum,
                                   const QString& updateMode, const QString& manifest, TResponseEvent CallBack)
{
    WaitUntilIdle(TOperation::collectionSet);
    const QString failure = StartFailure(TOperation::collectionSet);
    TTransfer* reply = Post({{QStringLiteral("request"), QStringLiteral("collectionSet")},
                                 {QStringLiteral("userName"), userName},
                                 {QStringLiteral("password"), password},
                                 {QStringLiteral("updateCheckNum"), QString::number(updateCheckNum)},
                                 {QStringLiteral("updateMode"), updateMode},
                                 {QStringLiteral("manifest"), manifest}});
    if (!reply)
        throw EFolianneError(failure);

    bool answered = false;
    QByteArray body;
    FBusy = true;
    FBlocking = true;
    {
        struct TEnd {
            TDlbRestClient* client;
            TTransfer* reply;
            ~TEnd()
            {
                delete reply;
                client->EndExchange();
            }
        } end{this, reply};
        reply->Wait();
        answered = Answered(*reply);
        if (answered)
            body = reply->TakeBody();
    }
    // A reply that says nothing about the save is not taken for a success.
    const QString text = answered ? ReplyText(body) : QString();
    if (text.isEmpty() || !ReadCollection(text))
        throw EFolianneError(failure);
    if (!CallBack)
        return;
    try {
        CallBack();
    } catch (const std::exception&) {
        throw EFolianneError(failure);
    }
}

void TDlbRestClient::ClearSession()
{
    FUserInfo = TDlbUserInfo();
    FCurrentCollection = TCurrentCollection();
    FResponse.clear();
}

QString TDlbRestClient::NormalizeResponseString(const QString& RespStr)
{
    QString text = RespStr;
    text.replace(QStringLiteral("\r\n"), QString());
    text.remove(QLatin1Char('\n'));
    return text;
}

qint32 TDlbRestClient::ErrorCode() const
{
    if (IsBlank(FResponse))
        return 0;
    try {
        return IntMember(ObjectMember(ParseReply(FResponse), "error"), "code");
    } catch (const std::exception&) {
        throw EFolianneError(QStringLiteral("Error JSON response parser. In GetErrorCode "));
    }
}

QString TDlbRestClient::ErrorMsg() const
{
    if (IsBlank(FResponse))
        return QString();
    try {
        return TextMember(ObjectMember(ParseReply(FResponse), "error"), "msg");
    } catch (const std::exception&) {
        throw EFolianneError(QStringLiteral("Error JSON response parser. In GetErrorMsg "));
    }
}
