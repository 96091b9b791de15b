/*
 * Posts URL-encoded forms to one endpoint and reads the JSON replies strictly into the client's
 * records. Each TOperation has one slot in FExchanges holding a TExchange. The public calls go
 * through StartAsync (sign-in, fetch, content) or StartCollectionExchange (save, sync fetch) into
 * Start, which drops the slot's earlier exchange, and then into Send. OnTransferFinished either
 * posts the form again to a same-origin 307/308 target or empties the slot and calls the
 * exchange's ended callback. The callbacks run FinishAsync or ReadCollection, which fill
 * FUserInfo, FCurrentCollection and FResponse only when the whole reply could be read.
 */
#include "service/DlbRestClient.h"

#include "iiif/Errors.h"
#include "iiif/Http.h"
#include "iiif/JsonUtils.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <limits>

namespace {

using TFields = QList<QPair<QString, QString>>;

// Strict readers: a member that is missing or null reads as empty; a member
// of any other type than the one read raises.
[[noreturn]] void WrongType(std::string_view key, const char* kind)
{
    // Every strict reader below ends here on a type mismatch, so one bad member makes the whole
    // read throw.
    throw EFolianneError(QStringLiteral("\"%1\" is not %2")
                             .arg(QString::fromUtf8(key.data(), qsizetype(key.size())), QLatin1String(kind)));
}

// Missing or null gives a static empty object, so reads can be chained without checks; otherwise
// the reference points into o, which must outlive it.
const json::object& ObjectMember(const json::object& o, std::string_view key)
{
    static const json::object empty;
    const json::value* v = jsonutil::Find(o, key);
    if (!v || v->is_null())
        return empty;
    if (!v->is_object())
        WrongType(key, "an object");
    return v->get_object();
}

// Same rule as ObjectMember, for arrays.
const json::array& ArrayMember(const json::object& o, std::string_view key)
{
    static const json::array empty;
    const json::value* v = jsonutil::Find(o, key);
    if (!v || v->is_null())
        return empty;
    if (!v->is_array())
        WrongType(key, "an array");
    return v->get_array();
}

// A whole JSON number within 32 bits: not a fraction, not a number written
// with a decimal point or exponent, not a string.
qint32 IntMember(const json::object& o, std::string_view key)
{
    // Only a value held as int64 is accepted; a double such as 1.0, or any other kind, falls
    // through to the throw.
    const json::value* v = jsonutil::Find(o, key);
    if (!v || v->is_null())
        return 0;
    if (v->is_int64()) {
        const std::int64_t n = v->get_int64();
        // An out-of-range value also reaches the throw: 3000000000 is an int64 but exceeds the
        // qint32 maximum.
        if (n >= std::numeric_limits<qint32>::min() && n <= std::numeric_limits<qint32>::max())
            return qint32(n);
    }
    WrongType(key, "a 32-bit integer");
}

QString TextMember(const json::object& o, std::string_view key)
{
    const json::value* v = jsonutil::Find(o, key);
    if (!v || v->is_null())
        return QString();
    if (!v->is_string())
        WrongType(key, "a string");
    return jsonutil::ToQ(v->get_string());
}

// Code and message of a reply's "error" object.
struct TError {
    qint32 code = 0;
    QString msg;
};

// The reply's "error" member.
TError ReadError(const json::object& reply)
{
    // A reply without "error" gives code 0 and empty text; a wrong-typed member throws.
    const json::object& error = ObjectMember(reply, "error");
    return {IntMember(error, "code"), TextMember(error, "msg")};
}

// The text as a JSON object; raises when it is not one.
json::object ParseReply(const QString& text) { return jsonutil::ParseObject(text); }

// Compact serialization, used to keep a "result" member as text in FResponse.
QString JsonText(const json::value& v) { return QString::fromStdString(jsonutil::WriteCompact(v)); }

// The reply body as text when it is JSON, the empty text otherwise (an empty
// body, an error page in HTML).
QString ReplyText(QByteArray body)
{
    // These three leading bytes are removed so the parse check below sees the JSON itself.
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    // This only checks that the body parses; any JSON value passes, "[]" included, and the readers
    // later reject anything that is not an object.
    if (!jsonutil::TryParse(std::string_view(body.constData(), size_t(body.size()))))
        return QString();
    return QString::fromUtf8(body);
}

// The text is a JSON object with an "error" object: the envelope of the service's replies.
bool CarriesErrorObject(const QString& text)
{
    // Normalizes the text the way the readers do, so a text they can parse is judged the same way
    // here; any parse or read error means false.
    try {
        // The parsed reply lives as long as the member read from it.
        const json::object reply = ParseReply(TDlbRestClient::NormalizeResponseString(text));
        const json::value* error = jsonutil::Find(reply, "error");
        return error && error->is_object();
    } catch (const std::exception&) {
        return false;
    }
}

// Empty once white space and control characters are trimmed.
bool IsBlank(const QString& text)
{
    // Any code unit at or below 0x20, and any Unicode space, counts as blank: "\t\r\n " is blank.
    for (const QChar c : text)
        if (c.unicode() > 0x20 && !c.isSpace())
            return false;
    return true;
}

// Needs a valid URL with a host and the http or https scheme; SetBaseURL and Start both depend on
// this check.
bool IsUsableEndpoint(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

// The reply answered the request: a whole response arrived within its
// bounds, with a status below 500.
bool Answered(const TTransfer& transfer) { return transfer.Answered() && transfer.Status() < 500; }

bool SameOrigin(const QUrl& a, const QUrl& b)
{
    const auto defaultPort = [](const QUrl& url) { return url.scheme() == QLatin1String("https") ? 443 : 80; };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(defaultPort(a)) == b.port(defaultPort(b));
}

// Where a 307 or 308 reply sends the same request again; empty for any other
// reply. Other redirects would turn the POST into a GET and are never followed.
QUrl RedirectTarget(const TTransfer& transfer)
{
    // Without a reply object there is no Location header to read.
    if (!transfer.Answered() || (transfer.Status() != 307 && transfer.Status() != 308) || !transfer.Reply())
        return QUrl();
    const QByteArray location = transfer.Reply()->rawHeader("Location").trimmed();
    if (location.isEmpty())
        return QUrl();
    // The Location is resolved against the reply's URL, so relative targets work; an invalid
    // result is not followed.
    const QUrl target = transfer.Reply()->url().resolved(QUrl::fromEncoded(location));
    return target.isValid() ? target : QUrl();
}

// Process-wide and shared by every client; it is read each time a collection exchange starts.
std::atomic<int> gBlockingDeadlineMs{TDlbRestClient::BlockingDeadlineMs};

// The bound of a blocking call: never longer than a service exchange may take either.
int BlockingDeadline()
{
    // Example: a setting of 100 with a service limit of 60000 gives 100; 30000 with a limit of
    // 10000 gives 10000.
    return std::min(gBlockingDeadlineMs.load(), HttpSettings().Limit(TTransferKind::Service).deadlineMs);
}

// Async operations use only the service limit; SetBlockingDeadlineMs has no effect on them.
int AsyncDeadline() { return HttpSettings().Limit(TTransferKind::Service).deadlineMs; }

} // namespace

// One exchange of an operation: the form, the origin it may be redirected
// within, and its deadline, which counts from its start across redirects.
struct TDlbRestClient::TExchange {
    // Kept so that a redirect posts the same body again.
    QByteArray form;
    // The first URL; every redirect target is compared with it, not with the previous hop.
    QUrl origin;
    // Started once in Start; each hop gets only the time that remains.
    QElapsedTimer clock;
    int deadlineMs = 0;
    int redirects = 0;
    // Null between a finished transfer and the next Send, and after the final finish.
    TTransfer* transfer = nullptr; // owned
    TEnded ended;
};

// FExchanges starts with every slot empty, so IsBusy is false until an operation starts.
TDlbRestClient::TDlbRestClient(QObject* parent)
    : QObject(parent)
{
}

// Disconnects before each delete so the transfer's finished signal cannot re-enter
// OnTransferFinished; no ended callback and no exchangeEnded run.
TDlbRestClient::~TDlbRestClient()
{
    for (auto& exchange : FExchanges) {
        if (exchange && exchange->transfer) {
            disconnect(exchange->transfer, nullptr, this, nullptr);
            delete exchange->transfer;
        }
    }
}

// Any value of 0 or less restores the default.
void TDlbRestClient::SetBlockingDeadlineMs(int ms) { gBlockingDeadlineMs = ms > 0 ? ms : BlockingDeadlineMs; }

bool TDlbRestClient::IsBusy() const
{
    // Any non-empty slot means busy.
    return std::any_of(std::begin(FExchanges), std::end(FExchanges), [](const auto& exchange) { return bool(exchange); });
}

// True only while the sign-in slot holds an exchange.
bool TDlbRestClient::IsAuthenticating() const { return bool(FExchanges[int(TOperation::userAuthenticate)]); }

bool TDlbRestClient::SetBaseURL(const QString& URL)
{
    // The URL is stored even when unusable; Start then fails on every call.
    FBaseURL = URL;
    return IsUsableEndpoint(QUrl(URL));
}

// Names and values are percent-encoded separately: {"a b","x&y"} becomes "a%20b=x%26y"; fields are
// joined by '&' in the given order.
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
    // The sync fetch reports under the same name as the async fetch.
    const char* name = "";
    switch (operation) {
    case TOperation::userAuthenticate:
        name = "userAuthenticate";
        break;
    case TOperation::collectionGet:
    case TOperation::collectionGetSync:
        name = "collectionGet";
        break;
    case TOperation::collectionSet:
        name = "collectionSet";
        break;
    case TOperation::contentGet:
        name = "contentGet";
        break;
    }
    // The resulting text is the failure that the collection done callbacks receive.
    return QStringLiteral("DLB API server error due call function: %1!").arg(QLatin1String(name));
}

