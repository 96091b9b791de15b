// Measures the full view's deep zoom against a loopback image server that
// holds back every tile for 20 ms (an offscreen full view of 1920 x 1080):
//  1. from a zoom to 100 % on a 6000 x 8000 image until the view is sharp
//     (every visible tile at scale factor 1 drawn), against the floor
//     ceil(visible tiles / 6) x the measured hold-back of a tile: the tiles
//     the view needs, six at a time, as the reader asks for them;
//  2. the 95th percentile of the time a paint takes while panning over tiles
//     already in the cache, against one frame at 60 Hz (16 ms);
//  3. the growth of the process's resident memory while panning at 100 %
//     from corner to corner of a 20,000 x 15,000 image, against the tile
//     cache's cap plus 60 MB.
// The server behaves as image servers do: the bare service id answers 303 to
// "{id}/info.json", which answers the information document (tiles of 512 at
// scale factors 1 to 64); tile requests answer a JPEG of the asked size;
// connections are kept alive.
#include "app/Environment.h"
#include "app/FullImagePage.h"
#include "document/Document.h"
#include "document/TileLoader.h"
#include "support/PrivateFolders.h"
#include "support/ProcessMemory.h"
#include "support/TestServer.h"
#include "viewer/ImageViewerTarnix.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kDelayMs = 20;
constexpr int kScreenHeight = 1080;
constexpr QSize kView(1920, 1080);
// Targets.
constexpr double kSharpFactor = 1.5;
constexpr double kSharpSlackMs = 100.0;
constexpr double kPaintP95Ms = 16.0;
constexpr qint64 kMemorySlackMb = 60;

QByteArray Jpeg(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(200, 190, 160));
    QPainter p(&image);
    p.setPen(QPen(QColor(90, 60, 30), 3));
    p.drawRect(image.rect().adjusted(2, 2, -3, -3));
    p.drawLine(image.rect().topLeft(), image.rect().bottomRight());
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

// The loopback image service: /iiif/<W>x<H> is an image of that size.
class TTileServer {
public:
    TTileServer()
    {
        FServer.HandlePrefix("/iiif/", [this](const httplib::Request& req, httplib::Response& res) { Answer(req, res); });
    }
    QString ServiceId(const QSize& size) const
    {
        return FServer.Url(QStringLiteral("/iiif/%1x%2").arg(size.width()).arg(size.height()));
    }
    QString Manifest(const QSize& size)
    {
        const QString id = ServiceId(size);
        const QString path = QStringLiteral("/m%1x%2.json").arg(size.width()).arg(size.height());
        const QString json =
            QStringLiteral("{\"@context\":\"http://iiif.io/api/presentation/2/context.json\",\"@type\":\"sc:Manifest\","
                           "\"@id\":\"%1\",\"label\":\"Deep\",\"sequences\":[{\"canvases\":[{\"@id\":\"%1/c\",\"label\":\"p\","
                           "\"width\":%2,\"height\":%3,\"images\":[{\"@type\":\"oa:Annotation\",\"motivation\":\"sc:painting\","
                           "\"resource\":{\"@id\":\"%4/full/full/0/default.jpg\",\"service\":{\"@context\":"
                           "\"http://iiif.io/api/image/2/context.json\",\"@id\":\"%4\",\"profile\":\"http://iiif.io/api/image/2/level1.json\"}}}]}]}]}")
                .arg(FServer.Url(path))
                .arg(size.width())
                .arg(size.height())
                .arg(id);
        FServer.Reply(path, 200, json.toUtf8(), "application/json");
        return FServer.Url(path);
    }
    // Tile answers so far, and the mean time each was actually held back.
    int Tiles() const { return FTiles.load(); }
    double MeanHoldMs() const
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FHeldCount ? FHeldMs / FHeldCount : kDelayMs;
    }
    void ResetCounts()
    {
        std::lock_guard<std::mutex> lock(FLock);
        FTiles = 0;
        FHeldMs = 0;
        FHeldCount = 0;
    }

