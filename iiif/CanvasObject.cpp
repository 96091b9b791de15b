/*
 * Reads one canvas of a manifest into the values the gallery needs: label, size, thumbnail, the
 * painted image, its image service and that service's Image API version.
 * TCanvasObject::SetCanvasJson does the reading and decides whether the service's information
 * document is wanted. It then either fetches it through the given callback or leaves it to a later
 * ApplyInfoDocument call, which parses the body into a TProfileObject. The model keeps a pointer
 * to the canvas JSON, so that object must outlive it. The free helpers count a canvas's leniencies
 * and read its label for other callers.
 */
#include "iiif/CanvasObject.h"

#include "iiif/Errors.h"
#include "iiif/JsonUtils.h"
#include "iiif/LanguageValue.h"

#include <QLatin1String>

using namespace jsonutil;

// ---------------------------------------------------------------- TProfileObject

void TProfileObject::SetJson(json::object document)
{
    // Every derived member is reset before parsing, so a second call keeps nothing of the previous
    // document.
    FProfileJson = std::move(document);
    FSupports.clear();
    FQualities.clear();
    FFormats.clear();
    FSupportsExists = false;
    FProfileExists = false;
    FProfileString.clear();
    FProfileType.reset();

    // An absent or null profile leaves FProfileExists false and FProfileType empty.
    const json::value* profile = Find(FProfileJson, "profile");
    if (!profile || profile->is_null())
        return;
    FProfileExists = true;
    FProfileType = profile->kind();
    switch (profile->kind()) {
    case json::kind::string:
        FProfileString = ToQ(profile->get_string());
        break;
    // FSupports collects the features of every object in the list, but FSupportsExists is
    // overwritten per object, so the last object element decides it.
    case json::kind::array:
        // Image API 2: a compliance level URI, then objects of details.
        for (const json::value& element : profile->get_array())
            if (element.is_object())
                FSupportsExists = ReadSupports(element.get_object());
        break;
    case json::kind::object:
        // A profile given as one object: "supports" is read beside it, at the top level.
        FSupportsExists = ReadSupports(FProfileJson);
        break;
    default:
        break;
    }
}

// Appends to FSupports rather than replacing it; returns true whenever "supports" is present and
// not null, even if the list adds nothing.
bool TProfileObject::ReadSupports(const json::object& holder)
{
    const json::value* supports = Find(holder, "supports");
    if (!supports || supports->is_null())
        return false;
    for (const json::value& feature : ReadArray(holder, "supports"))
        FSupports.append(ValueAsText(feature));
    return true;
}

// ----------------------------------------------------------------- TCanvasObject

namespace {

// Scheme-less on purpose: SetCanvasJson requires it at an index above 0, so "http:" or "https:"
// must precede it.
const QLatin1String kImageApi2Context("//iiif.io/api/image/2");

// Image API 1 services name themselves by these, in their context or profile.
bool NamesImageApi1(const QString& text)
{
    return text.contains(QLatin1String("library.stanford.edu/iiif/image-api"))
        || text.contains(QLatin1String("iiif.io/api/image/1"));
}

QString TextOrEmpty(const json::object& o, std::string_view key)
{
    const json::value* v = Find(o, key);
    return v && v->is_string() ? ToQ(v->get_string()) : QString();
}

// An entry of a service list that names an Image API by its context, type or profile.
bool IsImageService(const json::object& service)
{
    const QString context = TextOrEmpty(service, "@context");
    const QString profile = TextOrEmpty(service, "profile");
    QString type = TextOrEmpty(service, "@type");
    if (type.isEmpty())
        type = TextOrEmpty(service, "type");
    return context.contains(QLatin1String("iiif.io/api/image")) || NamesImageApi1(context)
        || type.startsWith(QLatin1String("ImageService")) || type == QLatin1String("iiif:ImageService")
        || profile.contains(QLatin1String("iiif.io/api/image")) || NamesImageApi1(profile);
}

// The resource of an annotation that does not say it paints is still an
// image when its type or format says so, or it has an image service.
bool ResourceIsImage(const json::object& resource)
{
    QString type = TextOrEmpty(resource, "@type");
    if (type.isEmpty())
        type = TextOrEmpty(resource, "type");
    // Any "service" key, whatever its value, makes the resource an image.
    return type == QLatin1String("dctypes:Image") || type == QLatin1String("Image")
        || type == QLatin1String("oa:Choice") || TextOrEmpty(resource, "format").startsWith(QLatin1String("image/"))
        || Find(resource, "service") != nullptr;
}

// The first address of a thumbnail given as text, an object or a list of either.
QString ThumbnailAddress(const json::value& thumbnail)
{
    // A list contributes only its first element, recursively: ["a", "b"] gives "a", and [] gives
    // an empty address. In an object, "@id" wins over "id".
    if (thumbnail.is_string())
        return ToQ(thumbnail.get_string());
    if (const json::object* o = thumbnail.if_object()) {
        const QString id = TextOrEmpty(*o, "@id");
        return id.isEmpty() ? TextOrEmpty(*o, "id") : id;
    }
    if (const json::array* list = thumbnail.if_array(); list && !list->empty())
        return ThumbnailAddress(list->front());
    return {};
}

} // namespace

