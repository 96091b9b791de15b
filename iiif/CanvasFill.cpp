#include "iiif/CanvasFill.h"

#include "iiif/DocumentLimits.h"
#include "iiif/Errors.h"
#include "iiif/ImageUrl.h"
#include "iiif/InfoDocFetcher.h"

#include <QTimer>
#include <exception>

namespace {

// How far the fill reads ahead of the canvas it writes: only while a document
// is on its way, at most this many canvases and this many documents (a few
// times the fetcher's bound, so the fetcher never runs dry while the fill waits).
constexpr size_t kMaxCanvasesAhead = 512;
constexpr int kMaxDocumentsAhead = 4 * TInfoDocFetcher::MaxConcurrent;

} // namespace

// A canvas read ahead of its turn: its model without the information
// document, the error that reading it raised, or the document on its way.
struct TCanvasFill::TAhead {
    TCanvasObject model;
    QString error;
    bool failed = false;
    bool wantsDocument = false;
    bool arrived = false;
    bool fetched = false;
    QByteArray body;
};

TPictureRow MissingPictureRow(size_t i, const TCanvasObject& model, const QString& reason)
{
    TPictureRow row;
    row.ID = qint32(i);
    row.pLabel = model.CanvasLabel();
    if (const json::value* id = jsonutil::Find(model.CanvasJson(), "@id"); id && id->is_string())
        row.CanvasId = jsonutil::ToQ(id->get_string());
    row.DumbImg = true;
    row.Missing = reason;
    row.ThumbError = reason; // the gallery marks it as a thumbnail that failed, with this reason
    return row;
}

TPictureRow MakePictureRow(size_t i, const TCanvasObject& model)
{
    if (!model.isImage())
        return MissingPictureRow(i, model, QStringLiteral("No picture on this page"));
    if (!model.InfoDocumentProblem().isEmpty())
        return MissingPictureRow(i, model, model.InfoDocumentProblem());
    const bool iiif = model.isImage() && !model.isDumbRepository();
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
    if (const json::value* id = jsonutil::Find(model.CanvasJson(), "@id"); id && id->is_string())
        row.CanvasId = jsonutil::ToQ(id->get_string());
    row.DumbImg = !iiif;
    row.ImageApiVersion = iiif ? model.ServiceVersion() : 0;
    return row;
}

TCanvasFill::TCanvasFill(const json::array& canvases, TInfoDocFetcher& fetcher, QObject* parent)
    : QObject(parent)
    , FCanvases(canvases)
    , FFetcher(fetcher)
    , FWanted(PreferredLanguages())
    , FAlive(std::make_shared<bool>(true))
{
}

TCanvasFill::~TCanvasFill() { *FAlive = false; }

void TCanvasFill::Start()
{
    FRunning = true;
    QTimer::singleShot(0, this, [this] { Pump(); });
}

void TCanvasFill::Stop()
{
    if (!FRunning)
        return;
    FRunning = false;
    *FAlive = false;
    FAlive = std::make_shared<bool>(true);
    FFetcher.CancelAll();
    FAhead.clear();
    FRows.clear();
}

void TCanvasFill::ReadAhead()
{
    while (FNext < FCanvases.size()
           && (FNext == FWritten
               || (FDocumentsAhead > 0 && FDocumentsAhead < kMaxDocumentsAhead && FNext - FWritten < kMaxCanvasesAhead))) {
        auto canvas = std::make_unique<TAhead>();
        try {
            const json::value& v = FCanvases.at(FNext);
            if (!v.is_object())
                throw EFolianneError(QStringLiteral("Canvas number %1 is not a JSON object").arg(FNext));
            canvas->model.SetCanvasJson(v.get_object(), {}, FWanted);
        } catch (const std::exception& e) {
            canvas->failed = true;
            canvas->error = ExceptionMessage(e);
        }
        const size_t index = FNext;
        TAhead* slot = canvas.get();
        FAhead.push_back(std::move(canvas));
        ++FNext;
        if (!slot->failed && slot->model.WantsInfoDocument()) {
            slot->wantsDocument = true;
            ++FDocumentsAhead;
            FFetcher.Request(slot->model.ServiceId(), [this, alive = FAlive, index](bool fetched, QByteArray body) {
                if (*alive)
                    DocumentArrived(index, fetched, std::move(body));
            });
        }
    }
}

void TCanvasFill::DocumentArrived(size_t index, bool fetched, QByteArray body)
{
    if (index < FWritten || index - FWritten >= FAhead.size())
        return;
    TAhead& slot = *FAhead[index - FWritten];
    slot.arrived = true;
    slot.fetched = fetched;
    slot.body = std::move(body);
    if (index == FWritten && !FInPump)
        Pump();
}

void TCanvasFill::Flush()
{
    if (FRows.empty() || !OnRows)
        return;
    const std::shared_ptr<bool> alive = FAlive;
    OnRows(FRows);
    if (*alive)
        FRows.clear();
}

void TCanvasFill::Pump()
{
    if (!FRunning)
        return;
    if (FCanvases.size() > documentlimits::MaxCanvases) {
        // Refused before any canvas is read.
        FRunning = false;
        if (OnFailed)
            OnFailed(0, documentlimits::TooManyCanvasesText());
        return;
    }
    const std::shared_ptr<bool> alive = FAlive; // a callee may stop the fill
    FInPump = true;
    int batch = 0;
    while (*alive && FRunning) {
        ReadAhead();
        if (FWritten == FCanvases.size()) {
            Flush();
            if (!*alive)
                return;
            FRunning = false;
            FInPump = false;
            if (!FAnyPicture && FWritten > 0) {
                // Nothing to show at all: the document cannot be read, for canvas 0's reason.
                if (OnFailed)
                    OnFailed(0, FFirstMissing);
                return;
            }
            if (OnFinished)
                OnFinished();
            return;
        }
        if (!FProgressCalled) {
            FProgressCalled = true;
            if (OnProgress)
                OnProgress(int(FWritten));
            if (!*alive)
                return;
        }
        TAhead& canvas = *FAhead.front();
        if (!canvas.failed && canvas.wantsDocument && !canvas.arrived) {
            // Waits for the document: the rows so far go out meanwhile.
            Flush();
            if (*alive)
                FInPump = false;
            return;
        }
        if (!canvas.failed) {
            try {
                if (canvas.wantsDocument) {
                    --FDocumentsAhead;
                    canvas.wantsDocument = false;
                    canvas.model.ApplyInfoDocument(canvas.fetched, canvas.body);
                }
                FRows.push_back(MakePictureRow(FWritten, canvas.model));
            } catch (const std::exception& e) {
                canvas.failed = true;
                canvas.error = ExceptionMessage(e);
            }
        }
        // A canvas that cannot be read, or whose service failed, is a page without its picture.
        if (canvas.failed)
            FRows.push_back(MissingPictureRow(FWritten, canvas.model, canvas.error));
        if (FRows.back().Missing.isEmpty())
            FAnyPicture = true;
        else if (FWritten == 0)
            FFirstMissing = FRows.back().Missing;
        FAhead.pop_front();
        ++FWritten;
        FProgressCalled = false;
        if (int(FRows.size()) >= FFlushEvery) {
            Flush();
            if (!*alive)
                return;
        }
        if (++batch >= BatchSize) {
            // Hands the rows over and lets the thread's other events in.
            Flush();
            if (!*alive)
                return;
            FInPump = false;
            QTimer::singleShot(0, this, [this] { Pump(); });
            return;
        }
    }
    if (*alive)
        FInPump = false;
}
