#pragma once
// The canvas model: what the reader needs to show one canvas of an IIIF
// Presentation 2 manifest (label, size, thumbnail, annotation ids, the plain
// image URL, the image service and its default full-image request), and the
// profile of the service's image information document.
#include "iiif/LanguageValue.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <boost/json.hpp>
#include <functional>
#include <optional>

// The profile of an image information document (Image API 2 info.json).
class TProfileObject {
public:
    // Keeps a copy of the document and reads its "profile". Raises
    // EFolianneError when a "supports" list is not an array or one of its
    // entries cannot be read as text (the lists then hold what was read so far).
    void SetJson(boost::json::object document);
    const boost::json::object& Json() const { return FProfileJson; }

    // Kind of the "profile" member; nullopt when it is missing or null.
    std::optional<boost::json::kind> ProfileType() const { return FProfileType; }
    // The "profile" member when it is a string; empty otherwise.
    const QString& ProfileString() const { return FProfileString; }
    // Features listed under "supports": inside the profile's detail objects
    // (array form), or at the top level of the document (object form).
    const QStringList& Supports() const { return FSupports; }
    // Emptied by SetJson and not filled: no feature of the reader reads them.
    const QStringList& Qualities() const { return FQualities; }
    const QStringList& Formats() const { return FFormats; }
    bool ProfileExists() const { return FProfileExists; }
    // A "supports" list was found; in the array form the last detail object decides.
    bool SupportsExists() const { return FSupportsExists; }

private:
    bool ReadSupports(const boost::json::object& holder);

    QString FProfileString;
    std::optional<boost::json::kind> FProfileType;
    QStringList FSupports;
    QStringList FQualities;
    QStringList FFormats;
    bool FProfileExists = false;
    bool FSupportsExists = false;
    boost::json::object FProfileJson;
};

// Where a canvas is read more leniently than Presentation 2 asks, as real
// documents need; the validator gives a warning for each (CanvasLeniencyText).
enum TCanvasLeniency : unsigned {
    LenientServiceList = 1, // "service" is a list: the first Image API service in it is used
    LenientMotivation = 2,  // an image painted by an annotation of another type or motivation
    LenientThumbnail = 4,   // "thumbnail" is a string or a list: its first address is used
};
// The validator's text for one leniency, followed there by the canvas number.
QStringView CanvasLeniencyText(TCanvasLeniency leniency);
// The leniencies reading the canvas needs; 0 for a canvas that cannot be read.
unsigned CanvasLeniencies(const boost::json::object& canvas);

// Supplies the information document of an image service: true with the body
// when the service id answered with status 200, false on any other outcome.
using TInfoDocFetch = std::function<bool(const QString& serviceId, QByteArray& body)>;

// A canvas's label: a string, or the text of a language-tagged object or
// array chosen for the wanted languages ("-" for an object whose "@value" is
// an object or array). Any other form, and an array with nothing readable,
// reads as empty text. Cut as DisplayText (iiif/LanguageValue.h) cuts.
QString ReadCanvasLabel(const boost::json::object& canvas, const QStringList& wanted = PreferredLanguages());

class TCanvasObject {
public:
    // Derives every property from one canvas object of a manifest. The canvas
    // is not copied: it must outlive the reads of CanvasJson().
    //
    // A service that declares the Image API 2 context and has a non-blank id
    // wants its information document (WantsInfoDocument()); fetch supplies it
    // on the calling thread (DownloadInfoDocument of iiif/BlockingHttp.h
    // downloads it there, waiting). With an empty fetch, as the reader's fill
    // (iiif/CanvasFill.h) gives, the document is left for later: collect
    // ServiceId() of the canvases that want one, fetch them in any way, then
    // complete each canvas with ApplyInfoDocument(). An Image API 1.x
    // service wants none here: only the full view's tiles read its document.
    //
    // A "service" list gives the first entry that names an Image API (none:
    // no service). Raises EFolianneError on a width or height that is not an
    // integer, an empty "images" array or a first entry that is not an
    // object, a "resource", choice "default" or "service" that is neither an
    // object nor (the service) a list, an
    // annotation "@type", "motivation" or "@id" that is not text, and an
    // information document that cannot be fetched ("Fatal error reading <id>").
    // Fields derived before the error keep their values. The label is read
    // for the wanted languages.
    void SetCanvasJson(const boost::json::object& canvas, const TInfoDocFetch& fetch,
                       const QStringList& wanted = PreferredLanguages());
    void SetCanvasJson(boost::json::object&&, const TInfoDocFetch&, const QStringList& = {}) = delete; // would dangle

