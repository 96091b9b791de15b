#pragma once
// Manifest validator: checks a manifest against the few IIIF Presentation API 2
// rules the reader relies on (context, manifest type, a first sequence with
// canvases, a label and a size on every canvas) and reports what it found as a
// list of messages for the validator pane.
//
// Structural problems are fatal and make the manifest unopenable; problems of
// single canvases are warnings only.
#include <QByteArray>
#include <QList>
#include <QString>
#include <boost/json/value.hpp>
#include <optional>
#include <string_view>

enum TmsgType { msgInfo, msgWarning, msgError, msgFatalError };

struct TValidatorErrorMsg {
    TmsgType msgType = msgInfo;
    qint32 msgCode = 0; // one number per kind of check; never shown
    QString msgText;
};

// Empties `messages`, runs every check and appends one message per finding.
// True when no check failed. Text that is not a JSON object gives the single
// message "Invalid JSON!" and false. Raises EFolianneError when the first
// element of "sequences" is not an object; the messages gathered until then
// stay in the list.
//
// The byte overloads take the manifest as downloaded (UTF-8; ill-formed
// sequences are read as U+FFFD) and avoid converting it to UTF-16 first.
bool ValidateManifest(std::string_view bytes, QList<TValidatorErrorMsg>& messages);
bool ValidateManifest(const QByteArray& bytes, QList<TValidatorErrorMsg>& messages);
// The same, also giving the number of canvases of the first sequence (0 when
// there is none), from the one parse.
bool ValidateManifest(std::string_view bytes, QList<TValidatorErrorMsg>& messages, int* canvasCount);
// The same, handing over the parsed text (empty when it is not a JSON object),
// so that a caller holding the same bytes need not parse them again.
bool ValidateManifest(std::string_view bytes, QList<TValidatorErrorMsg>& messages, int* canvasCount,
                      std::optional<boost::json::value>* parsed);
bool ValidateManifest(const QByteArray& bytes, QList<TValidatorErrorMsg>& messages, int* canvasCount);
bool ValidateManifest(const char* bytes, QList<TValidatorErrorMsg>& messages);
bool ValidateManifest(const QString& text, QList<TValidatorErrorMsg>& messages);

// The message as the validator pane shows it: "INFO:  ", "WARNING:  ",
// "ERROR:  " or "FATAL ERROR:  " followed by the text.
QString MessageLine(const TValidatorErrorMsg& message);
