#pragma once
// Manifest validator: checks a manifest against the few IIIF Presentation API 2
// rules the reader relies on (context, manifest type, a first sequence with
// canvases, a label and a size on every canvas) and reports what it found as a
// list of messages for the validator pane.
//
// Structural problems are fatal and make the manifest unopenable; problems of
// single canvases are warnings only.
#include "iiif/ValidatorMessages.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <initializer_list>
#include <optional>
#include <string_view>

// Empties `messages`, runs every check and appends one message per finding.
// True when no check failed. Text that is not a JSON object gives the single
// message "Invalid JSON!" and false. Raises EFolianneError when the first
// element of "sequences" is not an object; the messages gathered until then
// stay in the list. A first sequence of more than documentlimits::MaxCanvases
// canvases is fatal, found before any canvas is read. Texts that the reader
// cuts (documentlimits::MaxTextLength) get a warning each.
//
// canvasCount: the number of canvases of the first sequence (0 when there is
// none). parsed: the parsed text (empty when it is not a JSON object), so
// that a caller holding the same bytes need not parse them again.
//
// The byte overloads take the manifest as downloaded (UTF-8; ill-formed
// sequences are read as U+FFFD) and avoid converting it to UTF-16 first.
bool ValidateManifest(std::string_view bytes, TValidatorMessages& messages, int* canvasCount = nullptr,
                      std::optional<boost::json::value>* parsed = nullptr);
bool ValidateManifest(const QByteArray& bytes, TValidatorMessages& messages, int* canvasCount = nullptr);

// The same, each message with its own text.
bool ValidateManifest(std::string_view bytes, QList<TValidatorErrorMsg>& messages);
bool ValidateManifest(const QByteArray& bytes, QList<TValidatorErrorMsg>& messages);
bool ValidateManifest(std::string_view bytes, QList<TValidatorErrorMsg>& messages, int* canvasCount);
bool ValidateManifest(std::string_view bytes, QList<TValidatorErrorMsg>& messages, int* canvasCount,
                      std::optional<boost::json::value>* parsed);
bool ValidateManifest(const QByteArray& bytes, QList<TValidatorErrorMsg>& messages, int* canvasCount);
bool ValidateManifest(const char* bytes, QList<TValidatorErrorMsg>& messages);
bool ValidateManifest(const QString& text, QList<TValidatorErrorMsg>& messages);

// A warning for each of the manifest's members among `members` (and for the
// label and value of each "metadata" entry) that holds a text longer than
// documentlimits::MaxTextLength: "The <member> of the manifest is longer than
// 65,536 characters; it is cut." ("The value of metadata entry N ...").
void CheckLongTexts(const boost::json::object& manifest, std::initializer_list<std::string_view> members,
                    TValidatorMessages& messages);
// The warning for a canvas whose row is written without a picture, and why.
TValidatorErrorMsg MissingPictureWarning(int canvas, const QString& reason);
// The warning for a canvas label that is cut.
void AddLongCanvasLabel(TValidatorMessages& messages, size_t canvas);