// A value outside the three leniencies gets an empty view.
QStringView CanvasLeniencyText(TCanvasLeniency leniency)
{
    switch (leniency) {
    case LenientServiceList:
        return u"The image service is given as a list; the first Image API service in it is used. Canvas number:  ";
    case LenientMotivation:
        return u"The image is painted by an annotation of another type or motivation than \u201Esc:painting\u201C; it is shown. Canvas number:  ";
    case LenientThumbnail:
        return u"The thumbnail is given as a string or a list; its first address is used. Canvas number:  ";
    }
    return {};
}

// The canvas is read without a fetcher or wanted languages. If reading throws, the result is 0,
// even for leniencies noted before the throw.
unsigned CanvasLeniencies(const json::object& canvas)
{
    TCanvasObject model;
    try {
        model.SetCanvasJson(canvas, {}, {});
    } catch (const std::exception&) {
        return 0;
    }
    return model.Leniencies();
}

// A label that is a number or boolean gives an empty text. A tagged label whose "@value" is itself
// structured gives "-" instead of a chosen language.
QString ReadCanvasLabel(const json::object& canvas, const QStringList& wanted)
{
    const json::value* label = Find(canvas, "label");
    if (!label)
        return {};
    if (label->is_string())
        return DisplayText(label->get_string());
    if (const json::object* tagged = label->if_object()) {
        const json::value* text = Find(*tagged, "@value");
        if (text && (text->is_object() || text->is_array()))
            return QStringLiteral("-");
    }
    if (label->is_object() || label->is_array())
        return ChooseLanguageText(*label, wanted);
    return {};
}

const json::object& TCanvasObject::CanvasJson() const
{
    // Before any SetCanvasJson, callers get an empty object instead of a null dereference.
    static const json::object empty;
    return FCanvasJson ? *FCanvasJson : empty;
}

