#pragma once
// Filling the picture table from a manifest, waiting on a local event loop:
// for the command-line tool, tests and benchmarks (the folianne_blocking
// library). The reader fills without waiting (document/Document.h, iiif/CanvasFill.h).
#include "iiif/BlockingHttp.h"
#include "iiif/CanvasObject.h"
#include "iiif/CanvasResources.h"
#include "iiif/JsonUtils.h"
#include "iiif/PictureTable.h"

#include <QStringList>
#include <functional>

// manifestJson receives the manifest as indented JSON text in UTF-8.
// Fetches the manifest, maps every canvas through the canvas model and writes
// one row per canvas. progress (optional) is called once per canvas, in order,
// before that canvas is mapped. Raises EFolianneError when the manifest cannot
// be fetched ("An Error occured: unable to open given IIIF manifest : " + URL)
// or a canvas cannot be mapped, and before any canvas is read when there are
// more than documentlimits::MaxCanvases of them.
void LoadImagesFromManifest(const QString& url, TPictures& table, QByteArray& manifestJson,
                            const std::function<void()>& progress = {});

// The lighter fill for manifests served by the repository's own servers: the
// first image resource of each canvas, its "label" as text (cut as
// DisplayText cuts); raises as LoadImagesFromManifest on too many canvases.
void LoadImagesFromRepositoryManifest(const QString& url, TPictures& table, QByteArray& manifestJson);

// Maps one canvas: urls receives its picture URL (the image service's default
// request, or the plain image URL); returns true when the picture is served by
// a usable image service.
// fetch supplies image information documents (default: a synchronous download).
bool EvaluateCanvas(const json::object& canvas, QStringList& urls, QString& label, bool& thumbExists,
                    QString& thumbUrl, const TInfoDocFetch& fetch = DownloadInfoDocument);

// The rows of a parsed manifest's canvases (steps shared by the fills).
// fetch: how information documents are fetched (on worker threads); none:
// from the network, by the fetcher's own requests. More than
// documentlimits::MaxCanvases canvases raise at once. Waits on a local event loop
// (iiif/CanvasFill.h is the fill that never waits).
void FillTableFromCanvases(const json::array& canvases, TPictures& table, const std::function<void()>& progress = {},
                           const TInfoDocFetch& fetch = {});
