/*
 * Sends one GET or POST built from a base address, a resource and parameters, through a TTransfer,
 * and keeps the reply both as indented JSON text and as a parsed tree. A failed or impossible
 * request stores a synthetic error envelope with code 9999 instead, parsed like any reply.
 * Synchronous calls wait for the transfer; asynchronous ones hold it in FPending until it
 * finishes. Either way the completion handler runs after the text is stored. The typed readers and
 * Response all read FParsed, which each Execute clears first.
 */
#include "iiif/RestClient.h"

#include "iiif/BlockingHttp.h"
#include "iiif/Http.h"
#include "iiif/RestEnvelope.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>
#include <QUrlQuery>


// These bind to the restclient envelope constants, so this client and the reader's requests send
// and report the same texts.
const char* const TSimpleRestClient::UserAgent = restclient::UserAgent;
const char* const TSimpleRestClient::ConnectionFailedMessage = restclient::ConnectionFailedMessage;
const char* const TSimpleRestClient::BadFormatMessage = restclient::BadFormatMessage;

void TRestResponseResult::ReadResult()
{
    // With no reply or no "result" member the fields keep what they held; a number, bool or null
    // result matches no branch and also leaves them unchanged.
    if (!FResp)
        return;
    const json::value* result = jsonutil::Find(*FResp, "result");
    if (!result)
        return;
    // A string result empties both the object and the array; an array or object result empties
    // only the string.
    if (result->is_string()) {
        FString = jsonutil::ToQ(result->get_string());
        FJsonObject.clear();
        FJsonArray.clear();
    } else if (result->is_array()) {
        FJsonArray = result->get_array();
        FString.clear();
    } else if (result->is_object()) {
        FJsonObject = result->get_object();
        FString.clear();
    }
}

void TIIIFJSONRestResponse::clear()
{
    FResult = nullptr;
    FParams.clear();
    FRequest.clear();
    FErrorCode = 0;
    FErrorMessage.clear();
}

void TIIIFJSONRestResponse::TakeReply(const json::object& reply)
{
    // The reply is copied into FJSONResp so the result object's FResp pointer stays valid for as
    // long as this response lives; clear() then sets the error code to 0 and detaches the result,
    // which is attached again just below.
    FJSONResp = reply;
    clear();
    FResult = FResultClass;
    if (FErrorCode == 0 && FResult) {
        FResult->FResp = &FJSONResp;
        FResult->ReadResult();
    }
}

TSimpleRestClient::TSimpleRestClient()
    : QObject(nullptr)
{
    InitDefaults();
}

TSimpleRestClient::TSimpleRestClient(const QString& ABaseURL)
    : QObject(nullptr)
    , FBaseURL(ABaseURL)
{
    InitDefaults();
}

TSimpleRestClient::TSimpleRestClient(QObject* AOwner)
    : QObject(AOwner)
{
    InitDefaults();
}

TSimpleRestClient::~TSimpleRestClient() = default;

void TSimpleRestClient::InitDefaults()
{
    FAsync = false;
    FJSONText.clear();
    FParsed.reset();
    FResponseFormat = QStringLiteral("json");
    FResponseIndent = false;
    FMethod = TRESTRequestMethod::rmGET;
    ResetResponse();
}

void TSimpleRestClient::ResetResponse()
{
    // The response object is made once and reused; clear() does not touch the kept reply.
    if (!FJSONRESTResponse)
        FJSONRESTResponse = std::make_unique<TIIIFJSONRestResponse>();
    FJSONRESTResponse->clear();
}

void TSimpleRestClient::addParameter(const QString& name, const QString& value, bool /*convert*/)
{
    // The convert flag is ignored; duplicates are kept, and parameters are sent in the order they
    // were added.
    FParams.append({name, value});
}

void TSimpleRestClient::addParameter(const QString& name, const QString& value)
{
    addParameter(name, value, false);
}

void TSimpleRestClient::SetClientHeaders(QNetworkRequest& request) { restclient::SetClientHeaders(request); }

QByteArray TSimpleRestClient::Execute() { return ExecuteRequest(FAsync); }

QByteArray TSimpleRestClient::SyntheticErrorReply(const QString& resource)
{
    // Only the last path segment is kept: "api/v1/manifest.json" gives "manifest.json", and text
    // with no slash is kept whole. The envelope is
    // {"response":{"request":…,"params":{},"error":{"code":9999,"msg":…},"result":""}}.
    const qsizetype slash = resource.lastIndexOf(QLatin1Char('/'));
    const QByteArray request = (slash < 0 ? resource : resource.mid(slash + 1)).toUtf8();
    json::object error;
    error["code"] = 9999;
    error["msg"] = ConnectionFailedMessage;
    json::object response;
    response["request"] = json::string_view(request.constData(), size_t(request.size()));
    response["params"] = json::object();
    response["error"] = std::move(error);
    response["result"] = "";
    json::object envelope;
    envelope["response"] = std::move(response);
    return QByteArray::fromStdString(jsonutil::WriteCompact(envelope));
}

