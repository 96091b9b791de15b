// The canvas model and the picture-table fill, from a manifest text and
// image information documents supplied by the input (never the network).
//
// Input: one flags byte, the manifest, then information documents, each
// after a 0x01 byte. The fetch answers a service id with one of the documents
// or fails, as the flags and the id decide; the same id always gets the same
// answer.
//
// Checked:
//  - each canvas mapped on its own (EvaluateCanvas, fetching synchronously)
//    gives the reference result;
//  - reading canvases ahead without their documents, fetching these
//    concurrently through TInfoDocFetcher and completing each canvas with
//    ApplyInfoDocument gives that same result, canvas by canvas, whatever
//    the read-ahead window (from the flags), and a fetcher dropped while
//    fetches are under way does no harm;
//  - FillTableFromCanvases, with the same fetch, writes exactly the reference
//    rows, calls progress once per canvas and raises where the reference
//    raises.
#include "fuzz/FuzzSupport.h"
#include "iiif/CanvasObject.h"
#include "iiif/InfoDocFetcher.h"
#include "iiif/InfoDocWait.h"
#include "iiif/PictureFill.h"
#include "iiif/PictureTable.h"
#include "iiif/Prompt.h"
#include "iiif/RestClient.h"

#include <deque>
#include <memory>
#include <thread>

namespace {

class TSilentPrompt final : public IPrompt {
public:
    void ShowMessage(const QString&) override {}
    void Ask(const QString&, QObject*, TAnswered) override {}
    void WhenAnswered(QObject*, std::function<void()>) override {}
};

// The fill's manifest client, given the reply body directly.
class TManifestReader : public TSimpleRestClient {
public:
    using TSimpleRestClient::ReadResponse;
};

// The input's answers to information document fetches; safe on any thread.
struct TDocuments {
    enum TMode { FromId, AllFail, SomeFail };
    TMode mode = FromId;
    QList<QByteArray> bodies;

    static quint32 Hash(const QString& id)
    {
        quint32 h = 2166136261u;
        for (const QChar c : id)
            h = (h ^ c.unicode()) * 16777619u;
        return h;
    }