bool TDlbRestClient::Start(TOperation operation, const TFields& fields, int deadlineMs, TEnded ended)
{
    // Dropped before the URL check, so an earlier exchange ends even when the new one cannot
    // start.
    Drop(operation);
    const QUrl url(FBaseURL);
    // On false, ended is never called; StartCollectionExchange reports the failure itself.
    if (!IsUsableEndpoint(url))
        return false;
    auto exchange = std::make_unique<TExchange>();
    exchange->form = EncodeForm(fields);
    exchange->origin = url;
    exchange->clock.start();
    exchange->deadlineMs = deadlineMs;
    exchange->ended = std::move(ended);
    // The slot is filled before Send, which reads it.
    FExchanges[int(operation)] = std::move(exchange);
    Send(operation, url);
    return true;
}

void TDlbRestClient::Send(TOperation operation, const QUrl& url)
{
    // Used both for the first post and for each redirect hop.
    TExchange& exchange = *FExchanges[int(operation)];
    QNetworkRequest request = BuildRequest(url);
    // Redirects are followed here, only where the form may go (see OnTransferFinished).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // Replies of the service are never part of a cancelled foreground operation.
    TTransferOptions options{TTransferKind::Service, qint64(NotCancellable)};
    // Remaining time, at least 1 ms: a deadline of 30000 with 29995 elapsed leaves 5, and 31000
    // elapsed gives 1, so the hop fails almost at once.
    options.deadlineMs = std::max(1, exchange.deadlineMs - int(exchange.clock.elapsed()));
    // The transfer posts on this thread's network manager; the exchange owns it until it finishes
    // or is dropped.
    TTransfer* transfer = new TTransfer(ThreadNetworkManager().post(request, exchange.form), options);
    exchange.transfer = transfer;
    // The transfer is captured so OnTransferFinished can tell a stale finish from the current one.
    connect(transfer, &TTransfer::finished, this,
            [this, operation, transfer] { OnTransferFinished(operation, transfer); });
}

