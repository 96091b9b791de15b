#pragma once
// The service API: one POST endpoint whose form field "request" names the
// operation. Every reply is a JSON object {"error":{"code":N,"msg":"..."},
// "result":...}; code 0 is success. "result" always has the kind the reader
// expects for the operation (an object for userAuthenticate, collectionGet and
// collectionSet, an array for contentGet), empty when there is nothing to give.
//
// Users are identified in every call by "userName" and "password": the service
// keeps no sign-in state, so each collection call checks the password again and
// only ever touches the collection of the user it names.
#include <string>
#include <string_view>

namespace standin {

class TStore;

inline constexpr std::string_view kApiPath = "/apis/iiif/index.php";

// Codes sent in "error"."code".
enum EApiCode : int {
    kOk = 0,
    kBadRequest = 1,        // body is not a URL-encoded form, or a field is malformed
    kUnknownRequest = 2,    // "request" is missing or names no operation
    kBadCredentials = 3,    // unknown user name or wrong password
    kUpdateConflict = 4,    // "updateCheckNum" is not the stored number + 1
    kBadUpdateMode = 5,     // "updateMode" is not "updateCheck"
    kBadDocument = 6,       // "manifest" is not a JSON object
    kInternalError = 9,     // storage failure (sent with HTTP status 500)
};

struct TApiReply {
    int httpStatus = 200;
    std::string body;      // the JSON text
    std::string operation; // for the request log; empty when not recognised
    int code = kOk;
};

class TApi {
public:
    explicit TApi(TStore& store) : store_(store) {}
    TApiReply Handle(std::string_view contentType, std::string_view body) const;

private:
    TStore& store_;
};

} // namespace standin
