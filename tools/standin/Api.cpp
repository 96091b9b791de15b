/*
 * Answers one form-encoded API call: it checks the media type and the form, maps the "request"
 * field to an operation, and runs that operation against the store. Each call that needs a user
 * looks up the named user and checks the password again. collectionSet checks the check number,
 * the update mode and the document before it asks the store to save. Every failure sends a result
 * of the kind the operation expects. Any std::exception thrown while an operation runs becomes
 * kInternalError with HTTP status 500.
 */
#include "Api.h"

#include "FormData.h"
#include "PasswordHash.h"
#include "Store.h"

#include <boost/json.hpp>

#include <charconv>
#include <cstdint>
#include <optional>

namespace standin {

namespace json = boost::json;

namespace {

// Upper bound on the number of posts contentGet asks the store for, whatever "limit" says.
constexpr int kMaxPosts = 100;

enum class TOperation { Unknown, UserAuthenticate, CollectionGet, CollectionSet, ContentGet };

// Exact, case-sensitive match; any other name, including an empty one, is Unknown.
TOperation OperationOf(std::string_view name)
{
    if (name == "userAuthenticate")
        return TOperation::UserAuthenticate;
    if (name == "collectionGet")
        return TOperation::CollectionGet;
    if (name == "collectionSet")
        return TOperation::CollectionSet;
    if (name == "contentGet")
        return TOperation::ContentGet;
    return TOperation::Unknown;
}

// "result" when there is nothing to give: still of the kind the reader expects.
json::value EmptyResult(TOperation op)
{
    switch (op) {
    case TOperation::UserAuthenticate:
    case TOperation::CollectionGet:
    case TOperation::CollectionSet:
        return json::object();
    case TOperation::ContentGet:
        return json::array();
    case TOperation::Unknown:
        break;
    }
    // Only Unknown reaches here, so "result" is JSON null when the operation is not recognised.
    return nullptr;
}

// Passes the same pointer and length through to Boost.JSON's view type, so the text is copied only
// when a JSON value is built from it.
json::string_view Sv(std::string_view s)
{
    return json::string_view(s.data(), s.size());
}

std::string Reply(int code, std::string_view msg, json::value result)
{
    json::object error;
    error["code"] = code;
    error["msg"] = Sv(msg);
    json::object reply;
    reply["error"] = std::move(error);
    reply["result"] = std::move(result);
    return json::serialize(reply);
}

// A 32-bit integer written as decimal digits with an optional leading minus sign.
std::optional<std::int32_t> ParseInt32(std::string_view text)
{
    // from_chars accepts a leading '-' but not '+', and empty text would fail anyway; rejecting
    // them here keeps the rule in one place. "12x" fails because ptr stops before the end, and
    // "3000000000" fails with result_out_of_range.
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    std::int32_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The collection document must stay readable by the reader: a JSON object
// whose "manifests", when present, is an array.
bool IsCollectionDocument(std::string_view text)
{
    json::error_code ec;
    // The error_code overload reports malformed text through ec instead of throwing, so a bad
    // document yields false rather than an internal error.
    const json::value v = json::parse(Sv(text), ec);
    if (ec || !v.is_object())
        return false;
    const json::value* manifests = v.get_object().if_contains("manifests");
    return manifests == nullptr || manifests->is_array();
}

json::object CollectionResult(const TCollectionRecord& c)
{
    json::object result;
    result["updateCheckNum"] = c.updateCheckNum;
    result["manifest"] = Sv(c.document);
    return result;
}

json::object UserResult(const TUserRecord& user)
{
    json::object role;
    role["code"] = "authenticated";
    role["nname"] = "Authenticated user";
    json::object result;
    result["userId"] = std::to_string(user.id);
    // The login name stands in when there is no display name.
    result["userName"] = Sv(user.displayName.empty() ? user.login : user.displayName);
    result["userEmail"] = Sv(user.email);
    result["userRoles"] = json::array{std::move(role)};
    return result;
}

json::object PostJson(const TNewsPost& post)
{
    json::object o;
    o["nid"] = post.id;
    o["language"] = Sv(post.language);
    o["date"] = Sv(post.date);
    o["title"] = Sv(post.title);
    o["summary"] = Sv(post.summary);
    o["url"] = Sv(post.url);
    return o;
}

const char* const kMsgOk = "OK";
const char* const kMsgBadCredentials = "Invalid user name or password.";

} // namespace

TApiReply TApi::Handle(std::string_view contentType, std::string_view body) const
{
    TApiReply reply;
    // Sets the numeric code and the body, then returns a copy of reply; httpStatus stays at
    // whatever it already holds, 200 unless the catch block set 500.
    const auto fail = [&reply](TOperation op, int code, std::string_view msg) {
        reply.code = code;
        reply.body = Reply(code, msg, EmptyResult(op));
        return reply;
    };

    if (!IsFormMediaType(contentType))
        return fail(TOperation::Unknown, kBadRequest,
                    "Malformed request: the body must be an application/x-www-form-urlencoded form.");
    const std::optional<TFormData> form = TFormData::Parse(body);
    if (!form)
        return fail(TOperation::Unknown, kBadRequest,
                    "Malformed request: broken percent escape or repeated field in the form.");
    if (!form->Has("request"))
        return fail(TOperation::Unknown, kUnknownRequest, "Missing field \"request\".");
    const TOperation op = OperationOf(form->Value("request"));
    if (op == TOperation::Unknown)
        return fail(op, kUnknownRequest, "Unknown request.");
    // Set only once the operation is known, so replies that fail earlier log an empty operation.
    reply.operation = form->Value("request");

    // The user named by the call, when the password matches.
    const auto authenticate = [&]() -> std::optional<TUserRecord> {
        const std::string& password = form->Value("password");
        std::optional<TUserRecord> user = store_.FindUser(form->Value("userName"));
        // An unknown name and a wrong password both give nullopt, so callers answer both with the
        // same kBadCredentials message.
        if (!user) {
            SpendVerificationTime(password);
            return std::nullopt;
        }
        if (!VerifyPassword(password, user->passwordHash))
            return std::nullopt;
        return user;
    };

    try {
        switch (op) {
        case TOperation::UserAuthenticate: {
            const auto user = authenticate();
            if (!user)
                return fail(op, kBadCredentials, kMsgBadCredentials);
            reply.body = Reply(kOk, kMsgOk, UserResult(*user));
            return reply;
        }
        case TOperation::CollectionGet: {
            const auto user = authenticate();
            if (!user)
                return fail(op, kBadCredentials, kMsgBadCredentials);
            reply.body = Reply(kOk, kMsgOk, CollectionResult(store_.Collection(user->id)));
            return reply;
        }
        case TOperation::CollectionSet: {
            // The number is checked before the password, so a malformed "updateCheckNum" is
            // reported as kBadRequest even when the credentials are wrong.
            const std::optional<std::int32_t> sent = ParseInt32(form->Value("updateCheckNum"));
            if (!sent)
                return fail(op, kBadRequest, "Malformed request: \"updateCheckNum\" must be a decimal integer.");
            const auto user = authenticate();
            if (!user)
                return fail(op, kBadCredentials, kMsgBadCredentials);
            if (form->Value("updateMode") != "updateCheck")
                return fail(op, kBadUpdateMode, "Unsupported update mode; only \"updateCheck\" is accepted.");
            const std::string& document = form->Value("manifest");
            if (!IsCollectionDocument(document))
                return fail(op, kBadDocument,
                            "The collection document must be a JSON object whose \"manifests\" is an array.");
            // The store decides whether the sent number fits; in both outcomes `stored` is the
            // record the reply returns.
            const TSaveOutcome outcome = store_.SaveCollection(user->id, *sent, document);
            // A conflict is sent with HTTP 200 and the stored collection, so the client learns the
            // current number without another call.
            if (!outcome.saved) {
                reply.code = kUpdateConflict;
                reply.body = Reply(kUpdateConflict,
                                   "Update check failed: the collection was changed elsewhere; its update check "
                                   "number is now "
                                       + std::to_string(outcome.stored.updateCheckNum)
                                       + ". Load it again before saving.",
                                   CollectionResult(outcome.stored));
                return reply;
            }
            reply.body = Reply(kOk, kMsgOk, CollectionResult(outcome.stored));
            return reply;
        }
        case TOperation::ContentGet: {
            const std::optional<std::int32_t> limit = ParseInt32(form->Value("limit"));
            if (!limit)
                return fail(op, kBadRequest, "Malformed request: \"limit\" must be a decimal integer.");
            json::array posts;
            // Clamps the limit to 0..kMaxPosts: -5 becomes 0, 250 becomes 100, and 7 stays 7.
            const int count = *limit < 0 ? 0 : (*limit > kMaxPosts ? kMaxPosts : *limit);
            for (const TNewsPost& post : store_.Posts(form->Value("contentType"), form->Value("lang"), count))
                posts.push_back(PostJson(post));
            reply.body = Reply(kOk, kMsgOk, std::move(posts));
            return reply;
        }
        case TOperation::Unknown:
            break;
        }
    } catch (const std::exception&) { // storage or random-source failure
        // Set before calling fail, which keeps httpStatus, so this reply alone carries status 500.
        reply.httpStatus = 500;
        return fail(op, kInternalError, "Internal service error.");
    }
    return fail(op, kUnknownRequest, "Unknown request.");
}

} // namespace standin