void TDlbRestClient::OnTransferFinished(TOperation operation, TTransfer* transfer)
{
    std::unique_ptr<TExchange>& slot = FExchanges[int(operation)];
    // A finish from a transfer that was dropped or replaced is ignored.
    if (!slot || slot->transfer != transfer)
        return;
    // Deleted later because this runs inside its finished signal; its status and body are still
    // read below.
    transfer->deleteLater();
    slot->transfer = nullptr;
    const QUrl target = RedirectTarget(*transfer);
    // The deadline goes on counting: a hop after it has passed fails at once.
    if (!target.isEmpty() && SameOrigin(target, slot->origin) && slot->redirects < HttpSettings().MaxRedirects) {
        ++slot->redirects;
        Send(operation, target);
        return;
    }
    // The slot is emptied before the callbacks, so ended may start a new exchange of this
    // operation and IsBusy already reflects the end.
    const std::unique_ptr<TExchange> exchange = std::move(slot);
    const bool answered = Answered(*transfer);
    // An unanswered exchange passes an empty body.
    const QByteArray body = answered ? transfer->TakeBody() : QByteArray();
    emit exchangeEnded();
    exchange->ended(answered, body);
}

void TDlbRestClient::Drop(TOperation operation)
{
    // Moved out first, so exchangeEnded and ended already see the slot empty.
    std::unique_ptr<TExchange> exchange = std::move(FExchanges[int(operation)]);
    if (!exchange)
        return;
    if (exchange->transfer) {
        disconnect(exchange->transfer, nullptr, this, nullptr);
        delete exchange->transfer; // ends the exchange on the wire
    }
    emit exchangeEnded();
    // For async operations FinishAsync then returns with no completion; collection exchanges
    // report their failure here, synchronously.
    exchange->ended(false, QByteArray());
}

