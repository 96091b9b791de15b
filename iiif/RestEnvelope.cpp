/*
 * Sets the headers the program sends as a REST client, and recognises an error envelope in a
 * parsed reply: a "response" object holding an "error" object whose "code" is a positive decimal
 * integer. The pointer overload does the work; the optional overload passes null for an empty
 * reply, which gives false.
 */
#include "iiif/RestEnvelope.h"

#include <QNetworkRequest>
#include <QString>

namespace restclient {

void SetClientHeaders(QNetworkRequest& request)
{
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromUtf8(UserAgent));
    request.setRawHeader("Accept", "application/ld+json, application/json;q=0.9, text/plain;q=0.8, */*;q=0.5");
}

} // namespace restclient

bool CheckResponseError(const json::object* reply, QString* message)
{
    // Reads reply.response.error.<leaf> as text; a missing step, a step that is not an object, or
    // a conversion that throws gives an empty string.
    auto pathText = [reply](std::string_view leaf) -> QString {
        if (!reply)
            return QString();
        const json::value* response = jsonutil::Find(*reply, "response");
        if (!response || !response->is_object())
            return QString();
        const json::value* error = jsonutil::Find(response->get_object(), "error");
        if (!error || !error->is_object())
            return QString();
        const json::value* v = jsonutil::Find(error->get_object(), leaf);
        if (!v)
            return QString();
        try {
            return jsonutil::ValueAsText(*v);
        } catch (const std::exception&) {
            return QString();
        }
    };
    const QString codeText = pathText("code").trimmed();
    int code = -1;
    if (!codeText.isEmpty()) {
        bool ok = false;
        code = codeText.toInt(&ok);
        if (!ok)
            code = -1; // a code that is not a decimal integer is not an error code
    }
    // A code of "0", a negative code or a missing code is not an error, and message is left
    // unchanged.
    if (code > 0) {
        if (message)
            *message = pathText("msg");
        return true;
    }
    return false;
}

bool CheckResponseError(const std::optional<json::object>& reply, QString* message)
{
    return CheckResponseError(reply ? &*reply : nullptr, message);
}
