/*
 * Fills a TPictures table from a manifest while the caller waits. FetchManifest downloads through
 * a TSimpleRestClient and checks cancellation and the error envelope. LoadImagesFromManifest then
 * hands the client's canvases to FillTableFromCanvases, which runs a TCanvasFill and waits in a
 * local QEventLoop, appending rows as the fill delivers them. LoadImagesFromRepositoryManifest
 * skips the canvas model and builds each row directly from the canvas's first image resource. Both
 * fills check the canvas limit before the table is emptied.
 */
#include "iiif/PictureFill.h"

#include "iiif/CanvasFill.h"
#include "iiif/CanvasObject.h"
#include "iiif/DocumentLimits.h"
#include "iiif/ImageUrl.h"
#include "iiif/InfoDocFetcher.h"
#include "iiif/LanguageValue.h"
#include "iiif/RestClient.h"
#include "iiif/Transfer.h"

#include <QEventLoop>
#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

namespace {

const json::object& CanvasAt(const json::array& canvases, size_t i)
{
    const json::value& v = canvases.at(i);
    if (!v.is_object())
        throw EFolianneError(QStringLiteral("Canvas number %1 is not a JSON object").arg(i));
    return v.get_object();
}

void ThrowIfTooManyCanvases(const json::array& canvases)
{
    if (canvases.size() > documentlimits::MaxCanvases)
        throw EFolianneError(documentlimits::TooManyCanvasesText());
}

// Fetches the manifest; raises when the reply is an error envelope.
void FetchManifest(const QString& url, TSimpleRestClient& client, QByteArray& manifestJson)
{
    // Cleared first, so on any error the caller is left with no stale manifest text.
    manifestJson.clear();
    client.SetBaseURL(url);
    // Taken before the request, so a cancel made while it runs is seen when Execute returns.
    const TCancelGeneration generation = CurrentCancelGeneration();
    client.Execute();
    ThrowIfCancelled(generation);
    if (CheckResponseError(client.JSONResp()))
        throw EFolianneError(QStringLiteral("An Error occured: unable to open given IIIF manifest : ") + url);
    manifestJson = client.JSONTextUtf8();
}

} // namespace

bool EvaluateCanvas(const json::object& canvas, QStringList& urls, QString& label, bool& thumbExists,
                    QString& thumbUrl, const TInfoDocFetch& fetch)
{
    // After the call, urls always holds exactly one URL: the image service's base URL when iiif is
    // true, else the plain image URL.
    urls.clear();
    TCanvasObject model;
    model.SetCanvasJson(canvas, fetch);
    const bool iiif = model.isImage() && !model.isDumbRepository();
    urls.append(iiif ? model.IIIFimageBaseUrl() : model.DumbImageUrl());
    label = model.CanvasLabel();
    thumbExists = model.ThumbnailExists();
    thumbUrl = model.ThumbnailUrl();
    return iiif;
}

void FillTableFromCanvases(const json::array& canvases, TPictures& table, const std::function<void()>& progress,
                           const TInfoDocFetch& fetch)
{
    ThrowIfTooManyCanvases(canvases);
    table.Open();
    table.EmptyTable();
    const TCancelGeneration generation = CurrentCancelGeneration();
    // Uses the caller's fetch function when one is given. Otherwise the fetcher is built with the
    // cancel generation taken above.
    const std::unique_ptr<TInfoDocFetcher> fetcher
        = fetch ? std::make_unique<TInfoDocFetcher>(fetch) : std::make_unique<TInfoDocFetcher>(generation);
    TCanvasFill fill(canvases, *fetcher);
    fill.SetFlushEvery(1); // the table has every row before the next canvas's progress call
    QEventLoop loop;
    bool done = false;
    QString error;
    fill.OnProgress = [&](int) {
        if (progress)
            progress();
    };
    fill.OnRows = [&](std::vector<TPictureRow>& rows) {
        for (TPictureRow& row : rows)
            table.Append(std::move(row));
    };
    // Rows appended before the failure stay in the table.
    fill.OnFailed = [&](int, const QString& message) {
        error = message;
        done = true;
        loop.quit();
    };
    fill.OnFinished = [&] {
        done = true;
        loop.quit();
    };
    fill.Start();
    // The loop ends when the fill does, or when the application quits (a loop
    // started after that returns at once): then the fill is over too.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The loop returned without the fill ending, so the fill is stopped and the load counts as
    // cancelled.
    if (!done) {
        fill.Stop();
        throw ECancelled();
    }
    // A cancel is reported before any failure message.
    ThrowIfCancelled(generation);
    // isNull rather than isEmpty, so a failure with an empty message still raises.
    if (!error.isNull())
        throw EFolianneError(error);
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
    ThrowIfTooManyCanvases(canvases);
    table.Open();
    table.EmptyTable();
    QStringList ids;
    for (size_t i = 0; i < canvases.size(); ++i) {
        const json::object& canvas = CanvasAt(canvases, i);
        ids.clear();
        GetImageResourceIds(canvas, ids);
        // A canvas without an image stops the fill, and the rows before it stay in the table.
        if (ids.isEmpty())
            throw EFolianneError(QStringLiteral("Canvas number %1 has no image").arg(i));
        TPictureRow row;
        // The row number is the canvas index.
        row.ID = qint32(i);
        row.ResId = ids.first();
        row.ImageApiVersion = 2; // the repository's images are served by an Image API 2 server
        row.Location = RewriteImageUrl(row.ResId, QString(), QStringLiteral(",130"), QString(), QString(), QString());
        const json::value* label = jsonutil::Find(canvas, "label");
        row.pLabel = label ? DisplayValueText(*label) : QString();
        table.Append(std::move(row));
    }
}
