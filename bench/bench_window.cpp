// Measures opening a document in the real main window (offscreen), against a
// loopback image server that adds 20 ms to every answer, for manifests of
// 1,000 and 10,000 canvases whose image services each want their information
// document:
//  1. from the open command to picture 0 shown with the overlay down;
//  2. from the open command to the end of the fill (every row written);
//  3. the longest time the window thread's event loop went without turning;
//  4. the growth of the process's peak resident memory over the open.
//
// Each canvas count is opened by a fresh child process (this program run with
// "--child"), so that no peak carries over from one to the next. The server
// runs in the parent: the child's memory is the reader's alone. The server
// behaves as image servers do: every canvas has its own service; the bare
// service id answers 303 to "{id}/info.json", which answers the information
// document; image requests answer a small JPEG; connections are kept alive.
// It counts what it is asked, by kind, and measures how long each answer was
// actually held back, so that every floor below is made of measured delays:
//  - picture 0: the requests it needs one after another (the manifest's
//    address probed and downloaded, twice: validation then loading; canvas
//    0's information document; picture 0 itself);
//  - the fill: the four manifest requests, then the information documents in
//    rounds of as many as the reader fetches at a time.
//
// Set BENCH_WINDOW_WRAP to a command prefix to run the children under it
// (for example "perf record -g -o /tmp/window.data --"), and
// BENCH_WINDOW_TRACE to a number of milliseconds to have the children report
// every event of the window thread that takes longer.
#include "ManifestGenerator.h"

#include "app/Environment.h"
#include "app/DocumentPage.h"
#include "app/GalleryPage.h"
#include "app/MainForm.h"
#include "app/ValidatorPane.h"
#include "iiif/InfoDocFetcher.h"
#include "support/PrivateFolders.h"
#include "support/ScriptedPrompt.h"
#include "support/TestServer.h"
#include "viewer/ImageViewerTarnix.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <httplib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each answer of the server sleeps this long before it is sent. The floors in the table add up the
// delays the server actually measured, not multiples of this figure.
constexpr int kDelayMs = 20;
// The child gives the window this screen height. Picture 0 counts as shown once the viewer's
// bitmap is this tall. The server tells the full picture from a thumbnail by the size ",1080" in
// the path.
constexpr int kScreenHeight = 1080;
// Threads of the loopback server, shared by the probe, the image services and every manifest it
// serves.
constexpr int kServerThreads = 64;
// Each count is opened by its own child process, one after another, in this order.
constexpr std::array<int, 2> kCanvasCounts{1000, 10000};
// The child gives up after this long. The parent waits a further minute before it reads what the
// child printed.
constexpr int kChildTimeoutMs = 240000;

// Targets.
constexpr double kPicture0Factor = 3.0; // x t0, plus:
// Picture 0's bound is kPicture0Factor x t0 + this slack. For example, a t0 of 120 ms gives 3 x
// 120 + 200 = 560 ms.
constexpr double kPicture0SlackMs = 200.0;
// The end of the fill may take at most this many times its floor.
constexpr double kFillRatio = 1.3;
constexpr double kGapMs = 100.0;
// The growth of the peak may be at most kMemoryFactor x the manifest's size + kMemorySlackMb. For
// a 5 MB manifest that is 12 x 5 + 50 = 110 MB.
constexpr double kMemoryFactor = 12.0; // x the manifest's size, plus:
constexpr double kMemorySlackMb = 50.0;
// Decimal megabytes, as the table's heading says.
constexpr double kMb = 1e6;

// --------------------------------------------------------------- child side