std::unique_ptr<TTransfer> TSimpleRestClient::StartRequest()
{
    QString address = FBaseURL;
    if (!FResource.isEmpty()) {
        if (!address.endsWith(QLatin1Char('/')) && !FResource.startsWith(QLatin1Char('/')))
            address += QLatin1Char('/');
        address += FResource;
    }
    QUrl url(address);
    // Only absolute http or https addresses with a host go out; anything else returns nullptr,
    // which ExecuteRequest reports as a malformed URL.
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return nullptr;

    // The form fields are built for both methods but used only as the POST body; for GET the
    // parameters are appended to any query the address already carries.
    QUrlQuery fields;
    for (const auto& p : FParams)
        fields.addQueryItem(p.first, p.second);
    if (FMethod == TRESTRequestMethod::rmGET && !FParams.isEmpty()) {
        QUrlQuery query(url);
        for (const auto& p : FParams)
            query.addQueryItem(p.first, p.second);
        url.setQuery(query);
    }
    QNetworkRequest request = BuildRequest(url);
    SetClientHeaders(request);
    QNetworkAccessManager& manager = ThreadNetworkManager();
    QNetworkReply* reply = nullptr;
    if (FMethod == TRESTRequestMethod::rmPOST) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        reply = manager.post(request, fields.query(QUrl::FullyEncoded).toUtf8());
    } else {
        reply = manager.get(request);
    }
    return std::make_unique<TTransfer>(reply, TTransferOptions{TTransferKind::Manifest});
}

void TSimpleRestClient::StoreFailure()
{
    // Parsing the synthetic text lets Response and the readers treat a failure as an ordinary
    // envelope; the completion handler runs even for synchronous calls.
    FJSONText = SyntheticErrorReply(FResource);
    FParsed = std::make_shared<const json::value>(
        json::parse(json::string_view(FJSONText.constData(), size_t(FJSONText.size()))));
    if (FOnAsyncCompl)
        FOnAsyncCompl();
}

QByteArray TSimpleRestClient::ExecuteRequest(bool async)
{
    FJSONText.clear();
    FParsed.reset();
    // Resetting FPending destroys any transfer still pending from an earlier asynchronous call, so
    // its reply is never read.
    FPending.reset();
    std::unique_ptr<TTransfer> transfer = StartRequest();
    if (!transfer) {
        FLastFailure = QStringLiteral("Malformed URL: %1").arg(FBaseURL);
        StoreFailure();
        // Even when asynchronous, a malformed address is handled at once: the completion handler
        // has already run before this empty return.
        return async ? QByteArray() : FJSONText;
    }
    if (async) {
        TTransfer* pending = transfer.get();
        FPending = std::move(transfer);
        // Ownership leaves FPending before Finish, so a new Execute started from the completion
        // handler cannot destroy this transfer; deleteLater frees it only after the signal that is
        // calling this handler.
        connect(pending, &TTransfer::finished, this, [this, pending] {
            // The transfer goes once this handler has returned.
            std::unique_ptr<TTransfer> done = std::move(FPending);
            done.release()->deleteLater();
            Finish(*pending);
        });
        return QByteArray();
    }
    // WaitForTransfer runs a local event loop until the transfer ends.
    WaitForTransfer(*transfer);
    Finish(*transfer);
    return FJSONText;
}

void TSimpleRestClient::Finish(TTransfer& transfer)
{
    FLastFailure = transfer.FailureReason();
    if (transfer.Answered())
        ReadResponse(transfer.TakeBody());
    else
        StoreFailure();
}

void TSimpleRestClient::ReadResponse(QByteArray body)
{
    FJSONText.clear();
    FParsed.reset();
    // The monotonic resource frees the whole tree's memory at once; the body is dropped before the
    // indented text is built, so both are never held together.
    auto parsed = jsonutil::TryParse(std::string_view(body.constData(), size_t(body.size())),
                                     json::make_shared_resource<json::monotonic_resource>());
    const size_t bodySize = size_t(body.size());
    body = QByteArray();
    if (parsed) {
        // The capacity hint is the body size plus a quarter plus 64: a body of 1000 bytes reserves
        // 1314. A body that does not parse leaves FJSONText empty, so Response then reports 510
        // and JSONResp returns nullptr.
        FJSONText = jsonutil::WriteIndentedUtf8(*parsed, 2, bodySize + bodySize / 4 + 64);
        FParsed = std::make_shared<const json::value>(std::move(*parsed));
    }
    if (FOnAsyncCompl)
        FOnAsyncCompl();
}