    // The outcome of fetching the information document from ServiceId(). Does
    // nothing unless WantsInfoDocument(). Not fetched: isDumbRepository()
    // becomes true and EFolianneError "Fatal error reading <id>" is raised.
    // Fetched but not a JSON object, or its profile unreadable: the service is
    // taken as unusable (isDumbRepository()), no error.
    void ApplyInfoDocument(bool fetched, const QByteArray& body);

    // The label in the wanted languages given to SetCanvasJson; several texts
    // in that language are joined with "; ".
    const QString& CanvasLabel() const { return FLabel; }
    // Entries of "images"; -1 when the canvas has no "images" array.
    int ImagesCount() const { return FImagesCount; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // The first annotation paints an image: an "oa:Annotation" with the
    // motivation "sc:painting", or one of another type or motivation whose
    // resource is an image (an image type or format, or an image service).
    bool isImage() const { return FIsImage; }
    // No usable image service: show DumbImageUrl().
    bool isDumbRepository() const { return FisDumbRepository; }
    // The resource is a choice without a default.
    bool DefaultResMissing() const { return FDefaultResMissing; }
    // The (default) resource has no "@id".
    bool ResDefIdMissing() const { return FResDefIdMissing; }
    // The resource's "@id": a plain image URL.
    const QString& DumbImageUrl() const { return FDumbImageUrl; }
    const QString& ProfileJsonUrl() const { return FProfileJsonUrl; }
    // The image annotation's "@id".
    const QString& ImageJsonUrl() const { return FImageJsonUrl; }
    // The image service's "@id", also the address of its information document.
    const QString& ServiceId() const { return FServiceIdJsonUrl; }
    bool WantsInfoDocument() const { return FWantsInfoDoc; }
    // The Image API version the service speaks: 3 when its context or type
    // says so, 1 when its context (or, without another one, its profile)
    // names Image API 1.0 or 1.1, else 2.
    int ServiceVersion() const { return FServiceVersion; }
    // The service's default full-image request: <id>/full/full/0/default.jpg
    // (version 3: <id>/full/max/0/default.jpg; version 1:
    // <id>/full/full/0/native.jpg).
    const QString& IIIFimageBaseUrl() const { return FIIIFimageDefaultUrl; }
    void SetIIIFimageBaseUrl(const QString& url) { FIIIFimageDefaultUrl = url; }
    const TProfileObject& ProfileJson() const { return FProfileJson; }
    TProfileObject& ProfileJson() { return FProfileJson; }
    bool ThumbnailExists() const { return FThumbnailExists; }
    const QString& ThumbnailUrl() const { return FThumbnailUrl; }
    // The information document arrived but is no JSON object: the service
    // cannot be used (ApplyInfoDocument); empty otherwise.
    const QString& InfoDocumentProblem() const { return FInfoDocProblem; }
    // TCanvasLeniency flags of what was read leniently.
    unsigned Leniencies() const { return FLeniencies; }
    // The canvas last assigned; an empty object before.
    const boost::json::object& CanvasJson() const;

private:
    QString FLabel;
    int FImagesCount = -1;
    int FWidth = -1;
    int FHeight = -1;
    bool FIsImage = false;
    bool FisDumbRepository = false;
    bool FDefaultResMissing = false;
    bool FResDefIdMissing = false;
    QString FDumbImageUrl;
    QString FProfileJsonUrl;
    QString FImageJsonUrl;
    QString FServiceIdJsonUrl;
    int FServiceVersion = 2;
    QString FIIIFimageDefaultUrl;
    TProfileObject FProfileJson;
    bool FThumbnailExists = false;
    QString FThumbnailUrl;
    const boost::json::object* FCanvasJson = nullptr;
    bool FWantsInfoDoc = false;
    QString FInfoDocProblem;
    unsigned FLeniencies = 0;
};