void TCanvasObject::SetCanvasJson(const json::object& canvas, const TInfoDocFetch& fetch, const QStringList& wanted)
{
    // Only the address is kept; the canvas object must stay alive as long as the model reads from
    // it.
    FCanvasJson = &canvas;
    FWantsInfoDoc = false;
    FServiceVersion = 2;
    FInfoDocProblem.clear();
    FLeniencies = 0;

    FLabel = ReadCanvasLabel(canvas, wanted);
    FHeight = ReadDimension(canvas, "height");
    FWidth = ReadDimension(canvas, "width");

    // A thumbnail object; many documents give a plain address or a list instead.
    if (const json::value* thumbnail = Find(canvas, "thumbnail"); thumbnail && thumbnail->is_object()) {
        try {
            FThumbnailUrl = ReadText(thumbnail->get_object(), "@id");
            FThumbnailExists = !FThumbnailUrl.trimmed().isEmpty();
        } catch (const EFolianneError&) {
            FThumbnailExists = false;
            FThumbnailUrl.clear();
        }
    } else if (thumbnail && (thumbnail->is_string() || thumbnail->is_array())) {
        FThumbnailUrl = ThumbnailAddress(*thumbnail);
        FThumbnailExists = !FThumbnailUrl.trimmed().isEmpty();
        if (FThumbnailExists)
            FLeniencies |= LenientThumbnail;
    }

    const json::value* images = Find(canvas, "images");
    // Without an images array the method returns without throwing and reads no image.
    if (!images || !images->is_array())
        return;
    const json::array& list = images->get_array();
    FImagesCount = int(list.size());
    // These throws reach the caller; TCanvasFill turns them into a row whose Missing holds this
    // message.
    if (list.empty())
        throw EFolianneError(QStringLiteral("The canvas has an empty images list"));
    if (!list.front().is_object())
        throw EFolianneError(QStringLiteral("The first image annotation of the canvas is not an object"));
    const json::object& annotation = list.front().get_object();

    // Only the first annotation of the list is examined.
    FIsImage = ReadText(annotation, "@type") == QLatin1String("oa:Annotation")
        && ReadText(annotation, "motivation") == QLatin1String("sc:painting");
    if (const json::value* painted = Find(annotation, "resource");
        !FIsImage && painted && painted->is_object() && ResourceIsImage(painted->get_object())) {
        FIsImage = true;
        FLeniencies |= LenientMotivation;
    }
    if (!FIsImage)
        return;
    FImageJsonUrl = ReadText(annotation, "@id");

    const json::object* resource = &ReadObject(annotation, "resource");
    // Of a choice, only its "default" resource is used; without one, the choice object stands in
    // as the resource.
    if (ReadText(*resource, "@type") == QLatin1String("oa:Choice")) {
        const json::value* choiceDefault = Find(*resource, "default");
        if (!choiceDefault || choiceDefault->is_null()) {
            FDefaultResMissing = true; // the choice itself stays the resource
        } else {
            resource = &ReadObject(*resource, "default");
            FDefaultResMissing = false;
        }
    }

    const json::value* resourceId = Find(*resource, "@id");
    if (!resourceId || resourceId->is_null()) {
        FResDefIdMissing = true;
    } else {
        FDumbImageUrl = ValueAsText(*resourceId);
        FResDefIdMissing = false;
    }

    static const json::object noService;
    const json::object* chosen = &noService;
    // From a service list, the first object entry that IsImageService accepts is taken. If none
    // qualifies, the empty noService stays chosen, its "@id" read fails, and the canvas ends up a
    // dumb repository.
    if (const json::value* services = Find(*resource, "service"); services && services->is_array()) {
        FLeniencies |= LenientServiceList;
        for (const json::value& entry : services->get_array())
            if (const json::object* candidate = entry.if_object(); candidate && IsImageService(*candidate)) {
                chosen = candidate;
                break;
            }
    } else {
        chosen = &ReadObject(*resource, "service");
    }
    const json::object& service = *chosen;

    // Any scheme may precede the scheme-less context prefix; a list of
    // contexts is not recognised.
    bool imageApi2 = false;
    try {
        imageApi2 = ReadText(service, "@context").indexOf(kImageApi2Context) > 0;
    } catch (const EFolianneError&) {
        imageApi2 = false;
    }

    try {
        FServiceIdJsonUrl = ReadText(service, "@id");
    } catch (const EFolianneError&) {
        FServiceIdJsonUrl.clear();
    }
    // An Image API 3 service: its context or its type says so, and its id is "id".
    FServiceVersion = 2;
    try {
        // Version 3 may take its address from "id" when "@id" gave none.
        if (ReadText(service, "@context").contains(QLatin1String("iiif.io/api/image/3"))
            || ReadText(service, "type") == QLatin1String("ImageService3")) {
            FServiceVersion = 3;
            if (FServiceIdJsonUrl.isEmpty())
                FServiceIdJsonUrl = ReadText(service, "id");
        }
    } catch (const EFolianneError&) {
    }
    // An Image API 1.x service (Gallica, Yale): its context names 1.0 or 1.1,
    // or, without a context of another version, its profile does. It is
    // asked in its own syntax ("native" for the default quality).
    if (FServiceVersion == 2 && !imageApi2) {
        const QString context = TextOrEmpty(service, "@context");
        if (NamesImageApi1(context)
            || (!context.contains(QLatin1String("iiif.io/api/image")) && NamesImageApi1(TextOrEmpty(service, "profile"))))
            FServiceVersion = 1;
    }
    // Without a service id the canvas is shown from the resource's own address instead of through
    // the Image API.
    FisDumbRepository = FServiceIdJsonUrl.isEmpty();

    if (!FServiceIdJsonUrl.isEmpty()) {
        FIIIFimageDefaultUrl = FServiceIdJsonUrl;
        if (!FIIIFimageDefaultUrl.endsWith(QLatin1Char('/')))
            FIIIFimageDefaultUrl += QLatin1Char('/');
        FIIIFimageDefaultUrl += FServiceVersion >= 3   ? QLatin1String("full/max/0/default.jpg")
                                : FServiceVersion == 1 ? QLatin1String("full/full/0/native.jpg")
                                                       : QLatin1String("full/full/0/default.jpg");
    }

    // Only API 2 services with a non-blank id want an information document; every other canvas is
    // complete here.
    if (!imageApi2 || FServiceIdJsonUrl.trimmed().isEmpty())
        return;
    FWantsInfoDoc = true;
    // With an empty fetch, FWantsInfoDoc tells the caller to fetch the document itself and pass it
    // to ApplyInfoDocument, as TCanvasFill does.
    if (!fetch)
        return; // left to the caller: ApplyInfoDocument
    QByteArray body;
    const bool fetched = fetch(FServiceIdJsonUrl, body);
    ApplyInfoDocument(fetched, body);
}

void TCanvasObject::ApplyInfoDocument(bool fetched, const QByteArray& body)
{
    // Calling this for a canvas that wants no document, or a second time after a failure, changes
    // nothing.
    if (!FWantsInfoDoc)
        return;
    // A failed fetch throws, so the canvas becomes a row without a picture. A body that is not a
    // JSON object only records FInfoDocProblem, which MakePictureRow turns into the row's Missing
    // reason.
    if (!fetched) {
        FisDumbRepository = true;
        throw EFolianneError(QStringLiteral("Fatal error reading ") + FServiceIdJsonUrl);
    }
    auto document = TryParse(std::string_view(body.constData(), size_t(body.size())));
    if (!document || !document->is_object()) {
        FisDumbRepository = true;
        FInfoDocProblem = QStringLiteral("The image information of %1 cannot be read").arg(FServiceIdJsonUrl);
        return;
    }
    try {
        // A profile that cannot be parsed demotes the canvas to a dumb repository without
        // reporting a problem.
        FProfileJson.SetJson(std::move(document->get_object()));
    } catch (const EFolianneError&) {
        FisDumbRepository = true;
    }
}