void TDlbRestClient::StartAsync(TOperation operation, const TFields& fields, TResponseEvent callBack,
                                TResponseEvent notItsReply)
{
    Drop(operation);
    // -1 marks a sign-in that has no readable reply yet; ReadUserAuthenticate replaces it.
    if (operation == TOperation::userAuthenticate)
        FUserInfo.errorCode = -1;
    // No collection is left over for a reply that is not read.
    if (operation == TOperation::collectionGet)
        FCurrentCollection = TCurrentCollection();
    // An endpoint that cannot be reached: like a transport failure.
    Start(operation, fields, AsyncDeadline(),
          [this, operation, callBack = std::move(callBack), notItsReply = std::move(notItsReply)](
              bool answered, const QByteArray& body) { FinishAsync(operation, answered, body, callBack, notItsReply); });
}

void TDlbRestClient::FinishAsync(TOperation operation, bool answered, const QByteArray& body, const TResponseEvent& callBack,
                                 const TResponseEvent& notItsReply)
{
    if (!answered)
        return; // transport failure, a server error or dropped: no completion

    // Empty when the body is empty or not JSON.
    const QString text = ReplyText(body);
    // An answer that is not the service's reply is told as such, and fills in nothing.
    if (notItsReply && (text.isEmpty() || !CarriesErrorObject(text))) {
        RunCompletion(notItsReply);
        return;
    }
    bool read = true;
    switch (operation) {
    case TOperation::userAuthenticate:
        // Without notItsReply an empty text clears FResponse and still runs the callback.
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
    case TOperation::collectionGetSync:
        break;
    }
    // An unreadable reply runs only notItsReply, if given; the callback never runs.
    if (!read) {
        if (notItsReply)
            RunCompletion(notItsReply);
        return;
    }
    RunCompletion(callBack);
}

void TDlbRestClient::RunCompletion(const TResponseEvent& completion)
{
    // An empty std::function is skipped, so callers may omit completions.
    if (!completion)
        return;
    // The completion runs from the event loop: an error escaping it is
    // reported, to be shown like any error that escapes a user action.
    try {
        completion();
    } catch (const std::exception& e) {
        emit completionFailed(ExceptionMessage(e));
    }
}

