#pragma once
// What the reader's document downloads share with the synchronous
// TSimpleRestClient (iiif/RestClient.h) of the command-line tool and tests:
// how the program introduces itself when it asks for a document as a REST
// client (user agent, accepted types), and the error envelope of a reply (its
// check, and the text of a connection that could not be made).
#include "iiif/JsonUtils.h"

#include <QString>
#include <optional>

class QNetworkRequest;

namespace restclient {

inline constexpr char UserAgent[] = "Tarn Simple REST Client / v.1.0";
inline constexpr char ConnectionFailedMessage[] = "Nelze navázat spojení se serverem";
inline constexpr char BadFormatMessage[] = "Chybný formát odezvy serveru na request";

// Sets the client's own request headers.
void SetClientHeaders(QNetworkRequest& request);

} // namespace restclient

// True when the reply is an error envelope with a positive code; message (when
// given) then receives the envelope's message, for the caller to show.
bool CheckResponseError(const json::object* reply, QString* message = nullptr);
bool CheckResponseError(const std::optional<json::object>& reply, QString* message = nullptr);
