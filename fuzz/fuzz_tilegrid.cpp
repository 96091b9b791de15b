// Deep zoom arithmetic on any image information document: ReadImageInfo, then
// VisibleTiles for a few views.
//
// Input: the information document. The views are derived from it: a 1920 x
// 1080 screen, a single pixel and a size from a hash of the input, at the
// deepest zoom, far out, at the scales of the first and last factor and at
// two scales from the hash, centred on a corner, the middle or a place from
// the hash.
//
// Checked:
//  - what is kept stays within the bounds (kMaxScaleFactors, kMaxTileEntries,
//    kMaxSizes), the levels ascending, each factor once;
//  - every VisibleTiles call answers within 50 ms (a call's work must not
//    grow with the document), returns at most kMaxTileRequests requests, each
//    inside the image and within the service's limits, tiles on the grid of
//    their factor (whole tiles, cut at the image border) at the factor
//    BestScaleFactor gives.
#include "fuzz/FuzzSupport.h"
#include "iiif/TileGrid.h"

#include <QRectF>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>

namespace {

constexpr auto kCallBound = std::chrono::milliseconds(50);

// FNV-1a over the input: the same input always gets the same views.
quint64 Hash(std::string_view bytes)
{
    quint64 h = 14695981039346656037ull;
    for (const char c : bytes)
        h = (h ^ quint8(c)) * 1099511628211ull;
    return h;
}

void CheckKept(const TImageInfo& info)
{
    FUZZ_CHECK(info.levels.size() <= kMaxScaleFactors);
    FUZZ_CHECK(info.tiles.size() <= kMaxTileEntries);
    FUZZ_CHECK(info.sizes.size() <= kMaxSizes);
    FUZZ_CHECK(info.tiles.isEmpty() == info.levels.isEmpty());
    for (qsizetype i = 0; i < info.levels.size(); ++i) {
        FUZZ_CHECK(info.levels[i].scaleFactor >= 1);
        FUZZ_CHECK(!info.levels[i].tile.isEmpty());
        FUZZ_CHECK(i == 0 || info.levels[i - 1].scaleFactor < info.levels[i].scaleFactor);
    }
    for (const TImageInfo::TTiles& t : info.tiles) {
        FUZZ_CHECK(t.width >= 1 && t.height >= 1 && !t.scaleFactors.isEmpty());
        FUZZ_CHECK(std::adjacent_find(t.scaleFactors.cbegin(), t.scaleFactors.cend(), std::greater_equal<int>())
                   == t.scaleFactors.cend());
    }
}

// The processor time this thread has used: a call's own work, whatever else
// the machine is doing (a busy machine may stop the thread for longer than
// the bound between two readings of the wall clock).
std::chrono::nanoseconds ThreadCpuTime()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

void CheckView(const TImageInfo& info, const QRectF& visible, double scale)
{
    const auto started = ThreadCpuTime();
    const QVector<TTileRequest> tiles = VisibleTiles(info, visible, scale);
    FUZZ_CHECK(ThreadCpuTime() - started < kCallBound);
    FUZZ_CHECK(tiles.size() <= kMaxTileRequests);
    if (tiles.isEmpty())
        return;
    FUZZ_CHECK(tiles.first().scaleFactor == BestScaleFactor(info, scale));

    const qint64 maxH = info.maxHeight ? info.maxHeight : info.maxWidth;
    for (const TTileRequest& t : tiles) {
        const QRect& r = t.region;
        FUZZ_CHECK(r.width() >= 1 && r.height() >= 1 && r.x() >= 0 && r.y() >= 0);
        FUZZ_CHECK(qint64(r.x()) + r.width() <= info.width && qint64(r.y()) + r.height() <= info.height);
        FUZZ_CHECK(t.size.width() >= 1 && t.size.height() >= 1);
        FUZZ_CHECK(!info.maxWidth || t.size.width() <= info.maxWidth);
        FUZZ_CHECK(!maxH || t.size.height() <= maxH);
        FUZZ_CHECK(!info.maxArea || qint64(t.size.width()) * t.size.height() <= info.maxArea);
        FUZZ_CHECK(t.scaleFactor == tiles.first().scaleFactor);
        FUZZ_CHECK(!t.url.isEmpty());

        // A size of a service without tiles covers the whole image.
        if (info.levels.isEmpty() && info.level == 0) {
            FUZZ_CHECK(tiles.size() == 1 && r == QRect(0, 0, info.width, info.height));
            continue;
        }
        QSize tile(512, 512);
        if (!info.levels.isEmpty()) {
            const auto level = std::find_if(info.levels.cbegin(), info.levels.cend(), [&t](const TImageInfo::TLevel& l) {
                return l.scaleFactor == t.scaleFactor;
            });
            FUZZ_CHECK(level != info.levels.cend());
            tile = level->tile;
        }
        const qint64 w = qint64(tile.width()) * t.scaleFactor, h = qint64(tile.height()) * t.scaleFactor;
        FUZZ_CHECK(r.x() % w == 0 && r.y() % h == 0);
        FUZZ_CHECK(r.width() == std::min<qint64>(w, info.width - r.x()) && r.height() == std::min<qint64>(h, info.height - r.y()));
        FUZZ_CHECK(t.size.width() == (qint64(r.width()) + t.scaleFactor - 1) / t.scaleFactor);
        FUZZ_CHECK(t.size.height() == (qint64(r.height()) + t.scaleFactor - 1) / t.scaleFactor);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::TInputScope scope(size);
    const std::string_view bytes = fuzz::Bytes(data, size);
    TImageInfo info;
    QString error;
    if (!ReadImageInfo(QByteArray(bytes.data(), qsizetype(bytes.size())), info, &error)) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    CheckKept(info);

    quint64 h = Hash(bytes);
    auto next = [&h](int range) {
        h = h * 6364136223846793005ull + 1442695040888963407ull;
        return int((h >> 33) % quint64(range));
    };
    // Deepest zoom (4 screen pixels an image pixel), the full resolution, the
    // smallest and largest factors' scales, far out, and two from the hash.
    QVector<double> scales{4.0, 1.0, 1e-9};
    if (!info.levels.isEmpty()) {
        scales << 1.0 / info.levels.first().scaleFactor << 1.0 / info.levels.last().scaleFactor;
    }
    scales << std::ldexp(1.0, 3 - next(40)) << std::ldexp(1.0 + next(1000) / 1000.0, -next(32));
    const QSizeF screens[] = {{1920, 1080}, {1, 1}, {double(1 + next(8000)), double(1 + next(8000))}};
    const QRectF image(0, 0, info.width, info.height);
    for (const double scale : scales) {
        for (const QSizeF& screen : screens) {
            const QSizeF view(screen.width() / scale, screen.height() / scale);
            const QPointF places[] = {image.topLeft(), image.center(), image.bottomRight(),
                                      {image.width() * next(1001) / 1000, image.height() * next(1001) / 1000}};
            for (const QPointF& centre : places)
                CheckView(info, QRectF(centre - QPointF(view.width() / 2, view.height() / 2), view), scale);
        }
    }
    return 0;
}
