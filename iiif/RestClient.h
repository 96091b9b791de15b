#pragma once
// A small REST client for one IIIF JSON resource (in practice a manifest).
//
// The reply is kept as indented JSON text with typed readers for the top-level
// IIIF properties. A transport failure never raises: the client stores a
// synthetic error reply instead, so CheckResponseError decides for every reply
// whether the fetch failed.
//
// A synchronous Execute waits on a local event loop: the client belongs to
// the folianne_blocking library (the command-line tool, tests, benchmarks).
// The reader's own requests share its headers and error envelope
// (iiif/RestEnvelope.h).
#include "iiif/JsonUtils.h"
#include "iiif/RestEnvelope.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QNetworkRequest;

class TTransfer;

// Base of typed result objects: reads the reply's "result" member.
class TRestResponseResult {
public:
    virtual ~TRestResponseResult() = default;
    // Fills FJsonObject, FJsonArray or FString from FResp's "result" member.
    virtual void ReadResult();

    const json::object* FResp = nullptr; // the reply (not owned)
    json::object FJsonObject;
    json::array FJsonArray;
    QString FString;
};

struct TParam {
    QString key;
    QStringList values;
};

// A parsed reply.
class TIIIFJSONRestResponse {
public:
    virtual ~TIIIFJSONRestResponse() = default;
    // Forgets the result object, the parameters, the request text and the error.
    virtual void clear();

    // Takes a parsed reply: keeps it, clears, and lets the result object read it.
    void TakeReply(const json::object& reply);

    const json::object& JSONResponse() const { return FJSONResp; }
    // The result object is the caller's; it is never released here.
    void SetResultClass(TRestResponseResult* result) { FResultClass = result; }
    TRestResponseResult* Result() const { return FResult; }
    const QString& Request() const { return FRequest; }
    int ParamCount() const { return int(FParams.size()); }
    const TParam& Params(int index) const { return FParams.at(index); }
    int ErrorCode() const { return FErrorCode; }
    const QString& ErrorMessage() const { return FErrorMessage; }
    void SetError(int code, const QString& message)
    {
        FErrorCode = code;
        FErrorMessage = message;
    }

private:
    json::object FJSONResp;
    TRestResponseResult* FResultClass = nullptr;
    QString FRequest;
    QList<TParam> FParams;
    int FErrorCode = 0;
    QString FErrorMessage;
    TRestResponseResult* FResult = nullptr;
};

enum class TRESTRequestMethod { rmGET, rmPOST };

class TSimpleRestClient : public QObject {
    Q_OBJECT
public:
    using TAsyncComplEvent = std::function<void()>;

    static const char* const UserAgent; // "Tarn Simple REST Client / v.1.0"
    static const char* const ConnectionFailedMessage; // "Nelze navázat spojení se serverem"
    static const char* const BadFormatMessage; // "Chybný formát odezvy serveru na request"

    TSimpleRestClient();
    explicit TSimpleRestClient(const QString& ABaseURL);
    explicit TSimpleRestClient(QObject* AOwner);
    ~TSimpleRestClient() override;

    // Request set-up.
    QString BaseURL() const { return FBaseURL; }
    void SetBaseURL(const QString& url) { FBaseURL = url; }
    QString Resource() const { return FResource; }
    virtual void SetResource(const QString& resource) { FResource = resource; }
    TRESTRequestMethod Method() const { return FMethod; }
    void SetMethod(TRESTRequestMethod method) { FMethod = method; }
    bool Async() const { return FAsync; }
    void SetAsync(bool async) { FAsync = async; }
    void SetOnAsyncCompl(TAsyncComplEvent handler) { FOnAsyncCompl = std::move(handler); }
    QString ResponseFormat() const { return FResponseFormat; }
    void SetResponseFormat(const QString& format) { FResponseFormat = format; }
    bool ResponseIndent() const { return FResponseIndent; }
    void SetResponseIndent(bool indent) { FResponseIndent = indent; }

    // Adds a request parameter (query string for GET, form field for POST).
    virtual void addParameter(const QString& name, const QString& value, bool convert);
    virtual void addParameter(const QString& name, const QString& value);
    void clearParams() { FParams.clear(); }

    // Runs the request, synchronously unless Async is set. Returns the JSON
    // text as UTF-8 (empty at once when asynchronous). Never raises.
    virtual QByteArray Execute();

    // The last reply as JSON text; empty before the first reply.
    QString JSONText() const { return QString::fromUtf8(FJSONText); }
    // The same as UTF-8 bytes (shared, not copied).
    const QByteArray& JSONTextUtf8() const { return FJSONText; }
    // The last reply parsed, or nothing (nullptr) when there is no reply text.
    // Points into the client: valid until the next Execute.
    virtual const json::object* JSONResp() const;
    // The parsed reply as response object; code 510 when there is no reply text.
    TIIIFJSONRestResponse& Response();

    // Readers of the top-level IIIF properties (each reads the current reply).
    QString at_context() const { return TextMember("@context"); }
    QString at_type() const { return TextMember("@type"); }
    QString at_id() const { return TextMember("@id"); }
    QString licence() const { return TextMember("license"); }
    QString iiif_label() const { return TextMember("label"); }
    QString iiif_viewingHint() const { return TextMember("viewingHint"); }
    QString iiif_attribution() const { return TextMember("attribution"); }
    std::optional<json::array> iiif_description() const;
    std::optional<json::array> iiif_metadata() const; // raises when there is no reply text
    std::optional<json::array> iiif_collections() const { return ArrayMember("collections"); }
    std::optional<json::array> iiif_manifests() const { return ArrayMember("manifests"); }
    std::optional<json::array> iiif_sequences() const { return ArrayMember("sequences"); }
    // The canvases of the first sequence, cached once found (never nothing).
    const json::array& iiif_canvases();

    // Why the last exchange failed at transport level (a body over its cap, a
    // deadline, a cancel, ...); empty after a reply.
    const QString& LastFailure() const { return FLastFailure; }

    // The synthetic reply stored when the request cannot be made.
    static QByteArray SyntheticErrorReply(const QString& resource);
    // The client's own request headers (user agent, accepted types).
    static void SetClientHeaders(QNetworkRequest& request);

protected:
    virtual void InitDefaults();
    virtual QByteArray ExecuteRequest(bool async);
    virtual void ResetResponse();
    // Takes the body (released once parsed: manifests can be large).
    virtual void ReadResponse(QByteArray body);

private:
    std::unique_ptr<TTransfer> StartRequest();
    void Finish(TTransfer& transfer);
    void StoreFailure();
    const json::value* Parsed() const;
    QString TextMember(std::string_view key) const;
    std::optional<json::array> ArrayMember(std::string_view key) const;

    QByteArray FJSONText;
    std::shared_ptr<const json::value> FParsed; // FJSONText parsed, when not empty
    bool FAsync = false;
    TAsyncComplEvent FOnAsyncCompl;
    QString FResponseFormat;
    bool FResponseIndent = false;
    // The canvases cache keeps the document it points into alive.
    std::shared_ptr<const json::value> FCanvasesOwner;
    const json::array* FIiifCanvases = nullptr;
    json::array FEmptyCanvases;

    QString FBaseURL;
    QString FResource;
    TRESTRequestMethod FMethod = TRESTRequestMethod::rmGET;
    QList<QPair<QString, QString>> FParams;
    std::unique_ptr<TTransfer> FPending;
    QString FLastFailure;
    std::unique_ptr<TIIIFJSONRestResponse> FJSONRESTResponse;
};
