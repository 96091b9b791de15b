// Measures the document model on a generated manifest of 10,000 canvases:
// parsing with Boost.JSON alone (the baseline), validation, mapping the
// canvases into the picture table as the reader's fill does (TCanvasFill, on
// an event loop), and the whole load from a loopback server through TDocument,
// as the window loads (download, parse, every row written).
// Prints each figure as a ratio against the baseline of the same run.
#include "ManifestGenerator.h"

#include "document/Document.h"
#include "iiif/CanvasFill.h"
#include "iiif/InfoDocFetcher.h"
#include "iiif/JsonUtils.h"
#include "iiif/Validator.h"
#include "support/PrivateFolders.h"
#include "support/TestServer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

QByteArray gManifest;
std::unique_ptr<json::value> gParsed;
TTestServer* gServer = nullptr;

void BM_ParseBaseline(benchmark::State& state)
{
    for (auto _ : state) {
        json::value v = json::parse(json::string_view(gManifest.constData(), size_t(gManifest.size())));
        benchmark::DoNotOptimize(v);
    }
}

void BM_ValidateManifest(benchmark::State& state)
{
    for (auto _ : state) {
        QList<TValidatorErrorMsg> messages;
        const bool valid = ValidateManifest(gManifest, messages);
        if (!valid)
            state.SkipWithError("generated manifest is not valid");
        benchmark::DoNotOptimize(messages);
    }
}

// Maps the canvases into the table as the reader's fill does: a TCanvasFill
// with its fetcher, on this thread's event loop. False when the fill failed.
bool MapCanvases(const json::array& canvases, TPictures& table)
{
    table.Open();
    table.EmptyTable();
    TInfoDocFetcher fetcher(NotCancellable);
    TCanvasFill fill(canvases, fetcher);
    QEventLoop loop;
    bool ok = false;
    fill.OnRows = [&](std::vector<TPictureRow>& rows) {
        for (TPictureRow& row : rows)
            table.Append(std::move(row));
    };
    fill.OnFailed = [&](int, const QString&) { loop.quit(); };
    fill.OnFinished = [&] {
        ok = true;
        loop.quit();
    };
    QTimer::singleShot(120000, &loop, &QEventLoop::quit); // a fill that never ends fails the run
    fill.Start();
    loop.exec();
    return ok;
}

void BM_MapCanvases(benchmark::State& state)
{
    if (!gParsed)
        gParsed = std::make_unique<json::value>(json::parse(json::string_view(gManifest.constData(), size_t(gManifest.size()))));
    const json::array& canvases =
        gParsed->as_object().at("sequences").as_array().at(0).as_object().at("canvases").as_array();
    for (auto _ : state) {
        TPictures table;
        if (!MapCanvases(canvases, table) || table.RecordCount() != int(canvases.size()))
            state.SkipWithError("wrong row count");
    }
}

// Loads the manifest at url through a document, as the window does once the
// manifest is validated; returns the rows written, -1 when the load failed.
int LoadThroughDocument(TDocument& document, const QString& url)
{
    QEventLoop loop;
    bool ok = false;
    QObject::connect(&document, &TDocument::loaded, &loop, [&] {
        ok = true;
        loop.quit();
    });
    QObject::connect(&document, &TDocument::failed, &loop, [&] { loop.quit(); });
    QObject::connect(&document, &TDocument::unreachable, &loop, [&] { loop.quit(); });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    document.Load(url, false, NotCancellable);
    loop.exec();
    return ok ? document.PictureCount() : -1;
}

void BM_LoadThroughDocument(benchmark::State& state)
{
    gParsed.reset(); // only the mapping benchmark, which runs before, needs it
    const QString url = gServer->Url("/bench/manifest.json");
    for (auto _ : state) {
        state.PauseTiming();
        auto document = std::make_unique<TDocument>(QImage(4, 4, QImage::Format_RGB32));
        state.ResumeTiming();
        if (LoadThroughDocument(*document, url) != 10000)
            state.SkipWithError("wrong row count");
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
}

class TCollectingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
                seconds[r.run_name.function_name] = r.GetAdjustedRealTime() / 1e3; // ms -> s
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    testmain::TPrivateFolders folders; // never the user's settings or data
    QCoreApplication app(argc, argv);
    TManifestShape shape;
    gManifest = GenerateManifest(shape);
    TTestServer server;
    // Served in slices straight from the generated text (no copy per request).
    server.Handle("/bench/manifest.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(size_t(gManifest.size()), "application/ld+json",
                                 [](size_t offset, size_t length, httplib::DataSink& sink) {
                                     const size_t n = std::min<size_t>(length, 1 << 20);
                                     sink.write(gManifest.constData() + offset, n);
                                     return true;
                                 });
    });
    gServer = &server;

    benchmark::RegisterBenchmark("parse (Boost.JSON baseline)", BM_ParseBaseline)->Unit(benchmark::kMillisecond)->MinTime(1.0);
    benchmark::RegisterBenchmark("ValidateManifest", BM_ValidateManifest)->Unit(benchmark::kMillisecond)->MinTime(1.0);
    benchmark::RegisterBenchmark("map canvases into Pictures", BM_MapCanvases)->Unit(benchmark::kMillisecond)->MinTime(1.0);
    benchmark::RegisterBenchmark("TDocument load end to end", BM_LoadThroughDocument)->Unit(benchmark::kMillisecond)->MinTime(1.0);

    benchmark::Initialize(&argc, argv);
    TCollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const double peakBytes = double(usage.ru_maxrss) * 1024.0;
    const double size = double(gManifest.size());

    const double base = reporter.seconds["parse (Boost.JSON baseline)"];
    std::printf("\nManifest: %d canvases, %.1f MB\n", shape.canvases, size / 1e6);
    std::printf("%-36s %10s %8s %8s\n", "measure", "time", "ratio", "target");
    auto line = [&](const char* name, double target) {
        const double t = reporter.seconds[name];
        const double ratio = base > 0 ? t / base : 0;
        std::printf("%-36s %8.1fms %7.2fx %7.1fx %s\n", name, t * 1e3, ratio, target, ratio <= target ? "ok" : "OVER");
    };
    std::printf("%-36s %8.1fms %7.2fx\n", "parse (Boost.JSON baseline)", base * 1e3, 1.0);
    line("ValidateManifest", 2.0);
    line("map canvases into Pictures", 2.0);
    line("TDocument load end to end", 6.0);
    const double memRatio = peakBytes / size;
    std::printf("%-36s %8.1fMB %7.2fx %7.1fx %s\n", "peak resident memory / manifest size", peakBytes / 1e6, memRatio, 12.0,
                memRatio <= 12.0 ? "ok" : "OVER");
    return 0;
}