// A figure of /proc/self/status in kB; -1 when the system does not tell.
qint64 StatusKb(const char* field)
{
    // Reads the whole file and takes the first line that begins with field, which includes its
    // colon. From "VmHWM:   123456 kB" it cuts off the field, trims the rest and keeps the first
    // word: 123456.
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Starts the peak over from what is resident now.
bool ResetPeak()
{
    // On Linux, writing "5" to clear_refs resets the peak resident figure (VmHWM) to the current
    // resident size. Returns false when the file cannot be opened or the byte is not written.
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// The parent only prints this name. "?" covers a value outside the four listed stages.
const char* StageName(TOpenStage stage)
{
    switch (stage) {
    case TOpenStage::None:
        return "none";
    case TOpenStage::Validating:
        return "validating";
    case TOpenStage::Loading:
        return "loading";
    case TOpenStage::Filling:
        return "filling";
    }
    return "?";
}

// With BENCH_WINDOW_TRACE set to a number of milliseconds, every event of the
// window thread that takes longer is reported on stderr, with its time since
// the open command.
class TTracingApplication : public QApplication {
public:
    // An unset or non-numeric variable converts to 0, which turns tracing off. "2.5" gives
    // 2,500,000 ns.
    TTracingApplication(int& argc, char** argv, const QElapsedTimer* clock)
        : QApplication(argc, argv)
        , FClock(clock)
        , FThresholdNs(qint64(qEnvironmentVariable("BENCH_WINDOW_TRACE").toDouble() * 1e6))
    {
    }
    bool notify(QObject* receiver, QEvent* event) override
    {
        // Events pass straight through when tracing is off, before the clock is started by the
        // open command, or when they are delivered on a thread other than the application's.
        if (FThresholdNs <= 0 || !FClock->isValid() || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        // Nested deliveries are each timed, so an outer event's time includes the time of the
        // events handled inside it.
        const qint64 start = FClock->nsecsElapsed();
        const int type = int(event->type());
        const bool result = QApplication::notify(receiver, event);
        const qint64 spent = FClock->nsecsElapsed() - start;
        if (spent >= FThresholdNs)
            std::fprintf(stderr, "[trace] at %8.1f ms: %6.1f ms in event %d to %s \"%s\"\n", start / 1e6, spent / 1e6, type,
                         receiver->metaObject()->className(), qPrintable(receiver->objectName()));
        return result;
    }

private:
    // Not owned. It points at RunChild's clock, which is declared before the application and so
    // outlives it.
    const QElapsedTimer* FClock;
    qint64 FThresholdNs;
};

// One "@key value" line with three decimals. RunCanvasCount keeps only lines that start with '@'
// and have exactly two words.
void Put(const char* key, double value) { std::printf("@%s %.3f\n", key, value); }

// Opens the manifest at manifestUrl in a new main window and prints what it
// measured as "@key value" lines. Returns 0 when the document opened with
// every row written, 2 otherwise.
int RunChild(int argc, char** argv, int canvases, const QString& manifestUrl, const QString& probeUrl)
{
    // The window runs offscreen unless the caller chose another platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Stays invalid until the open command. Until then TTracingApplication reports nothing.
    QElapsedTimer clock; // from the open command
    TTracingApplication app(argc, argv, &clock);

    // The window reads its settings from ExeDir. A temporary folder gets a configuration whose
    // probe address is the parent's /probe handler.
    QTemporaryDir exeDir;
    QFile cfg(exeDir.filePath(QStringLiteral("Folianne.cfg")));
    if (!cfg.open(QIODevice::WriteOnly))
        return 2;
    cfg.write(QStringLiteral("<vireo><appSettings><apiUrls><auth></auth><probe>%1</probe></apiUrls></appSettings></vireo>")
                  .arg(probeUrl)
                  .toUtf8());
    cfg.close();
    Environment().ExeDir = exeDir.path();
    Environment().ScreenHeight = kScreenHeight;
    TScriptedPrompt prompt;
    // Every question the window asks is answered yes. The prompts end up in prompt.Log(), which a
    // failure message prints.
    prompt.SetDefaultAnswer(true);

    auto form = std::make_unique<TMainForm>(&prompt);
    form->CreateCompanions();
    form->resize(TMainForm::DesignClientWidth, TMainForm::DesignClientHeight);
    form->show();
    // The start-up and the first paintings settle.
    QElapsedTimer settle;
    settle.start();
    // Up to 300 ms of processing, each pass up to 20 ms, so start-up work does not fall inside the
    // measured open.
    while (settle.elapsed() < 300)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // The window's controls, by their names (looked up once, outside the measured turns).
    auto* documentPage = form->findChild<TDocumentPage*>(QStringLiteral("DocumentPage"));
    auto* overlay = form->findChild<QWidget*>(QStringLiteral("LayoutAniIndicator"));
    auto* viewer = form->findChild<TImageViewerTarnix*>(QStringLiteral("FullImageNew"));
    auto* gallery = form->findChild<TGalleryPage*>(QStringLiteral("GalleryPage"));
    // The check comes before any measurement, so a window without these controls prints no "@"
    // lines. The parent then sees "opened" as -1.
    if (!documentPage || !overlay || !viewer || !gallery) {
        std::fprintf(stderr, "the window lacks a control the benchmark uses\n");
        return 2;
    }
    // The reader had the gallery open last: its thumbnails load as rows arrive.
    documentPage->RememberTab(form->findChild<QWidget*>(QStringLiteral("GalleryTabItem")));
    form->findChild<QLineEdit*>(QStringLiteral("Edit_DocUrl"))->setText(manifestUrl);

    auto nowMs = [&clock] { return double(clock.nsecsElapsed()) / 1e6; };
    // Zero is the moment of the open command, so the first gap runs from the click to the first
    // tick.
    double lastTurn = 0;
    double maxGap = 0;
    double maxGapEnd = 0;
    const char* maxGapStage = "none";
    long turns = 0;
    // -1 means "never happened". The parent receives -1 for it too.
    double validatedAt = -1, startedAt = -1, openedAt = -1, firstRowsAt = -1, loadedAt = -1;
    double picture0At = -1, commandEndedAt = -1, finishedAt = -1;
    qint64 hwmAtPicture0 = -1, hwmAtValidated = -1, hwmAtOpened = -1;
    bool timedOut = false;

    // Each tick of the 1 ms timer is one turn of the loop, and the time between two ticks is how
    // long the loop was held up. Ticks at 10.0 and 85.4 ms give a gap of 75.4 ms, recorded with
    // the stage that is current at 85.4 ms.
    auto turn = [&](double now) {
        const double gap = now - lastTurn;
        if (gap > maxGap) {
            maxGap = gap;
            maxGapEnd = now;
            maxGapStage = StageName(form->Opening().Stage());
        }
        lastTurn = now;
        ++turns;
    };
    // Picture 0 counts as shown the first time the document is open, the overlay is hidden, the
    // viewer holds a bitmap of screen height, and opening is filling or done. Later calls return
    // at once, so the time and the peak are taken only once.
    auto checkPicture0 = [&] {
        if (picture0At >= 0)
            return;
        const TOpenStage stage = form->Opening().Stage();
        if (form->IsDocumentOpen() && !overlay->isVisible()
            && viewer->Bitmap().height() == kScreenHeight
            && (stage == TOpenStage::Filling || stage == TOpenStage::None)) {
            picture0At = nowMs();
            hwmAtPicture0 = StatusKb("VmHWM:");
        }
    };

    QEventLoop loop;
    QTimer turns1ms;
    // A precise 1 ms timer. A tick that comes late shows how long the loop could not turn.
    turns1ms.setTimerType(Qt::PreciseTimer);
    turns1ms.setInterval(1);
    QObject::connect(&turns1ms, &QTimer::timeout, [&] {
        turn(nowMs());
        checkPicture0();
    });
    // Connected after the window's own handlers: each runs once the window has
    // taken the report in.
    TDocument* document = form->Document();
    QObject::connect(document, &TDocument::validated, [&] {
        validatedAt = nowMs();
        hwmAtValidated = StatusKb("VmHWM:");
    });
    QObject::connect(document, &TDocument::started, [&] { startedAt = nowMs(); });
    QObject::connect(document, &TDocument::opened, [&] {
        openedAt = nowMs();
        hwmAtOpened = StatusKb("VmHWM:");
    });
    QObject::connect(document, &TDocument::rowsReady, [&] {
        if (firstRowsAt < 0)
            firstRowsAt = nowMs();
    });
    QObject::connect(document, &TDocument::loaded, [&] { loadedAt = nowMs(); });
    QObject::connect(document, &TDocument::pictureReady, [&] { checkPicture0(); });
    // The overlay-down signal may come more than once. Only its first time is kept.
    QObject::connect(&form->Opening(), &TOpenController::commandEnded, [&] {
        if (commandEndedAt < 0)
            commandEndedAt = nowMs();
        checkPicture0();
    });
    // Picture 0 is checked one last time. A final turn makes a gap that ends at the finish count
    // too, and then the loop stops.
    QObject::connect(&form->Opening(), &TOpenController::finished, [&] {
        checkPicture0();
        finishedAt = nowMs();
        turn(finishedAt);
        loop.quit();
    });
    // On timeout the loop quits with timedOut set, which makes "opened" 0.
    QTimer::singleShot(kChildTimeoutMs, &loop, [&] {
        timedOut = true;
        loop.quit();
    });

    // The peak is reset before hwmBefore is read, so the growth measures the open and not the
    // start-up. If the reset fails, the parent adds a note.
    const bool peakReset = ResetPeak();
    const qint64 hwmBefore = StatusKb("VmHWM:");
    const qint64 rssBefore = StatusKb("VmRSS:");
    // The clock starts right before the click. Every time printed is counted from here, and
    // tracing starts here too.
    clock.start();
    turns1ms.start();
    form->ButtonDocOpenClick();
    // Shows how much of the open ran inside the click handler before it returned.
    const double clickReturned = nowMs();
    // Returns when opening finishes or the timeout fires.
    loop.exec();
    turns1ms.stop();
    const qint64 hwmAfter = StatusKb("VmHWM:");
    const qint64 rssAfter = StatusKb("VmRSS:");

    // Counts the rows whose picture has DumbImg set. The parent prints them as rows "without a
    // usable service".
    int dumbRows = 0;
    for (int i = 0; i < document->PictureCount(); ++i)
        dumbRows += document->Picture(i).DumbImg ? 1 : 0;
    // The open counts as a success only if it finished in time, the document is open and idle, the
    // row count equals both the document's canvas count and the requested count, and picture 0 was
    // seen.
    const bool opened = !timedOut && form->IsDocumentOpen() && form->Opening().Stage() == TOpenStage::None
                        && document->CanvasCount() == canvases && document->PictureCount() == canvases && picture0At >= 0
                        && finishedAt >= 0;
    if (!opened)
        std::fprintf(stderr, "child %d: the document did not open (timed out %d, stage %s, rows %d of %d): %s\n", canvases,
                     int(timedOut), StageName(form->Opening().Stage()), document->PictureCount(), document->CanvasCount(),
                     qPrintable(prompt.Log().join(QStringLiteral(" | "))));

    Put("opened", opened ? 1 : 0);
    Put("rows", document->PictureCount());
    Put("dumb_rows", dumbRows);
    Put("validator_lines", form->findChild<TValidatorPane*>("MemoValidator")->LineCount());
    Put("click_returned_ms", clickReturned);
    Put("validated_ms", validatedAt);
    Put("started_ms", startedAt);
    Put("opened_ms", openedAt);
    Put("first_rows_ms", firstRowsAt);
    Put("picture0_ms", picture0At);
    Put("command_ended_ms", commandEndedAt);
    Put("loaded_ms", loadedAt);
    Put("finished_ms", finishedAt);
    Put("max_gap_ms", maxGap);
    Put("max_gap_end_ms", maxGapEnd);
    std::printf("@max_gap_stage %s\n", maxGapStage);
    Put("turns", double(turns));
    Put("peak_reset", peakReset ? 1 : 0);
    Put("hwm_before_kb", double(hwmBefore));
    Put("hwm_validated_kb", double(hwmAtValidated));
    Put("hwm_opened_kb", double(hwmAtOpened));
    Put("hwm_picture0_kb", double(hwmAtPicture0));
    Put("hwm_after_kb", double(hwmAfter));
    Put("rss_before_kb", double(rssBefore));
    Put("rss_after_kb", double(rssAfter));
    // Flushed before the window is torn down, so the parent gets every line even if teardown goes
    // wrong.
    std::fflush(stdout);

    // The thumbnail loader is stopped before the window is destroyed.
    gallery->StopThumbnailLoader();
    form.reset();
    return opened ? 0 : 2;
}

// --------------------------------------------------------------- server side

enum class TKind { Manifest, InfoJson, BareId, Picture, Thumbnail, Probe, Other, Count };

// One answered request, as the parent later sorts and sums them.
struct TServed {
    TKind kind;
    std::string path;
    double delayMs; // how long the answer was actually held back
    int port;       // the client's end of the connection
};

// Handler threads append to gServed concurrently, so every access holds gServedMutex.
std::mutex gServedMutex;
std::vector<TServed> gServed;

// Holds the answer back by the configured delay; returns how long that took.
double Pause()
{
    // Measures the real sleep, which can be longer than kDelayMs when threads are busy. The floors
    // are built from these figures.
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(kDelayMs));
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Called after the pause, when the answer is about to go out. req.path carries no query string.
void Record(TKind kind, const httplib::Request& req, double delayMs)
{
    std::lock_guard<std::mutex> lock(gServedMutex);
    gServed.push_back({kind, req.path, delayMs, req.remote_port});
}

// A gradient with dark bars of different widths, so the JPEG has real content to decode. Picture 0
// is 810 x 1080 and the thumbnail 113 x 150.
QByteArray Jpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(240, 230, 200));
    gradient.setColorAt(1, QColor(120, 90, 60));
    painter.fillRect(image.rect(), gradient);
    // For a height of 1080 the bars start at y = 43, step by 24 and stop before y = 1037. Each
    // bar's width shrinks by (y x 37) mod (width / 4 + 1).
    for (int y = height / 25; y < height - height / 25; y += std::max(2, height / 45))
        painter.fillRect(width / 13, y, width * 4 / 5 - (y * 37) % (width / 4 + 1), std::max(1, height / 100),
                         QColor(40, 30, 20));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// The image services under prefix: bare id, information document, images.
void ServeImages(TTestServer& server, const QString& prefix, std::shared_ptr<const QByteArray> picture,
                 std::shared_ptr<const QByteArray> thumbnail)
{
    const std::string origin = server.BaseUrl().toStdString();
    // For a screen height of 1080 this is "/full/,1080/", the size the viewer asks for picture 0.
    const std::string screenSize = "/full/," + std::to_string(kScreenHeight) + "/";
    server.HandlePrefix(prefix, [=](const httplib::Request& req, httplib::Response& res) {
        const std::string& path = req.path;
        static const std::string info = "/info.json";
        // Every request under the prefix is delayed, including those that end in 404.
        const double delay = Pause();
        // A path that ends in "/info.json" is answered with a document whose id is the origin plus
        // the path without that suffix. "/iiif/b1000/book-page-1.jp2/info.json" gets the id
        // ".../iiif/b1000/book-page-1.jp2".
        if (path.size() > info.size() && path.compare(path.size() - info.size(), info.size(), info) == 0) {
            const std::string id = origin + path.substr(0, path.size() - info.size());
            res.set_content("{\"@context\":\"http://iiif.io/api/image/2/context.json\",\"@id\":\"" + id
                                + "\",\"protocol\":\"http://iiif.io/api/image\",\"width\":2400,\"height\":3200,"
                                  "\"sizes\":[{\"width\":113,\"height\":150},{\"width\":600,\"height\":800}],"
                                  "\"tiles\":[{\"width\":512,\"scaleFactors\":[1,2,4,8]}],"
                                  "\"profile\":[\"http://iiif.io/api/image/2/level2.json\",{\"formats\":[\"jpg\",\"png\"],"
                                  "\"qualities\":[\"default\",\"gray\"],\"supports\":[\"regionByPct\",\"sizeByH\","
                                  "\"sizeByForcedWh\",\"sizeByWh\",\"rotationBy90s\",\"mirroring\"]}]}",
                            "application/ld+json");
            Record(TKind::InfoJson, req, delay);
        } else if (path.find(screenSize) != std::string::npos) {
            res.set_content(picture->constData(), size_t(picture->size()), "image/jpeg");
            Record(TKind::Picture, req, delay);
        } else if (path.find("/full/") != std::string::npos) {
            res.set_content(thumbnail->constData(), size_t(thumbnail->size()), "image/jpeg");
            Record(TKind::Thumbnail, req, delay);
        } else if (path.find(".jp2") != std::string::npos && path.find(".jp2/", path.find(".jp2")) == std::string::npos) {
            // The bare service id: where its document is.
            res.status = 303;
            res.set_header("Location", origin + path + info);
            res.set_content("See Other", "text/plain");
            Record(TKind::BareId, req, delay);
        } else {
            res.status = 404;
            res.set_content("Not found", "text/plain");
            Record(TKind::Other, req, delay);
        }
    });
}

// A large body sent in slices straight from memory.
void ServeManifest(TTestServer& server, const QString& path, std::shared_ptr<const QByteArray> manifest)
{
    // The delay and the record come before the body streams, so the recorded delay leaves out
    // transfer time. Each call of the provider writes at most 1 MiB from offset, and the rest goes
    // out on later calls.
    server.Handle(path, [manifest](const httplib::Request& req, httplib::Response& res) {
        const double delay = Pause();
        Record(TKind::Manifest, req, delay);
        res.set_content_provider(size_t(manifest->size()), "application/ld+json",
                                 [manifest](size_t offset, size_t length, httplib::DataSink& sink) {
                                     const size_t n = std::min<size_t>(length, 1 << 20);
                                     return sink.write(manifest->constData() + offset, n);
                                 });
    });
}

struct TRun {
    int canvases = 0;
    double manifestBytes = 0;
    bool opened = false;
    int exitCode = -1;
    std::map<std::string, double> values;
    std::map<std::string, std::string> words;
    std::vector<TServed> served;

    // A key the child did not print reads as -1, the same value the child uses for "never".
    double V(const std::string& key) const
    {
        auto it = values.find(key);
        return it == values.end() ? -1 : it->second;
    }
    int Count(TKind kind) const
    {
        return int(std::count_if(served.begin(), served.end(), [kind](const TServed& s) { return s.kind == kind; }));
    }
};

// Serves this count's manifest, runs the child against it, and collects both the child's figures
// and the server's record of the run.
TRun RunCanvasCount(TTestServer& server, int canvases)
{
    TRun run;
    run.canvases = canvases;
    // For 1000 canvases the prefix is "/iiif/b1000/". The manifest's image server is the same
    // address without the trailing slash.
    const QString prefix = QStringLiteral("/iiif/b%1/").arg(canvases);
    TManifestShape shape;
    shape.canvases = canvases;
    shape.serviceContext = QStringLiteral("http://iiif.io/api/image/2/context.json");
    shape.serviceProfile = QStringLiteral("http://iiif.io/api/image/2/level2.json");
    shape.imageServer = server.Url(prefix.chopped(1));
    auto manifest = std::make_shared<const QByteArray>(GenerateManifest(shape));
    run.manifestBytes = double(manifest->size());
    const QString manifestPath = QStringLiteral("/book-%1/manifest.json").arg(canvases);
    ServeManifest(server, manifestPath, manifest);
    {
        std::lock_guard<std::mutex> lock(gServedMutex);
        gServed.clear();
    }

    // The wrap command's words come first. When the variable is empty, takeFirst yields this
    // executable.
    QStringList command = qEnvironmentVariable("BENCH_WINDOW_WRAP").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    command << QCoreApplication::applicationFilePath() << QStringLiteral("--child") << QString::number(canvases)
            << server.Url(manifestPath) << server.Url(QStringLiteral("/probe"));
    QProcess child;
    // The child's stderr, with traces and failure messages, goes straight to ours. Only stdout is
    // captured and parsed.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(command.takeFirst(), command);
    if (!child.waitForStarted(10000)) {
        std::fprintf(stderr, "the child for %d canvases did not start\n", canvases);
        return run;
    }
    child.waitForFinished(kChildTimeoutMs + 60000);
    // A crash gives -1, as does a child that never finished.
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    // Numbers go to values. A second word that is not a number, such as the stage of the longest
    // gap, goes to words.
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith('@'))
            continue;
        const QList<QByteArray> parts = line.mid(1).split(' ');
        if (parts.size() != 2)
            continue;
        bool ok = false;
        const double value = parts[1].toDouble(&ok);
        if (ok)
            run.values[parts[0].toStdString()] = value;
        else
            run.words[parts[0].toStdString()] = parts[1].toStdString();
    }
    // Success is judged by the child's own "@opened" line, not by its exit code.
    run.opened = run.V("opened") == 1;
    // Idle connections of the child end with it; the server's last answers are recorded.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard<std::mutex> lock(gServedMutex);
        // Moving leaves gServed in a valid but unspecified state, so clear() empties it for the
        // next run.
        run.served = std::move(gServed);
        gServed.clear();
    }
    return run;
}