const json::value* TSimpleRestClient::Parsed() const { return FParsed.get(); }

const json::object* TSimpleRestClient::JSONResp() const
{
    // No reply text gives nullptr; text whose top level is not an object raises.
    if (FJSONText.isEmpty())
        return nullptr;
    const json::value* v = Parsed();
    if (!v || !v->is_object())
        throw EFolianneError(QStringLiteral("The reply is not a JSON object"));
    return &v->get_object();
}

TIIIFJSONRestResponse& TSimpleRestClient::Response()
{
    if (FJSONText.isEmpty()) {
        ResetResponse();
        FJSONRESTResponse->SetError(510, QString::fromUtf8(BadFormatMessage));
        return *FJSONRESTResponse;
    }
    // JSONResp can raise here when the reply is not an object.
    if (auto reply = JSONResp())
        FJSONRESTResponse->TakeReply(*reply);
    return *FJSONRESTResponse;
}

QString TSimpleRestClient::TextMember(std::string_view key) const
{
    const json::value* v = Parsed();
    if (!v || !v->is_object())
        return QString();
    // A member that ReadText cannot read as text reads as empty instead of raising.
    try {
        return jsonutil::ReadText(v->get_object(), key);
    } catch (const std::exception&) {
        return QString();
    }
}

std::optional<json::array> TSimpleRestClient::ArrayMember(std::string_view key) const
{
    const json::value* v = Parsed();
    if (!v || !v->is_object())
        return std::nullopt;
    const json::value* m = jsonutil::Find(v->get_object(), key);
    // A missing member reads as an empty array; a member of another type, or no parsed reply,
    // reads as nothing.
    if (!m)
        return json::array();
    if (!m->is_array())
        return std::nullopt;
    return m->get_array();
}

std::optional<json::array> TSimpleRestClient::iiif_description() const
{
    const json::value* v = Parsed();
    if (!v || !v->is_object())
        return std::nullopt;
    const json::value* d = jsonutil::Find(v->get_object(), "description");
    if (!d)
        return std::nullopt;
    // A blank string description reads as nothing; any other string comes back wrapped in a
    // one-element array.
    if (d->is_string()) {
        if (jsonutil::ToQ(d->get_string()).trimmed().isEmpty())
            return std::nullopt;
        return json::array{*d};
    }
    if (d->is_array())
        return d->get_array();
    return std::nullopt;
}

std::optional<json::array> TSimpleRestClient::iiif_metadata() const
{
    // Unlike the other readers, this one raises when there is no reply.
    if (FJSONText.isEmpty())
        throw EFolianneError(QStringLiteral("No reply to read metadata from"));
    const json::value* v = Parsed();
    if (!v || !v->is_object())
        throw EFolianneError(QStringLiteral("The reply is not a JSON object"));
    const json::value* m = jsonutil::Find(v->get_object(), "metadata");
    if (!m)
        return std::nullopt;
    if (m->is_string())
        return json::array{*m};
    if (m->is_array())
        return m->get_array();
    return std::nullopt;
}

const json::array& TSimpleRestClient::iiif_canvases()
{
    // Only a non-empty array is served from the cache, so a manifest whose canvases are empty is
    // searched again on each call.
    if (FIiifCanvases && !FIiifCanvases->empty())
        return *FIiifCanvases;
    FIiifCanvases = nullptr;
    FCanvasesOwner.reset();
    const json::value* v = Parsed();
    if (v && v->is_object()) {
        const json::value* sequences = jsonutil::Find(v->get_object(), "sequences");
        if (sequences && sequences->is_array() && !sequences->get_array().empty()) {
            const json::value& first = sequences->get_array().front();
            if (first.is_object()) {
                const json::value* canvases = jsonutil::Find(first.get_object(), "canvases");
                if (canvases && canvases->is_array()) {
                    // Sharing FParsed keeps the tree alive after the next Execute resets FParsed,
                    // so the cached pointer stays valid.
                    FCanvasesOwner = FParsed;
                    FIiifCanvases = &canvases->get_array();
                    return *FIiifCanvases;
                }
            }
        }
    }
    // When nothing is found, the member empty array is returned; that reference is valid for the
    // client's lifetime.
    return FEmptyCanvases;
}
