#include "iiif/PictureFill.h"

#include "iiif/CanvasObject.h"
#include "iiif/ImageUrl.h"
#include "iiif/InfoDocFetcher.h"
#include "iiif/RestClient.h"
#include "iiif/Transfer.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

namespace {

// How far the fill reads ahead of the canvas it writes, so that information
// documents of the canvases to come are fetched while it waits for one: it
// reads ahead only while a document is on its way, at most this many canvases
// and at most this many documents (a few times the fetcher's bound, so the
// fetcher never runs dry while the fill waits).
constexpr size_t kMaxCanvasesAhead = 512;
constexpr int kMaxDocumentsAhead = 4 * TInfoDocFetcher::MaxConcurrent;

const json::object& CanvasAt(const json::array& canvases, size_t i)
{
    const json::value& v = canvases.at(i);
    if (!v.is_object())
        throw EFolianneError(QStringLiteral("Canvas number %1 is not a JSON object").arg(i));
    return v.get_object();
}

// Fetches the manifest; raises when the reply is an error envelope.
void FetchManifest(const QString& url, TSimpleRestClient& client, QByteArray& manifestJson)
{
    manifestJson.clear();
    client.SetBaseURL(url);
    const TCancelGeneration generation = CurrentCancelGeneration();
    client.Execute();
    ThrowIfCancelled(generation);
    if (CheckResponseError(client.JSONResp()))
        throw EFolianneError(QStringLiteral("An Error occured: unable to open given IIIF manifest : ") + url);
    manifestJson = client.JSONTextUtf8();
}

// A picture served by a usable image service (else by its plain image URL).
bool IsIiifPicture(const TCanvasObject& model)
{
    return model.isImage() && !model.isDumbRepository();
}

// The row of canvas number i.
TPictureRow MakeRow(size_t i, const TCanvasObject& model)
{
    const bool iiif = IsIiifPicture(model);
    TPictureRow row;
    row.ID = qint32(i);
    row.ResId = iiif ? model.IIIFimageBaseUrl() : model.DumbImageUrl();
    if (model.ThumbnailExists()) {
        row.IsThumb = true;
        row.ThumbUrl = model.ThumbnailUrl();
        row.Location = row.ResId;
    } else {
        row.Location = RewriteImageUrl(row.ResId, QString(), QStringLiteral(",130"), QString(), QString(), QString());
    }
    row.pLabel = model.CanvasLabel();
    row.DumbImg = !iiif;
    return row;
}

// A canvas read ahead of its turn: its model without the information
// document, the error that reading it raised, or the document on its way.
struct TCanvasAhead {
    TCanvasObject model;
    std::exception_ptr error;
    std::shared_ptr<const TInfoDoc> doc;
};

} // namespace

bool EvaluateCanvas(const json::object& canvas, QStringList& urls, QString& label, bool& thumbExists,
                    QString& thumbUrl, const TInfoDocFetch& fetch)
{
    urls.clear();
    TCanvasObject model;
    model.SetCanvasJson(canvas, fetch);
    const bool iiif = IsIiifPicture(model);
    urls.append(iiif ? model.IIIFimageBaseUrl() : model.DumbImageUrl());
    label = model.CanvasLabel();
    thumbExists = model.ThumbnailExists();
    thumbUrl = model.ThumbnailUrl();
    return iiif;
}

void GetImageResourceIds(const json::object& canvas, QStringList& ids)
{
    for (const json::value& entry : jsonutil::ReadArray(canvas, "images")) {
        if (!entry.is_object())
            throw EFolianneError(QStringLiteral("An image entry is not a JSON object"));
        const json::object& resource = jsonutil::ReadObject(entry.get_object(), "resource");
        const json::value* id = jsonutil::Find(resource, "@id");
        if (!id || !id->is_string())
            throw EFolianneError(QStringLiteral("An image resource has no \"@id\" text"));
        ids.append(jsonutil::ToQ(id->get_string()));
    }
}

