// Measures document viewing in the real main window (offscreen), against the
// loopback test server with 20 ms added to every answer:
//  - opening a manifest of 1,000 canvases whose image services all declare the
//    Image API 2 context (1,000 information documents), from the open command
//    to picture 0 shown, against the sequential floor of 1,000 x 20 ms;
//  - filling the first 3 x 3 page of thumbnails after the open, against one
//    answer's delay.
#include "ManifestGenerator.h"

#include "app/Environment.h"
#include "app/MainForm.h"
#include "support/ScriptedPrompt.h"
#include "support/TestServer.h"
#include "viewer/ImageViewerTarnix.h"
#include "viewer/LayoutGrid.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <httplib.h>
#include <thread>
#include <vector>

namespace {

constexpr int kDelayMs = 20;
constexpr int kCanvases = 1000;
constexpr double kOpenTarget = 3.0 / 20.0; // 3 s against the 20 s floor

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(kDelayMs)); }

QByteArray Jpeg(int height)
{
    QImage image(height * 3 / 4, height, QImage::Format_RGB32);
    image.fill(QColor(200, 170, 120));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TTestServer server(64);
    const QString imageServer = server.Url("/iiif");
    TManifestShape shape;
    shape.canvases = kCanvases;
    shape.serviceContext = QStringLiteral("http://iiif.io/api/image/2/context.json");
    shape.imageServer = imageServer;
    const QByteArray manifest = GenerateManifest(shape);
    const QByteArray picture = Jpeg(1080);
    const QByteArray thumbnail = Jpeg(150);
    server.Handle("/probe", [](const httplib::Request&, httplib::Response& res) {
        Pause();
        res.set_content("ok", "text/plain");
    });
    server.Handle("/book/manifest.json", [&](const httplib::Request&, httplib::Response& res) {
        Pause();
        res.set_content(manifest.constData(), size_t(manifest.size()), "application/ld+json");
    });
    server.HandlePrefix("/iiif/", [&](const httplib::Request& req, httplib::Response& res) {
        Pause();
        const std::string& path = req.path;
        if (path.find("/full/,1080/") != std::string::npos) {
            res.set_content(picture.constData(), size_t(picture.size()), "image/jpeg");
        } else if (path.find("/full/,150/") != std::string::npos) {
            res.set_content(thumbnail.constData(), size_t(thumbnail.size()), "image/jpeg");
        } else {
            // The information document of a service.
            res.set_content("{\"@context\":\"http://iiif.io/api/image/2/context.json\",\"@id\":\"" + server.BaseUrl().toStdString() + path +
                                "\",\"width\":2400,\"height\":3200,\"profile\":[\"http://iiif.io/api/image/2/level1.json\",{\"supports\":[\"sizeByH\"]}]}",
                            "application/ld+json");
        }
    });

    QTemporaryDir exeDir;
    QFile cfg(exeDir.filePath("Folianne.cfg"));
    cfg.open(QIODevice::WriteOnly);
    cfg.write(QStringLiteral("<vireo><appSettings><apiUrls><auth></auth><probe>%1</probe></apiUrls></appSettings></vireo>")
                  .arg(server.Url("/probe"))
                  .toUtf8());
    cfg.close();
    Environment().ExeDir = exeDir.path();
    Environment().ScreenHeight = 1080;
    TDirtyDataList cache;
    DirtyDataList = &cache;
    TScriptedPrompt prompt;
    prompt.SetDefaultAnswer(true);

    std::vector<double> opens;
    std::vector<double> pages;
    bool ok = true;
    for (int run = 0; run < 3 && ok; ++run) {
        TMainForm form(&prompt);
        form.CreateCompanions();
        form.resize(1156, 636);
        form.show();
        form.TabControlDocDetail->setCurrentWidget(form.GalleryTabItem);
        form.lgImages->setFixedSize(450, 600); // a 3 x 3 page
        QApplication::processEvents();
        form.Edit_DocUrl->setText(server.Url("/book/manifest.json"));
        QElapsedTimer t;
        t.start();
        form.ButtonDocOpenClick();
        const double open = t.elapsed();
        ok = form.isDocumentOpen && form.FullImageNew->Bitmap().height() == 1080 && cache.Count() == kCanvases;
        if (!ok) {
            std::fprintf(stderr, "the document did not open: %s\n", qPrintable(prompt.Log().join(" | ")));
            break;
        }
        form.TabControlDocDetail->setCurrentWidget(form.GalleryTabItem);
        t.restart();
        auto pageFilled = [&] {
            for (int i = 0; i < 9; ++i)
                if (cache[i]->Dirty.load())
                    return false;
            return true;
        };
        while (!pageFilled() && t.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        const double page = t.elapsed();
        ok = pageFilled();
        form.StopThumbnailLoader();
        opens.push_back(open);
        pages.push_back(page);
        std::printf("run %d: open %.0f ms, first page %.0f ms\n", run + 1, open, page);
    }
    DirtyDataList = nullptr;
    if (!ok)
        return 1;

    const double open = Median(opens);
    const double page = Median(pages);
    const double floor = kCanvases * kDelayMs;
    std::printf("\nDocument viewing in the main window, %d ms added to every answer (median of 3)\n", kDelayMs);
    std::printf("%-52s %9s %8s %8s\n", "measure", "time", "ratio", "target");
    std::printf("%-52s %7.0fms %7.3fx %7.2fx %s\n", "open 1,000 canvases to picture 0 / 1,000 x 20 ms", open, open / floor,
                kOpenTarget, open / floor <= kOpenTarget ? "ok" : "OVER");
    std::printf("%-52s %7.0fms %7.1fx\n", "first 3 x 3 page of thumbnails / one answer (20 ms)", page, page / kDelayMs);
    return 0;
}
