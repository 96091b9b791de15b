// Measures opening a document the way the reader does (TDocument: the
// manifest validated, then loaded, the picture table filled without waiting
// on the thread, and picture 0 asked for once row 0 is written) against a
// loopback server that answers every request after 20 ms:
//  - a manifest of 1,000 canvases whose image services all declare the Image
//    API 2 context, so every information document is fetched while the picture
//    table fills, and picture 0 downloaded at ",1080" and decoded. Printed as
//    a ratio against the sequential floor of 1,000 x 20 ms;
//  - the peak resident memory of opening the 10,000-canvas manifest (Image API
//    1 context: no information documents), against the manifest's size.
#include "ManifestGenerator.h"

#include "document/Document.h"
#include "iiif/ImageUrl.h"
#include "support/PrivateFolders.h"
#include "support/TestServer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

namespace {

constexpr int kDelayMs = 20;
constexpr int kOpenCanvases = 1000;
constexpr double kOpenTarget = 0.15;   // of the sequential floor
constexpr double kMemoryTarget = 12.0; // times the manifest's size

TTestServer* gServer = nullptr;
QByteArray gOpenManifest;  // 1,000 canvases, Image API 2
QByteArray gLargeManifest; // 10,000 canvases, Image API 1
QByteArray gPicture;       // picture 0 at ",1080"
QString gOpenError;

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(kDelayMs)); }

// Sets the loopback server up as a web server would be: no Nagle delay on its
// answers (httplib writes the header and the body of an answer separately, and
// on a reused connection the body then waits about 40 ms for the client's
// delayed acknowledgement), and a listen backlog for many connections opening
// at once (httplib listens with a backlog of 5; a connection beyond it waits
// a second for its SYN to be sent again). TTestServer sets neither: its
// listening socket is found by its port; accepted connections inherit the
// option. Returns whether the socket was found.
bool TuneLoopbackServer(int port)
{
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in address {};
        socklen_t length = sizeof address;
        int listening = 0;
        socklen_t optionLength = sizeof listening;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET
            || ntohs(address.sin_port) != port
            || getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optionLength) != 0 || !listening)
            continue;
        const int on = 1;
        return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 && listen(fd, 256) == 0;
    }
    return false;
}

// Serves a large body in slices straight from memory (no copy per request).
void ServeManifest(const QString& path, const QByteArray* manifest)
{
    gServer->Handle(path, [manifest](const httplib::Request&, httplib::Response& res) {
        Pause();
        res.set_content_provider(size_t(manifest->size()), "application/ld+json",
                                 [manifest](size_t offset, size_t length, httplib::DataSink& sink) {
                                     const size_t n = std::min<size_t>(length, 1 << 20);
                                     sink.write(manifest->constData() + offset, n);
                                     return true;
                                 });
    });
}

// An information document, as an Image API 2 server answers it.
void ServeInfoDocuments(const QString& prefix)
{
    const std::string origin = gServer->BaseUrl().toStdString();
    gServer->HandlePrefix(prefix, [origin](const httplib::Request& req, httplib::Response& res) {
        Pause();
        const std::string id = origin + req.path;
        res.set_content("{\"@context\":\"http://iiif.io/api/image/2/context.json\",\"@id\":\"" + id +
                            "\",\"protocol\":\"http://iiif.io/api/image\",\"width\":2400,\"height\":3200,"
                            "\"sizes\":[{\"width\":150,\"height\":200},{\"width\":600,\"height\":800}],"
                            "\"tiles\":[{\"width\":512,\"scaleFactors\":[1,2,4,8]}],"
                            "\"profile\":[\"http://iiif.io/api/image/2/level2.json\",{\"formats\":[\"jpg\",\"png\"],"
                            "\"qualities\":[\"default\",\"gray\"],\"supports\":[\"regionByPct\",\"sizeByForcedWh\","
                            "\"sizeByWh\",\"sizeAboveFull\",\"rotationBy90s\",\"mirroring\"]}]}",
                        "application/ld+json");
    });
}

// Picture 0 of a manifest whose image server is at imageServer.
void ServePicture0(const QString& imageServer)
{
    const QString url = imageServer + "/book-page-1.jp2/full/,1080/0/default.jpg";
    gServer->Handle(QUrl(url).path(), [](const httplib::Request&, httplib::Response& res) {
        Pause();
        res.set_content(gPicture.constData(), size_t(gPicture.size()), "image/jpeg");
    });
}