// Groups digits by three from the right. "10000" has five digits, so a comma goes before the digit
// at index 2: "10,000".
std::string Thousands(long n)
{
    const std::string digits = std::to_string(n);
    std::string s;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            s += ',';
        s += digits[i];
    }
    return s;
}

// Any row over its target turns this false, and the program then exits 1.
bool gAllWithinTargets = true;

void Row(int canvases, const char* measure, const std::string& value, const std::string& floor, const std::string& ratio,
         const std::string& target, bool ok)
{
    gAllWithinTargets = gAllWithinTargets && ok;
    std::printf("%7s  %-20s %11s %11s %8s  %-28s %s\n", Thousands(canvases).c_str(), measure, value.c_str(), floor.c_str(),
                ratio.c_str(), target.c_str(), ok ? "ok" : "OVER");
}

// The result is cut off at 63 characters.
std::string Fmt(const char* format, double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, v);
    return buffer;
}

int RunParent()
{
    // One server serves both runs. The probe and the image services are registered once, and each
    // run adds its own manifest path.
    TTestServer server(kServerThreads);
    auto picture = std::make_shared<const QByteArray>(Jpeg(kScreenHeight * 3 / 4, kScreenHeight));
    auto thumbnail = std::make_shared<const QByteArray>(Jpeg(113, 150));
    server.Handle(QStringLiteral("/probe"), [](const httplib::Request& req, httplib::Response& res) {
        const double delay = Pause();
        res.set_content("ok", "text/plain");
        Record(TKind::Probe, req, delay);
    });
    ServeImages(server, QStringLiteral("/iiif/"), picture, thumbnail);

    std::vector<TRun> runs;
    bool allOpened = true;
    for (int canvases : kCanvasCounts) {
        runs.push_back(RunCanvasCount(server, canvases));
        const TRun& run = runs.back();
        if (!run.opened) {
            std::fprintf(stderr, "%d canvases: the document did not open (child exit %d)\n", canvases, run.exitCode);
            allOpened = false;
        }
    }

    std::printf("\nOpening a document in the main window: %d ms added to every answer, information documents %d at a "
                "time, picture 0 at \",%d\"\n",
                kDelayMs, TInfoDocFetcher::MaxConcurrent, kScreenHeight);
    std::printf("(times from the open command; floors are sums of the delays the server measured; MB = 10^6 bytes)\n\n");
    std::printf("%7s  %-20s %11s %11s %8s  %-28s %s\n", "canvas", "measure", "value", "floor", "ratio", "target", "verdict");
    std::vector<std::string> notes;
    for (const TRun& run : runs) {
        if (!run.opened) {
            std::printf("%7s  the document did not open (child exit %d)\n", Thousands(run.canvases).c_str(), run.exitCode);
            continue;
        }
        // The requests picture 0 waits for, one after another.
        double manifestSide = 0;
        int manifestRequests = 0;
        double info0 = -1;
        double picture0 = -1;
        double infoDelays = 0;
        int infoRequests = 0;
        double maxDelay = 0;
        double allDelays = 0;
        std::set<int> ports;
        for (const TServed& s : run.served) {
            allDelays += s.delayMs;
            maxDelay = std::max(maxDelay, s.delayMs);
            ports.insert(s.port);
            // Only the first four manifest requests count: the two probes and the two downloads
            // that picture 0 waits for.
            if (s.kind == TKind::Manifest && manifestRequests < 4) {
                manifestSide += s.delayMs;
                ++manifestRequests;
            }
            // Bare ids and information documents both count toward the fill's rounds.
            if (s.kind == TKind::InfoJson || s.kind == TKind::BareId) {
                infoDelays += s.delayMs;
                ++infoRequests;
                // Canvas 0's document (and the bare id, were it asked first).
                const std::string service = "/book-page-1.jp2";
                const size_t at = s.path.find(service);
                // Matches canvas 0's service when the path ends right at it or continues with
                // "/info.json". If the bare id came first, both delays add up in info0. info0
                // starts at -1, which max turns into 0 before the first addition.
                if (at != std::string::npos && (at + service.size() == s.path.size() || s.path.compare(at + service.size(), std::string::npos, "/info.json") == 0))
                    info0 = std::max(0.0, info0) + s.delayMs;
            }
            if (s.kind == TKind::Picture && picture0 < 0 && s.path.find("/book-page-1.jp2/") != std::string::npos)
                picture0 = s.delayMs;
        }
        // For example, four manifest requests of 20.1 ms plus 20.1 for the document plus 20.1 for
        // the picture gives t0 = 120.6 ms and a bound of 3 x 120.6 + 200 = 561.8 ms.
        const double t0 = manifestSide + std::max(0.0, info0) + std::max(0.0, picture0);
        const double p0 = run.V("picture0_ms");
        const double p0Bound = kPicture0Factor * t0 + kPicture0SlackMs;
        Row(run.canvases, "picture 0", Fmt("%.0f ms", p0), Fmt("%.0f ms", t0), Fmt("%.2fx", p0 / t0),
            Fmt("<= %g x t0 + ", kPicture0Factor) + Fmt("%g = ", kPicture0SlackMs) + Fmt("%.0f ms", p0Bound),
            p0 <= p0Bound);

        const double meanInfo = infoRequests > 0 ? infoDelays / infoRequests : 0;
        // Information documents are fetched MaxConcurrent at a time. With 1000 of them and a limit
        // of 16, that is ceil(62.5) = 63 rounds.
        const double rounds = std::ceil(double(infoRequests) / TInfoDocFetcher::MaxConcurrent);
        // Continuing the example: 80.4 ms of manifest requests + 63 rounds x 20.2 ms of mean delay
        // = 1353 ms floor.
        const double fillFloor = manifestSide + rounds * meanInfo;
        const double fill = run.V("finished_ms");
        Row(run.canvases, "end of fill", Fmt("%.0f ms", fill), Fmt("%.0f ms", fillFloor), Fmt("%.2fx", fill / fillFloor),
            Fmt("<= %.2fx", kFillRatio), fill / fillFloor <= kFillRatio);

        const double gap = run.V("max_gap_ms");
        Row(run.canvases, "event-loop gap", Fmt("%.1f ms", gap), "-", "-", Fmt("<= %.0f ms", kGapMs), gap <= kGapMs);

        // The VmHWM figures are in kB. Multiplying by 1024 gives bytes, which the rows then divide
        // by kMb.
        const double growth = (run.V("hwm_after_kb") - run.V("hwm_before_kb")) * 1024.0;
        const double memBound = kMemoryFactor * run.manifestBytes + kMemorySlackMb * kMb;
        Row(run.canvases, "peak memory growth", Fmt("%.1f MB", growth / kMb), Fmt("%.1f MB", run.manifestBytes / kMb),
            Fmt("%.1fx", growth / run.manifestBytes),
            Fmt("<= %g x manifest + ", kMemoryFactor) + Fmt("%g = ", kMemorySlackMb) + Fmt("%.0f MB", memBound / kMb),
            growth <= memBound);

        // The notes are collected per run and printed after the whole table.
        char line[512];
        std::snprintf(line, sizeof line,
                      "%7s  requests: manifest address %d (2 probes + 2 downloads), info.json %d, bare id %d, picture "
                      "\",%d\" %d, thumbnails %d, watchdog probe %d, other %d; %zu connections; delay mean %.2f ms, max "
                      "%.2f ms",
                      Thousands(run.canvases).c_str(), run.Count(TKind::Manifest), run.Count(TKind::InfoJson),
                      run.Count(TKind::BareId), kScreenHeight, run.Count(TKind::Picture), run.Count(TKind::Thumbnail),
                      run.Count(TKind::Probe), run.Count(TKind::Other), ports.size(),
                      run.served.empty() ? 0.0 : allDelays / double(run.served.size()), maxDelay);
        notes.push_back(line);
        std::snprintf(line, sizeof line,
                      "%7s  timeline (ms): click returned %.1f, validated %.0f, started %.0f, opened %.0f, first rows "
                      "%.0f, picture 0 %.0f, fill end %.0f; overlay-down signal %s; longest gap ended at %.0f (%s); "
                      "%.0f turns; rows %.0f, without a usable service %.0f; validator pane %.0f lines",
                      Thousands(run.canvases).c_str(), run.V("click_returned_ms"), run.V("validated_ms"),
                      run.V("started_ms"), run.V("opened_ms"), run.V("first_rows_ms"), p0, fill,
                      run.V("command_ended_ms") < 0 ? "not emitted" : Fmt("at %.0f", run.V("command_ended_ms")).c_str(),
                      run.V("max_gap_end_ms"),
                      run.words.count("max_gap_stage") ? run.words.at("max_gap_stage").c_str() : "?", run.V("turns"),
                      run.V("rows"), run.V("dumb_rows"), run.V("validator_lines"));
        notes.push_back(line);
        // The peak at each moment, in MB above the peak before the click.
        auto peakAt = [&run](const char* key) { return (run.V(key) - run.V("hwm_before_kb")) * 1024.0 / kMb; };
        std::snprintf(line, sizeof line,
                      "%7s  peak growth (MB) reached by: validated %.1f, opened %.1f, picture 0 %.1f, fill end %.1f; "
                      "resident at fill end +%.1f",
                      Thousands(run.canvases).c_str(), peakAt("hwm_validated_kb"), peakAt("hwm_opened_kb"),
                      peakAt("hwm_picture0_kb"), peakAt("hwm_after_kb"),
                      (run.V("rss_after_kb") - run.V("rss_before_kb")) * 1024.0 / kMb);
        notes.push_back(line);
        // Without the reset, hwmBefore is an earlier peak that the open may never exceed, so the
        // growth can read low.
        if (run.V("peak_reset") != 1)
            notes.push_back("         (the peak could not be reset before the click: growth is over the process's earlier peak)");
    }
    std::printf("\n");
    for (const std::string& note : notes)
        std::printf("%s\n", note.c_str());
    std::fflush(stdout);
    // Exits 1 if any run failed to open or any row was over its target.
    return allOpened && gAllWithinTargets ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Created first, before either side runs. The child needs at least four arguments after the
    // program name, and it builds its own GUI application inside RunChild. The parent needs only a
    // core application, for QProcess and image encoding.
    testmain::TPrivateFolders folders; // never the user's settings or data
    if (argc >= 5 && qstrcmp(argv[1], "--child") == 0)
        return RunChild(argc, argv, std::atoi(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    QCoreApplication app(argc, argv);
    return RunParent();
}