void FillTableFromCanvases(const json::array& canvases, TPictures& table, const std::function<void()>& progress,
                           const TInfoDocFetch& fetch)
{
    table.Open();
    table.EmptyTable();
    const TCancelGeneration generation = CurrentCancelGeneration();
    // Canvases are written one by one in order, exactly as a canvas-by-canvas
    // fill would: its progress call, then its first error or its row. Reading
    // canvases ahead has no effect of its own but to start the fetches of
    // their information documents; an error met ahead waits for its turn.
    const size_t count = canvases.size();
    std::optional<TInfoDocFetcher> fetcher; // made when the first document is wanted
    // Canvases [i, next) read ahead, in a ring: canvas i is in slot first. It
    // has one slot until a document is wanted (a fill without documents reads
    // nothing ahead), then grows to its full size.
    std::vector<std::optional<TCanvasAhead>> ahead(count > 0 ? 1 : 0);
    size_t first = 0;
    size_t next = 0;
    int documentsAhead = 0;
    bool blocked = false; // a canvas ahead raised: nothing after it will be written
    for (size_t i = 0; i < count; ++i) {
        if (next == i)
            first = 0;
        while (!blocked && next < count
               && (next == i || (documentsAhead > 0 && documentsAhead < kMaxDocumentsAhead && next - i < ahead.size()))) {
            TCanvasAhead& canvas = ahead[(first + (next - i)) % ahead.size()].emplace();
            try {
                canvas.model.SetCanvasJson(CanvasAt(canvases, next), {});
            } catch (...) {
                canvas.error = std::current_exception();
                blocked = true;
            }
            if (!canvas.error && canvas.model.WantsInfoDocument()) {
                if (!fetcher)
                    fetcher.emplace(fetch);
                canvas.doc = fetcher->Request(canvas.model.ServiceId());
                ++documentsAhead;
            }
            ++next;
            if (fetcher && ahead.size() == 1) // canvas i alone, in slot 0
                ahead.resize(std::min(count, kMaxCanvasesAhead));
        }

        if (progress)
            progress();
        std::optional<TCanvasAhead>& slot = ahead[first];
        TCanvasAhead& canvas = *slot;
        if (canvas.error)
            std::rethrow_exception(canvas.error);
        if (canvas.doc) {
            fetcher->Wait(*canvas.doc);
            ThrowIfCancelled(generation);
            --documentsAhead;
            canvas.model.ApplyInfoDocument(canvas.doc->fetched, canvas.doc->body);
        }
        table.Append(MakeRow(i, canvas.model));
        slot.reset();
        first = (first + 1) % ahead.size();
    }
}

void LoadImagesFromManifest(const QString& url, TPictures& table, QByteArray& manifestJson,
                            const std::function<void()>& progress)
{
    TSimpleRestClient client;
    FetchManifest(url, client, manifestJson);
    FillTableFromCanvases(client.iiif_canvases(), table, progress);
}

void LoadImagesFromRepositoryManifest(const QString& url, TPictures& table, QByteArray& manifestJson)
{
    TSimpleRestClient client;
    FetchManifest(url, client, manifestJson);
    const json::array& canvases = client.iiif_canvases();
    table.Open();
    table.EmptyTable();
    QStringList ids;
    for (size_t i = 0; i < canvases.size(); ++i) {
        const json::object& canvas = CanvasAt(canvases, i);
        ids.clear();
        GetImageResourceIds(canvas, ids);
        if (ids.isEmpty())
            throw EFolianneError(QStringLiteral("Canvas number %1 has no image").arg(i));
        TPictureRow row;
        row.ID = qint32(i);
        row.ResId = ids.first();
        row.Location = RewriteImageUrl(row.ResId, QString(), QStringLiteral(",130"), QString(), QString(), QString());
        row.pLabel = jsonutil::ReadText(canvas, "label");
        table.Append(std::move(row));
    }
}
