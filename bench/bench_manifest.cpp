// Measures the document model on a generated manifest of 10,000 canvases:
// parsing with Boost.JSON alone (the baseline), validation, mapping the
// canvases into the picture table, and the whole fill from a loopback server.
// Prints each figure as a ratio against the baseline of the same run.
#include "ManifestGenerator.h"

#include "iiif/JsonUtils.h"
#include "iiif/PictureFill.h"
#include "iiif/Validator.h"
#include "support/PrivateFolders.h"
#include "support/TestServer.h"

#include <QCoreApplication>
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

void BM_MapCanvases(benchmark::State& state)
{
    if (!gParsed)
        gParsed = std::make_unique<json::value>(json::parse(json::string_view(gManifest.constData(), size_t(gManifest.size()))));
    const json::array& canvases =
        gParsed->as_object().at("sequences").as_array().at(0).as_object().at("canvases").as_array();
    for (auto _ : state) {
        TPictures table;
        FillTableFromCanvases(canvases, table);
        if (table.RecordCount() != int(canvases.size()))
            state.SkipWithError("wrong row count");
    }
}

void BM_LoadImagesFromManifest(benchmark::State& state)
{
    gParsed.reset(); // only the mapping benchmark, which runs before, needs it
    const QString url = gServer->Url("/bench/manifest.json");
    for (auto _ : state) {
        TPictures table;
        QByteArray json;
        LoadImagesFromManifest(url, table, json);
        if (table.RecordCount() != 10000)
            state.SkipWithError("wrong row count");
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
    benchmark::RegisterBenchmark("LoadImagesFromManifest end to end", BM_LoadImagesFromManifest)->Unit(benchmark::kMillisecond)->MinTime(1.0);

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
    line("LoadImagesFromManifest end to end", 6.0);
    const double memRatio = peakBytes / size;
    std::printf("%-36s %8.1fMB %7.2fx %7.1fx %s\n", "peak resident memory / manifest size", peakBytes / 1e6, memRatio, 12.0,
                memRatio <= 12.0 ? "ok" : "OVER");
    return 0;
}