    bool Fetch(const QString& serviceId, QByteArray& body) const
    {
        const quint32 h = Hash(serviceId);
        if (h & 1)
            std::this_thread::yield(); // answers come back out of order
        const quint32 n = quint32(bodies.size());
        switch (mode) {
        case AllFail:
            return false;
        case FromId:
            if (n == 0)
                return false;
            body = bodies[qsizetype(h % n)];
            return true;
        case SomeFail:
            if (h % (n + 1) == n)
                return false;
            body = bodies[qsizetype(h % (n + 1))];
            return true;
        }
        return false;
    }
};

// What mapping one canvas gives.
struct TExpected {
    bool error = false;
    bool objectCanvas = true; // false: the canvas is not a JSON object
    QString message;
    bool iiif = false;
    QString url;
    QString label;
    bool thumb = false;
    QString thumbUrl;
};

// The canvas as EvaluateCanvas maps it on its own. Computed again wherever
// it is needed rather than kept for every canvas, so that the target's own
// memory does not grow with the manifest.
TExpected Expect(const json::value& value, const TInfoDocFetch& fetch)
{
    TExpected e;
    if (!value.is_object()) {
        e.error = true;
        e.objectCanvas = false;
        return e;
    }
    QStringList urls;
    try {
        e.iiif = EvaluateCanvas(value.get_object(), urls, e.label, e.thumb, e.thumbUrl, fetch);
        FUZZ_CHECK(urls.size() == 1);
        e.url = urls.front();
    } catch (const EFolianneError& error) {
        e.error = true;
        e.message = error.Message();
    }
    return e;
}

void CheckModel(const TCanvasObject& model, const TExpected& e)
{
    const bool iiif = model.isImage() && !model.isDumbRepository();
    FUZZ_CHECK(iiif == e.iiif);
    FUZZ_CHECK((iiif ? model.IIIFimageBaseUrl() : model.DumbImageUrl()) == e.url);
    FUZZ_CHECK(model.CanvasLabel() == e.label);
    FUZZ_CHECK(model.ThumbnailExists() == e.thumb);
    FUZZ_CHECK(model.ThumbnailUrl() == e.thumbUrl);
}

// A canvas read ahead of its turn, as the fill holds it.
struct TAhead {
    TCanvasObject model;
    bool objectCanvas = true;
    bool raised = false;
    QString message;
    std::shared_ptr<const TInfoDoc> doc;
};

// Reads the canvases up to `window` ahead without their documents, fetching
// these through a fetcher, and completes them in order, each compared with
// the canvas mapped on its own. Stops at the first canvas that raises, or
// after `stopAfter` canvases, dropping the fetcher with its fetches under way.
void ReadAhead(const json::array& canvases, const TInfoDocFetch& fetch, size_t window, size_t stopAfter)
{
    auto fetcher = std::make_unique<TInfoDocFetcher>(fetch);
    auto waits = std::make_unique<TInfoDocWaits>(*fetcher);
    std::deque<TAhead> ahead; // canvases [i, i + ahead.size())
    bool blocked = false;     // a canvas ahead raised: the fill reads no further
    for (size_t i = 0; i < canvases.size() && i < stopAfter; ++i) {
        for (size_t next = i + ahead.size(); !blocked && next < canvases.size() && ahead.size() < window; ++next) {
            TAhead& a = ahead.emplace_back();
            if (!canvases[next].is_object()) {
                a.objectCanvas = false;
                a.raised = blocked = true;
                break;
            }
            try {
                a.model.SetCanvasJson(canvases[next].get_object(), {});
            } catch (const EFolianneError& error) {
                a.raised = blocked = true;
                a.message = error.Message();
            }
            if (!a.raised && a.model.WantsInfoDocument())
                a.doc = waits->Request(a.model.ServiceId());
        }
        TAhead& a = ahead.front();
        const TExpected e = Expect(canvases[i], fetch);
        if (!a.raised && a.doc) {
            waits->Wait(*a.doc);
            FUZZ_CHECK(a.doc->done);
            try {
                a.model.ApplyInfoDocument(a.doc->fetched, a.doc->body);
            } catch (const EFolianneError& error) {
                a.raised = true;
                a.message = error.Message();
            }
        }
        FUZZ_CHECK(a.objectCanvas == e.objectCanvas);
        FUZZ_CHECK(a.raised == e.error);
        if (a.raised) {
            FUZZ_CHECK(a.message == e.message);
            break;
        }
        CheckModel(a.model, e);
        ahead.pop_front(); // its document may be fetched again for a later canvas
    }
    waits.reset();
    fetcher.reset();
}

// The fill writes one row per canvas: the canvas as mapped on its own, or a
// page without its picture, with why, for a canvas that cannot be read or
// paints no image. It raises only when no page has a picture, with the
// first page's reason (or before any row, for too many canvases).
void CheckFill(const json::array& canvases, const TInfoDocFetch& fetch)
{
    TPictures table;
    size_t progress = 0;
    bool raised = false;
    QString message;
    try {
        FillTableFromCanvases(canvases, table, [&progress] { ++progress; }, fetch);
    } catch (const EFolianneError& error) {
        raised = true;
        message = error.Message();
    }
    const size_t rows = size_t(table.RecordCount());
    FUZZ_CHECK(progress == rows);
    FUZZ_CHECK(rows == canvases.size() || (rows == 0 && raised));
    bool anyPicture = false;
    for (size_t i = 0; i < rows; ++i) {
        const TPictureRow& row = table.Row(int(i));
        const TExpected e = Expect(canvases[i], fetch);
        FUZZ_CHECK(row.ID == qint32(i));
        if (e.error) {
            FUZZ_CHECK(!row.Missing.isEmpty() && row.ResId.isEmpty());
            if (e.objectCanvas)
                FUZZ_CHECK(row.Missing == e.message);
            continue;
        }
        if (!row.Missing.isEmpty()) {
            FUZZ_CHECK(row.ResId.isEmpty());
            continue;
        }
        anyPicture = true;
        FUZZ_CHECK(row.ResId == e.url);
        FUZZ_CHECK(row.pLabel == e.label);
        FUZZ_CHECK(row.DumbImg == !e.iiif);
        FUZZ_CHECK(row.IsThumb == e.thumb);
        if (e.thumb)
            FUZZ_CHECK(row.ThumbUrl == e.thumbUrl);
    }
    if (rows > 0) {
        FUZZ_CHECK(raised == !anyPicture);
        if (raised)
            FUZZ_CHECK(message == table.Row(0).Missing);
    }

    for (const TPictureRow& row : table.Rows())
        FUZZ_CHECK(row.Dirty && row.Bitmap.isNull());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::EnsureApplication();
    static TSilentPrompt prompt; // CheckResponseError shows the error envelope's message
    SetPrompt(&prompt);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::TInputScope scope(size);
    if (size == 0)
        return 0;
    const std::uint8_t flags = data[0];
    const QList<QByteArray> pieces = fuzz::Split(fuzz::Bytes(data + 1, size - 1), '\x01', 64);

    auto documents = std::make_shared<TDocuments>();
    documents->mode = TDocuments::TMode(flags % 3);
    documents->bodies = pieces.mid(1);
    // A copy of the pointer in every copy of the fetch: fetches still under
    // way when the fetcher is dropped keep the documents alive.
    const TInfoDocFetch fetch = [documents](const QString& id, QByteArray& body) {
        return documents->Fetch(id, body);
    };

    // The manifest as the fill receives it.
    TManifestReader reader;
    reader.ReadResponse(pieces.front());
    try {
        if (CheckResponseError(reader.JSONResp()))
            return 0;
    } catch (const EFolianneError&) {
        return 0; // not a JSON object: the fill never starts
    }
    const json::array& canvases = reader.iiif_canvases();

    const size_t window = 1 + (flags / 3) % 20;
    const size_t stopAfter = (flags & 0x80) ? canvases.size() / 2 : canvases.size();
    ReadAhead(canvases, fetch, window, stopAfter);

    CheckFill(canvases, fetch);
    return 0;
}