bool TDlbRestClient::ReadUserAuthenticate(const QString& text)
{
    try {
        const json::object reply = ParseReply(NormalizeResponseString(text));
        // Works on a copy, so a throw midway leaves FUserInfo unchanged; the copy also keeps
        // userAvatar and status, which no reply fills.
        TDlbUserInfo info = FUserInfo;
        const TError error = ReadError(reply);
        info.errorCode = error.code;
        info.errorMsg = error.msg;
        const json::object& result = ObjectMember(reply, "result");
        info.userId = TextMember(result, "userId");
        info.userName = TextMember(result, "userName");
        info.userEmail = TextMember(result, "userEmail");
        const json::array& roles = ArrayMember(result, "userRoles");
        info.userRoles.items.clear();
        for (const json::value& element : roles) {
            // A non-object role makes the whole reply unreadable.
            if (!element.is_object())
                throw EFolianneError(QStringLiteral("A role is not an object"));
            const json::object& role = element.get_object();
            // The role's name is read from the "nname" member.
            info.userRoles.items.append({TextMember(role, "code"), TextMember(role, "nname")});
        }
        info.userRoles.count = qint32(info.userRoles.items.size());
        // Serialized before any record is assigned, so nothing is half-updated when a throw
        // occurs.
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
        // Read later through ErrorCode and ErrorMsg: a reply they cannot read is not taken.
        ReadError(reply);
        const json::object& result = ObjectMember(reply, "result");
        TCurrentCollection collection;
        // A missing or null member reads as 0 or as empty text, which replaces the earlier
        // collection.
        collection.updateCheckNum = IntMember(result, "updateCheckNum");
        collection.manifest = TextMember(result, "manifest");
        FCurrentCollection = std::move(collection);
        // The whole normalized reply is kept so ErrorCode and ErrorMsg can read "error" from it.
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
        // Example: {"a":1} becomes its compact text, the string "hi" becomes hi, and a number or a
        // missing "result" keeps the whole normalized reply.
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

void TDlbRestClient::userAuthenticate(const QString& userName, const QString& password, TResponseEvent CallBack,
                                      TResponseEvent notItsReply)
{
    StartAsync(TOperation::userAuthenticate,
               {{QStringLiteral("request"), QStringLiteral("userAuthenticate")},
                {QStringLiteral("userName"), userName},
                {QStringLiteral("password"), password}},
               std::move(CallBack), std::move(notItsReply));
}

void TDlbRestClient::collectionGet(const QString& userName, const QString& password, TResponseEvent CallBack,
                                   TResponseEvent notItsReply)
{
    StartAsync(TOperation::collectionGet,
               {{QStringLiteral("request"), QStringLiteral("collectionGet")},
                {QStringLiteral("userName"), userName},
                {QStringLiteral("password"), password}},
               std::move(CallBack), std::move(notItsReply));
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

void TDlbRestClient::StartCollectionExchange(TOperation operation, const TFields& fields, TCollectionDone done)
{
    const QString failure = StartFailure(operation);
    // done and failure are copied into the lambda; it runs from OnTransferFinished or from Drop.
    auto ended = [this, failure, done](bool answered, const QByteArray& body) {
        const QString text = answered ? ReplyText(body) : QString();
        // Any readable reply counts as success, whatever "error" holds.
        const bool read = !text.isEmpty() && ReadCollection(text);
        done(read ? QString() : failure);
    };
    if (!Start(operation, fields, BlockingDeadline(), std::move(ended)))
        QTimer::singleShot(0, this, [done, failure] { done(failure); });
}

void TDlbRestClient::collectionSetAsync(const QString& userName, const QString& password, qint32 updateCheckNum,
                                        const QString& updateMode, const QString& manifest, TCollectionDone done)
{
    StartCollectionExchange(TOperation::collectionSet,
                            {{QStringLiteral("request"), QStringLiteral("collectionSet")},
                             {QStringLiteral("userName"), userName},
                             {QStringLiteral("password"), password},
                             {QStringLiteral("updateCheckNum"), QString::number(updateCheckNum)},
                             {QStringLiteral("updateMode"), updateMode},
                             {QStringLiteral("manifest"), manifest}},
                            std::move(done));
}

void TDlbRestClient::collectionGetAsync(const QString& userName, const QString& password, TCollectionDone done)
{
    StartCollectionExchange(TOperation::collectionGetSync,
                            {{QStringLiteral("request"), QStringLiteral("collectionGet")},
                             {QStringLiteral("userName"), userName},
                             {QStringLiteral("password"), password}},
                            std::move(done));
}

void TDlbRestClient::CancelCollectionExchanges()
{
    // Each drop reports a failure to its done, if an exchange was in progress.
    Drop(TOperation::collectionSet);
    Drop(TOperation::collectionGetSync);
}

void TDlbRestClient::CancelSignIn() { Drop(TOperation::userAuthenticate); }

void TDlbRestClient::ClearSession()
{
    // Exchanges in progress are not dropped here; a later reply can still fill the records.
    FUserInfo = TDlbUserInfo();
    FCurrentCollection = TCurrentCollection();
    FResponse.clear();
}

QString TDlbRestClient::NormalizeResponseString(const QString& RespStr)
{
    QString text = RespStr;
    // CR LF pairs go first, then lone LFs; a lone CR stays: "a\r\nb\nc\rd" becomes "abc\rd".
    text.replace(QStringLiteral("\r\n"), QString());
    text.remove(QLatin1Char('\n'));
    return text;
}

qint32 TDlbRestClient::ErrorCode() const
{
    // A blank FResponse, as after ClearSession, gives 0 without parsing.
    if (IsBlank(FResponse))
        return 0;
    try {
        // The parsed object is a temporary that lives until the end of this full expression, so
        // the member references stay valid throughout.
        return IntMember(ObjectMember(ParseReply(FResponse), "error"), "code");
    } catch (const std::exception&) {
        // A parse failure or a wrong-typed member is rethrown as this fixed message.
        throw EFolianneError(QStringLiteral("Error JSON response parser. In GetErrorCode "));
    }
}

QString TDlbRestClient::ErrorMsg() const
{
    // Same rules as ErrorCode: blank gives empty text, and any read error is rethrown.
    if (IsBlank(FResponse))
        return QString();
    try {
        return TextMember(ObjectMember(ParseReply(FResponse), "error"), "msg");
    } catch (const std::exception&) {
        throw EFolianneError(QStringLiteral("Error JSON response parser. In GetErrorMsg "));
    }
}
