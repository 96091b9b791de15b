#pragma once
// Presentation API 3 manifests: the check the validator pane shows, the
// picture rows of the gallery, and the texts of the document panes, read from
// the parsed manifest. Nothing here goes to the network: a version 3 image
// service names its own version, so no information document is needed to
// build a row.
//
// Texts are language maps ({"en": ["a", "b"], "none": ["c"]}), read for the
// wanted languages the caller passes (PreferredLanguages() unless given); a
// plain string where a map is expected (seen in files half converted from
// version 2) is read as it is. Every function takes any JSON object and never raises.
#include "iiif/DocumentInfo.h"
#include "iiif/PictureTable.h"
#include "iiif/Validator.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <vector>

// True when "@context" (a string, or an array of strings and objects) names
// http://iiif.io/api/presentation/3/context.json (the https form too).
bool IsPresentation3(const boost::json::object& root);

// Empties `messages` and checks the manifest: the version 3 context, "type"
// "Manifest", an "id", a non-empty "label", a non-empty "items" of canvases;
// per canvas its type, id, a positive integer width and height and a painting
// annotation showing an image (or a choice of images). Problems of the whole
// manifest are fatal (the label an error); problems of single canvases are
// warnings, a canvas that paints sound, video or text among them. True when
// no error or fatal error was reported. A collection gets the fatal type
// message and no canvas check. *canvasCount: the number of entries of "items"
// (0 when it is not an array, and for a collection). More than
// documentlimits::MaxCanvases entries are fatal, found before any canvas is
// read; texts the reader cuts get a warning each (see ValidateManifest).
bool ValidatePresentation3(const boost::json::object& manifest, TValidatorMessages& messages,
                           int* canvasCount = nullptr);
// The same, each message with its own text.
bool ValidatePresentation3(const boost::json::object& manifest, QList<TValidatorErrorMsg>& messages,
                           int* canvasCount = nullptr);

// A language map as text for the wanted languages: the values of the first
// wanted language present (matching on the language part, see LanguagePart),
// else those of "none", else of "@none", else of the first language of the
// map; several values joined with "; ". Languages whose values hold no string
// are passed over. A plain string is taken as it is; an array is read as a
// version 2 language value (ChooseLanguageText); anything else reads empty.
QString LanguageMapText(const boost::json::value& map, const QStringList& wanted = PreferredLanguages());

// The picture rows, one per entry of "items", in canvas order; ID is the
// canvas index, so the pages keep the manifest's numbers. None for a
// collection or more than documentlimits::MaxCanvases canvases. The image is the body of the first
// annotation of the canvas's first annotation page (the first item of a
// Choice; the "source" of a SpecificResource). With an Image API 1, 2 or 3
// service the row points to the service's image (DumbImg false,
// ImageApiVersion 1, 2 or 3; asked for "native.jpg" of version 1): the whole of it, or the region a SpecificResource's
// selector names (an xywh fragment or an ImageApiSelector's region); without
// one to the body's own address (DumbImg true, ImageApiVersion 0), shown whole.
// The canvas "thumbnail", when it has an address, is the row's thumbnail. A
// canvas that shows no image is a row without addresses whose Missing says
// why: SoundOrVideoPageText() for sound or video, else NoPictureText().
std::vector<TPictureRow> Presentation3Pictures(const boost::json::object& manifest,
                                              const QStringList& wanted = PreferredLanguages());
// "No picture on this page"
QString NoPictureText();
// Why a page that paints sound or video shows no picture.
QString SoundOrVideoPageText();
// For a manifest whose canvases paint sound or video and no image: "This
// document holds sound or video (N items), which this reader does not play."
// (N the canvases that do), followed by " Duration: M:SS." (or H:MM:SS) when
// those canvases give a "duration". Empty for any other manifest.
QString Presentation3SoundAndVideoNote(const boost::json::object& manifest);

// The Image API version and address (without a trailing "/") of the first
// image service among a resource's "service" entries (an array or a single
// object); version 0 and an empty address when there is none.
struct TImageServiceRef {
    int version = 0;
    QString id;
};
TImageServiceRef FindImageService(const boost::json::object& resource);

// The record of the personal collection: "id", "label", "rights", and the
// summary as the only description (no description when there is none).
CurrentDocumentInfo Presentation3Info(const boost::json::object& manifest,
                                      const QStringList& wanted = PreferredLanguages());

// Lines of the basic information pane, caption then text, for each non-blank
// one of: rights ("License: "), label ("Label: "), summary ("Description: "),
// the requiredStatement's value ("Attribution: "), the providers' labels
// ("Provider: ", joined with "; ") and navDate ("Date: "). Replaces the lines.
void Presentation3BasicInfoLines(const boost::json::object& manifest, QStringList* lines,
                                 const QStringList& wanted = PreferredLanguages());
// Lines of the metadata pane: "URL: " and the id, the requiredStatement as
// "<its label>: <its value>" (caption "Attribution" when it has no label),
// "Description: <summary>", then every metadata entry as "<label>: " and
// "<value> ". Blank texts are left out. Replaces the lines. Markup is kept:
// the pane removes it, as it does for version 2 manifests.
void Presentation3MetadataLines(const boost::json::object& manifest, QStringList* lines,
                                const QStringList& wanted = PreferredLanguages());

// The languages the manifest's label, summary, metadata, requiredStatement
// and the canvases' labels are given in: the keys of their language maps
// other than "none" and "@none", in order of first appearance; keys that
// differ only in case are listed once.
QStringList Presentation3Languages(const boost::json::object& manifest);