private:
    void Answer(const httplib::Request& req, httplib::Response& res)
    {
        const QStringList parts = QString::fromStdString(req.path).split(u'/', Qt::SkipEmptyParts);
        if (parts.size() < 2) {
            res.status = 404;
            return;
        }
        const QStringList wh = parts[1].split(u'x');
        const int w = wh.value(0).toInt();
        const int h = wh.value(1).toInt();
        if (parts.size() == 2) {
            res.status = 303;
            res.set_header("Location", (ServiceId(QSize(w, h)) + QStringLiteral("/info.json")).toStdString());
            return;
        }
        if (parts.size() == 3 && parts[2] == QLatin1String("info.json")) {
            const QString info = QStringLiteral("{\"@context\":\"http://iiif.io/api/image/2/context.json\",\"@id\":\"%1\","
                                                "\"protocol\":\"http://iiif.io/api/image\",\"width\":%2,\"height\":%3,"
                                                "\"tiles\":[{\"width\":512,\"scaleFactors\":[1,2,4,8,16,32,64]}],"
                                                "\"profile\":[\"http://iiif.io/api/image/2/level1.json\"]}")
                                     .arg(ServiceId(QSize(w, h)))
                                     .arg(w)
                                     .arg(h);
            res.set_content(info.toStdString(), "application/json");
            return;
        }
        if (parts.size() != 6) {
            res.status = 400;
            return;
        }
        // {region}/{size}/{rotation}/{quality}.{format}
        QSize size;
        const QString region = parts[2];
        const QString sized = parts[3];
        QSize regionSize(w, h);
        if (region != QLatin1String("full")) {
            const QStringList r = region.split(u',');
            regionSize = QSize(r.value(2).toInt(), r.value(3).toInt());
        }
        const QStringList s = sized.split(u',');
        if (!s.value(0).isEmpty() && !s.value(1).isEmpty()) {
            size = QSize(s[0].toInt(), s[1].toInt());
        } else if (!s.value(0).isEmpty()) {
            const int sw = s[0].toInt();
            size = QSize(sw, std::max(1, int(std::lround(double(regionSize.height()) * sw / regionSize.width()))));
        } else if (!s.value(1).isEmpty()) {
            const int sh = s[1].toInt();
            size = QSize(std::max(1, int(std::lround(double(regionSize.width()) * sh / regionSize.height()))), sh);
        } else {
            size = regionSize;
        }
        const bool tile = region != QLatin1String("full");
        QElapsedTimer held;
        held.start();
        if (tile)
            std::this_thread::sleep_for(std::chrono::milliseconds(kDelayMs));
        const std::string body = Cached(size);
        if (tile) {
            std::lock_guard<std::mutex> lock(FLock);
            FHeldMs += double(held.nsecsElapsed()) / 1e6;
            ++FHeldCount;
            ++FTiles;
        }
        res.set_content(body, "image/jpeg");
    }
    std::string Cached(const QSize& size)
    {
        std::lock_guard<std::mutex> lock(FLock);
        auto key = std::make_pair(size.width(), size.height());
        auto it = FJpegs.find(key);
        if (it == FJpegs.end())
            it = FJpegs.emplace(key, Jpeg(size).toStdString()).first;
        return it->second;
    }

    TTestServer FServer{32};
    mutable std::mutex FLock;
    std::map<std::pair<int, int>, std::string> FJpegs;
    std::atomic<int> FTiles{0};
    double FHeldMs = 0;
    int FHeldCount = 0;
};

bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct TOpened {
    std::unique_ptr<TDocument> document;
    std::unique_ptr<TFullImagePage> page;
};

// Opens the one-picture manifest and shows its picture at screen height in an
// offscreen full view of kView; returns once the picture and its information
// document are in.
bool Open(const QString& manifest, TOpened& opened)
{
    QImage placeholder(10, 10, QImage::Format_RGB32);
    opened.document = std::make_unique<TDocument>(placeholder);
    opened.page = std::make_unique<TFullImagePage>(opened.document.get());
    opened.page->resize(kView.width(), kView.height() + 80);
    opened.page->show();
    TDocument& d = *opened.document;
    bool loaded = false;
    QObject::connect(&d, &TDocument::loaded, [&loaded] { loaded = true; });
    d.Load(manifest, false, NotCancellable);
    if (!WaitUntil([&] { return loaded; }, 30000))
        return false;
    opened.page->ShowFullImage(0, TFullImagePage::ScreenSize(), NotCancellable);
    TFullImagePage& page = *opened.page;
    if (!WaitUntil([&] { return !page.Viewer()->Bitmap().isNull() && page.FullImageSize().isValid() && !page.FullImageSize().isEmpty(); },
                   30000))
        return false;
    // The viewer's visible area is the view's size (the page's bars around it).
    page.resize(page.size() + (kView - page.Viewer()->viewport()->size()));
    QApplication::processEvents();
    return true;
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t i = std::min(values.size() - 1, size_t(std::ceil(p * double(values.size())) - 1));
    return values[i];
}

} // namespace

