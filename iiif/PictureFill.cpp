#include "iiif/PictureFill.h"

#include "iiif/CanvasObject.h"
#include "iiif/ImageUrl.h"
#include "iiif/RestClient.h"

namespace {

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
    client.Execute();
    if (CheckResponseError(client.JSONResp()))
        throw EFolianneError(QStringLiteral("An Error occured: unable to open given IIIF manifest : ") + url);
    manifestJson = client.JSONTextUtf8();
}

} // namespace

bool EvaluateCanvas(const json::object& canvas, QStringList& urls, QString& label, bool& thumbExists,
                    QString& thumbUrl, const TInfoDocFetch& fetch)
{
    urls.clear();
    TCanvasObject model;
    model.SetCanvasJson(canvas, fetch);
    bool iiif;
    if (!model.isImage() || model.isDumbRepository()) {
        urls.append(model.DumbImageUrl());
        iiif = false;
    } else {
        urls.append(model.IIIFimageBaseUrl());
        iiif = true;
    }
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

void FillTableFromCanvases(const json::array& canvases, TPictures& table, const std::function<void()>& progress)
{
    table.Open();
    table.EmptyTable();
    QStringList urls;
    QString label;
    QString thumbUrl;
    for (size_t i = 0; i < canvases.size(); ++i) {
        if (progress)
            progress();
        bool thumb = false;
        const bool iiif = EvaluateCanvas(CanvasAt(canvases, i), urls, label, thumb, thumbUrl);
        TPictureRow row;
        row.ID = qint32(i);
        row.ResId = urls.value(0);
        if (thumb) {
            row.IsThumb = true;
            row.ThumbUrl = thumbUrl;
            row.Location = row.ResId;
        } else {
            row.Location = RewriteImageUrl(row.ResId, QString(), QStringLiteral(",130"), QString(), QString(), QString());
        }
        row.pLabel = label;
        row.DumbImg = !iiif;
        table.Append(std::move(row));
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
