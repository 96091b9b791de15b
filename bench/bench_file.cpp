// Measures opening a manifest of 10,000 canvases from a local file, the way
// the window opens one (the document validates it, then loads it: every row of
// the picture table written), against the least any reader does with such a
// file: reading its bytes once and parsing them once with Boost.JSON, measured
// in the same run on the same file. The services declare Image API 1, so no
// information document is asked for and nothing but the file is read.
#include "ManifestGenerator.h"
#include "support/PrivateFolders.h"

#include "document/Document.h"
#include "iiif/Transfer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRuns = 5;
constexpr double kTarget = 4.0; // times the floor

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Reads the file and parses it: the floor. Returns seconds, or -1 on failure.
double ReadAndParse(const QString& path)
{
    QElapsedTimer t;
    t.start();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = file.readAll();
    boost::json::value v = boost::json::parse(boost::json::string_view(bytes.constData(), size_t(bytes.size())));
    const double seconds = t.nsecsElapsed() / 1e9;
    return v.is_object() ? seconds : -1;
}

// Validates and loads the file through the document, as the window does.
// Returns seconds until the last row is written, or -1 on failure.
double OpenThroughDocument(const QString& url, int canvases, QString& error)
{
    TDocument document(QImage(4, 4, QImage::Format_RGB32));
    QEventLoop loop;
    bool ok = false;
    QObject::connect(&document, &TDocument::validated, &loop, [&](const TValidation& result) {
        if (result.outcome != TValidation::Valid) {
            error = QStringLiteral("not valid: ") + result.reason;
            loop.quit();
            return;
        }
        document.Load(url, false, NotCancellable);
    });
    QObject::connect(&document, &TDocument::loaded, &loop, [&] {
        ok = document.PictureCount() == canvases;
        if (!ok)
            error = QStringLiteral("%1 rows").arg(document.PictureCount());
        loop.quit();
    });
    QObject::connect(&document, &TDocument::failed, &loop, [&](const TLoadFailure& failure) {
        error = failure.message;
        loop.quit();
    });
    QTimer::singleShot(120000, &loop, [&] {
        error = QStringLiteral("timed out");
        loop.quit();
    });
    QElapsedTimer t;
    t.start();
    document.Validate(url, NotCancellable);
    loop.exec();
    const double seconds = t.nsecsElapsed() / 1e9;
    return ok ? seconds : -1;
}

} // namespace

int main(int argc, char** argv)
{
    testmain::TPrivateFolders folders; // never the user's settings or data
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    TManifestShape shape; // 10,000 canvases, Image API 1
    const QByteArray manifest = GenerateManifest(shape);
    const QString path = dir.filePath(QStringLiteral("manifest.json"));
    QFile file(path);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(manifest) != manifest.size()) {
        std::printf("bench_file: could not write the manifest file\n");
        return 1;
    }
    file.close();
    const QString url = QUrl::fromLocalFile(path).toString();

    // One of each first, so that the file is in the page cache for both.
    QString error;
    if (ReadAndParse(path) < 0 || OpenThroughDocument(url, shape.canvases, error) < 0) {
        std::printf("bench_file: the file did not open: %s\n", qPrintable(error));
        return 1;
    }
    std::vector<double> floors, opens;
    for (int i = 0; i < kRuns; ++i) {
        floors.push_back(ReadAndParse(path));
        opens.push_back(OpenThroughDocument(url, shape.canvases, error));
        if (opens.back() < 0) {
            std::printf("bench_file: the file did not open: %s\n", qPrintable(error));
            return 1;
        }
    }
    const double floor = Median(floors);
    const double open = Median(opens);
    const double ratio = open / floor;
    std::printf("\nA manifest file of %d canvases (%.1f MB), median of %d runs\n", shape.canvases,
                manifest.size() / 1e6, kRuns);
    std::printf("%-46s %10s %8s %8s\n", "measure", "value", "ratio", "target");
    std::printf("%-46s %8.1fms\n", "floor: read the file + one Boost.JSON parse", floor * 1e3);
    std::printf("%-46s %8.1fms %7.2fx %7.2fx %s\n", "validate + load from the file / floor", open * 1e3, ratio, kTarget,
                ratio <= kTarget ? "ok" : "OVER");
    return ratio <= kTarget ? 0 : 1;
}