int main(int argc, char** argv)
{
    testmain::TPrivateFolders folders; // never the user's settings or data
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Environment().ScreenHeight = kScreenHeight;
    TTileServer server;
    bool ok = true;

    // --- 1. zoom to 100 % until sharp ---
    {
        TOpened o;
        if (!Open(server.Manifest(QSize(6000, 8000)), o)) {
            std::printf("deep zoom: the 6000 x 8000 picture did not open\n");
            return 2;
        }
        TFullImagePage& page = *o.page;
        TImageViewerTarnix& viewer = *page.Viewer();
        server.ResetCounts();
        bool drawn = false;
        QObject::connect(&page, &TFullImagePage::tilesDrawn, [&] { drawn = page.TileScaleFactor() == 1; });
        QElapsedTimer clock;
        clock.start();
        viewer.ShowActualSize();
        viewer.Center();
        const bool sharp = WaitUntil([&] { return drawn && page.TilesComplete() && page.TileScaleFactor() == 1; }, 30000);
        const double sharpMs = double(clock.nsecsElapsed()) / 1e6;
        const int visible = int(page.WantedTiles().size());
        const double floorMs = std::ceil(visible / double(TTileLoader::MaxInFlight)) * server.MeanHoldMs();
        const double ratio = sharpMs / floorMs;
        const bool pass = sharp && sharpMs <= kSharpFactor * floorMs + kSharpSlackMs;
        std::printf("view %d x %d: ", viewer.viewport()->width(), viewer.viewport()->height());
        std::printf("zoom to 100 %% until sharp: %.1f ms for %d visible tiles (%d tile requests), floor %.1f ms "
                    "(ceil(%d / %d) x %.1f ms held back): ratio %.2f (target <= %.1f x floor + %.0f ms) %s\n",
                    sharpMs, visible, server.Tiles(), floorMs, visible, TTileLoader::MaxInFlight, server.MeanHoldMs(), ratio,
                    kSharpFactor, kSharpSlackMs, pass ? "PASS" : "FAIL");
        ok = ok && pass;

        // --- 2. paints while panning over cached tiles ---
        // A strip of tiles is loaded first; the pan then moves only over it.
        const QPointF start = viewer.ViewportPosition();
        const double span = 600;
        for (double dx = -span; dx <= span; dx += 300) {
            viewer.SetViewportPosition(start + QPointF(dx, 0));
            WaitUntil([&] { return page.TilesComplete(); }, 10000);
        }
        std::vector<double> paints;
        for (int round = 0; round < 3; ++round) {
            for (double dx = -span; dx <= span; dx += 15) {
                viewer.SetViewportPosition(start + QPointF(dx, 0));
                QElapsedTimer paint;
                paint.start();
                viewer.viewport()->repaint();
                paints.push_back(double(paint.nsecsElapsed()) / 1e6);
            }
        }
        const double p95 = Percentile(paints, 0.95);
        const bool paintPass = p95 < kPaintP95Ms;
        std::printf("paint while panning over cached tiles: p95 %.2f ms over %zu paints, against one frame at 60 Hz "
                    "(16 ms): ratio %.2f (target < 1) %s\n",
                    p95, paints.size(), p95 / kPaintP95Ms, paintPass ? "PASS" : "FAIL");
        ok = ok && paintPass;
    }

    // --- 3. memory while panning corner to corner of a 20,000 x 15,000 image ---
    {
        TOpened o;
        if (!Open(server.Manifest(QSize(20000, 15000)), o)) {
            std::printf("deep zoom: the 20000 x 15000 picture did not open\n");
            return 2;
        }
        TFullImagePage& page = *o.page;
        TImageViewerTarnix& viewer = *page.Viewer();
        viewer.ShowActualSize();
        WaitUntil([&] { return page.TilesComplete(); }, 30000);
        const qint64 before = processmemory::NowMb();
        processmemory::ResetPeak();
        const QSizeF content = viewer.ContentBounds().size();
        const QSize port = viewer.ViewportSize();
        const int steps = 40;
        int sharpSteps = 0;
        for (int i = 0; i <= steps; ++i) {
            const double f = double(i) / steps;
            viewer.SetViewportPosition(QPointF(f * (content.width() - port.width()), f * (content.height() - port.height())));
            sharpSteps += WaitUntil([&] { return page.TilesComplete(); }, 10000) ? 1 : 0;
        }
        const qint64 peak = processmemory::PeakMb();
        const qint64 growth = peak - before;
        const qint64 capMb = page.TileLoader()->CacheCapacity() / (1024 * 1024);
        const bool pass = growth <= capMb + kMemorySlackMb;
        std::printf("memory while panning corner to corner at 100 %% (20000 x 15000, %d of %d steps sharp): peak %lld MB, "
                    "%lld MB above the start, against the tile cache's cap %lld MB + %lld MB: ratio %.2f (target <= 1) %s\n",
                    sharpSteps, steps + 1, (long long)peak, (long long)growth, (long long)capMb, (long long)kMemorySlackMb,
                    double(growth) / double(capMb + kMemorySlackMb), pass ? "PASS" : "FAIL");
        ok = ok && pass;
    }
    return ok ? 0 : 1;
}