QByteArray MakePicture()
{
    QImage image(810, 1080, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 810, 1080);
    gradient.setColorAt(0, QColor(240, 230, 200));
    gradient.setColorAt(1, QColor(120, 90, 60));
    painter.fillRect(image.rect(), gradient);
    for (int y = 40; y < 1040; y += 24)
        painter.fillRect(60, y, 690 - (y * 37) % 200, 10, QColor(40, 30, 20));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// Opens a document as the reader does, through TDocument: validates the
// manifest, loads it, asks for picture 0 at ",1080" as soon as row 0 is
// written (the fill goes on meanwhile), and returns once the last row is
// written and picture 0 is decoded. Returns the row count.
int OpenDocument(const QString& manifestUrl, QString& error)
{
    TDocument document(QImage(4, 4, QImage::Format_RGB32));
    QEventLoop loop;
    bool filled = false;
    bool pictured = false;
    bool asked = false;
    auto fail = [&](const QString& why) {
        if (error.isEmpty())
            error = why;
        loop.quit();
    };
    auto maybeDone = [&] {
        if (filled && pictured)
            loop.quit();
    };
    QObject::connect(&document, &TDocument::validated, &loop, [&](const TValidation& result) {
        if (result.outcome != TValidation::Valid) {
            fail(QStringLiteral("not valid: ") + result.reason);
            return;
        }
        document.Load(manifestUrl, false, NotCancellable);
    });
    QObject::connect(&document, &TDocument::unreachable, &loop, [&](const QString& reason) { fail(reason); });
    QObject::connect(&document, &TDocument::rowsReady, &loop, [&] {
        if (asked || document.PictureCount() == 0)
            return;
        asked = true;
        const QString resource = document.Picture(0).ResId;
        document.RequestPicture(resource, RewriteImageUrl(resource, {}, QStringLiteral(",1080"), {}, {}, {}),
                                NotCancellable);
    });
    QObject::connect(&document, &TDocument::pictureReady, &loop, [&](const QImage& image, const QString& url) {
        if (image.height() != 1080) {
            fail(QStringLiteral("picture 0 is not 1080 pixels high: ") + url);
            return;
        }
        pictured = true;
        maybeDone();
    });
    QObject::connect(&document, &TDocument::pictureFailed, &loop, [&](bool, bool, const QString& reason) {
        fail(QStringLiteral("picture 0 did not arrive: ") + reason);
    });
    QObject::connect(&document, &TDocument::loaded, &loop, [&] {
        filled = true;
        if (document.PictureCount() == 0)
            fail(QStringLiteral("no pictures"));
        maybeDone();
    });
    QObject::connect(&document, &TDocument::failed, &loop, [&](const TLoadFailure& failure) { fail(failure.message); });
    QTimer::singleShot(120000, &loop, [&] { fail(QStringLiteral("timed out")); });
    document.Validate(manifestUrl, NotCancellable);
    loop.exec();
    return error.isEmpty() ? document.PictureCount() : -1;
}

void BM_Open(benchmark::State& state)
{
    const QString url = gServer->Url("/open/manifest.json");
    for (auto _ : state) {
        QString error;
        const int rows = OpenDocument(url, error);
        if (!error.isEmpty() || rows != kOpenCanvases) {
            gOpenError = error;
            state.SkipWithError("the document did not open");
        }
    }
}

// Peak resident set size since the last reset, in bytes; ru_maxrss where the
// kernel cannot reset it.
bool ResetPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

double PeakMemoryBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toDouble() * 1024.0;
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) * 1024.0;
}

class TCollectingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (!r.error_occurred && (r.run_type == Run::RT_Iteration || r.aggregate_name == "median"))
                seconds[r.run_name.function_name] = r.GetAdjustedRealTime() / 1e3; // ms -> s
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    testmain::TPrivateFolders folders; // never the user's settings or data
    QCoreApplication app(argc, argv);
    // More workers than there are connections, so that the server is never the bottleneck.
    TTestServer server(64);
    const bool tuned = TuneLoopbackServer(server.Port());
    gServer = &server;
    gPicture = MakePicture();

    TManifestShape open;
    open.canvases = kOpenCanvases;
    open.serviceContext = QStringLiteral("http://iiif.io/api/image/2/context.json");
    open.imageServer = server.Url("/iiif2");
    gOpenManifest = GenerateManifest(open);
    ServeManifest("/open/manifest.json", &gOpenManifest);
    ServeInfoDocuments("/iiif2/");
    ServePicture0(open.imageServer);

    TManifestShape large; // 10,000 canvases, Image API 1
    large.imageServer = server.Url("/iiif1");
    gLargeManifest = GenerateManifest(large);
    ServeManifest("/large/manifest.json", &gLargeManifest);
    ServePicture0(large.imageServer);

    // Memory first, before the timed opens leave anything behind.
    QString largeError;
    const bool resetPeak = ResetPeakMemory();
    const double before = PeakMemoryBytes();
    const int largeRows = OpenDocument(server.Url("/large/manifest.json"), largeError);
    const double peak = PeakMemoryBytes();

    benchmark::RegisterBenchmark("open: validate + load + picture 0", BM_Open)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
    benchmark::Initialize(&argc, argv);
    TCollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double floor = kOpenCanvases * kDelayMs / 1000.0;
    std::printf("\nLoopback server answering every request after %d ms%s\n", kDelayMs,
                tuned ? "" : " (its socket options could not be set: add about 40 ms per request)");
    std::printf("%-46s %10s %8s %8s\n", "measure", "value", "ratio", "target");
    const auto opened = reporter.seconds.find("open: validate + load + picture 0");
    if (opened == reporter.seconds.end()) {
        std::printf("open of %d canvases with information documents: FAILED %s\n", kOpenCanvases,
                    qPrintable(gOpenError));
    } else {
        const double ratio = opened->second / floor;
        std::printf("%-46s %8.0fms %7.3fx %7.2fx %s\n", "open of 1,000 canvases / 1,000 x 20 ms", opened->second * 1e3,
                    ratio, kOpenTarget, ratio <= kOpenTarget ? "ok" : "OVER");
    }
    const double size = double(gLargeManifest.size());
    if (largeRows != large.canvases || !largeError.isEmpty()) {
        std::printf("open of %d canvases: FAILED %s\n", large.canvases, qPrintable(largeError));
    } else {
        const double ratio = peak / size;
        std::printf("%-46s %8.1fMB %7.2fx %7.1fx %s\n", "peak resident memory of a 10,000-canvas open", peak / 1e6,
                    ratio, kMemoryTarget, ratio <= kMemoryTarget ? "ok" : "OVER");
        std::printf("  (manifest %.1f MB; resident before the open %.1f MB%s)\n", size / 1e6, before / 1e6,
                    resetPeak ? "" : "; peak since program start");
    }
    return 0;
}
