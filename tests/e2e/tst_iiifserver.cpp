// The reader against a real IIIF Image API 2 server on loopback (iipsrv behind
// lighttpd, with generated pyramidal TIFF pages): documents open end to end,
// picture 0 and the visible thumbnails arrive; a Presentation 3 manifest opens
// the same way, and a collection of the samples opens as a list to walk.
#include "app/AppFixture.h"
#include "app/Controls.h"
#include "app/CollectionListPage.h"
#include "app/DocumentPage.h"
#include "app/FullImagePage.h"
#include "app/GalleryPage.h"
#include "app/MainForm.h"
#include "document/TileLoader.h"
#include "support/ScriptedPrompt.h"
#include "support/TestMain.h"
#include "viewer/ImageViewerTarnix.h"
#include "viewer/LayoutGrid.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTcpServer>
#include <QTest>

using testmain::FreeLoopbackPort;

namespace {

// The first line of each entry of a list (an entry's label).
QStringList Lines(const QListWidget* list)
{
    // Keeps only the text before the first newline of each entry, so "Sample map" followed by
    // further lines compares as "Sample map".
    QStringList lines;
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text().section('\n', 0, 0);
    return lines;
}

// The row of the list whose entry has this address (the end of its tooltip's second line); -1 when none.
int RowOf(const QListWidget* list, const QString& id)
{
    // The separator " · " must precede the address, so an address that is only the tail of a
    // longer one does not match; the first matching row wins.
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->toolTip().section('\n', 1, 1).endsWith(QStringLiteral(" \u00b7 ") + id))
            return i;
    return -1;
}

// A reader window with the configuration of the samples' server, as the
// README's run command sets it up; questions are answered yes and recorded.
struct TSampleReader {
    TAppFixture fx;
    TScriptedPrompt prompt;
    // Members are destroyed in reverse order, so the form, which was given a pointer to the
    // prompt, is gone before the prompt and the fixture.
    std::unique_ptr<TMainForm> form; // goes first

    explicit TSampleReader(const QString& samples)
    {
        fx.WriteConfig(samples);
        // With yes as the default no question blocks a test; tests that require an empty prompt
        // log still fail on any question asked.
        prompt.SetDefaultAnswer(true);
    }
    TMainForm& Show()
    {
        // The form is built only here, after the constructor wrote the configuration; a start-up
        // that does not end is only warned about, and is left to the caller's later checks.
        form = std::make_unique<TMainForm>(&prompt);
        form->CreateCompanions();
        form->show();
        if (!WaitStartup(*form))
            qWarning("start-up not ended");
        return *form;
    }
    // Types the address into the address bar and presses Go.
    void Open(const QString& url)
    {
        // Sets the address and calls the Go handler directly, without a click.
        Ctl<QLineEdit>(form, "Edit_DocUrl")->setText(url);
        form->ButtonDocOpenClick();
    }
};

} // namespace

class TestIiifServer : public QObject {
    Q_OBJECT
    QTemporaryDir data;
    QProcess server;
    // Both ports are chosen once and written by make-samples into the generated addresses, so the
    // server must be started on the same ones.
    int iiifPort = 0;
    int samplesPort = 0;

    QString Samples(const QString& file) const { return QStringLiteral("http://127.0.0.1:%1/samples/%2").arg(samplesPort).arg(file); }

    // The image service the generated sample-p3.json gives its first canvas:
    // the Image API version its type declares (0 when unknown) and its id.
    QPair<int, QString> FirstServiceOfP3() const
    {
        // Follows items, items, items, body, service of the first canvas, preferring the plain
        // keys over the @ forms; a missing file or path gives version 0 and an empty id, which the
        // Presentation 3 test rejects.
        QFile file(data.filePath("samples/sample-p3.json"));
        if (!file.open(QIODevice::ReadOnly))
            return {0, QString()};
        const QJsonValue manifest = QJsonDocument::fromJson(file.readAll()).object();
        const QJsonValue body = manifest["items"][0]["items"][0]["items"][0]["body"];
        const QJsonObject service = body["service"][0].toObject();
        const QString type = service.value("type").toString(service.value("@type").toString());
        const QString id = service.value("id").toString(service.value("@id").toString());
        const int version = type == "ImageService3" ? 3 : type == "ImageService2" ? 2 : 0;
        return {version, id};
    }

    // The image service of the first canvas of a generated version 2 manifest.
    QString FirstServiceOf(const QString& manifest) const
    {
        QFile file(data.filePath("samples/" + manifest));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QJsonValue m = QJsonDocument::fromJson(file.readAll()).object();
        // Missing keys along the path give an empty string.
        return m["sequences"][0]["canvases"][0]["images"][0]["resource"]["service"]["@id"].toString();
    }

    // The full size the image server states in its information document.
    static QSize StatedSize(const QString& serviceId)
    {
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(serviceId + "/info.json"));
        // Redirects are followed only when they do not lead to a less safe scheme; no reply within
        // 30 s gives an invalid size, and a missing width or height gives 0, which the later check
        // of height over 700 rejects.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setTransferTimeout(20000);
        QNetworkReply* reply = manager.get(request);
        QSignalSpy done(reply, &QNetworkReply::finished);
        if (!done.wait(30000))
            return {};
        const QJsonObject info = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return {info.value("width").toInt(), info.value("height").toInt()};
    }

private slots:
    void initTestCase()
    {
        if (!QFileInfo::exists("/usr/lib/iipimage-server/iipsrv.fcgi") || QStandardPaths::findExecutable("lighttpd").isEmpty())
            QSKIP("iipsrv and lighttpd are needed");
        iiifPort = FreeLoopbackPort();
        samplesPort = FreeLoopbackPort();
        const QString scripts = QStringLiteral(FOLIANNE_SOURCE_DIR "/scripts/");
        QProcess make;
        // make-samples writes pages and manifests under the data folder with both ports in their
        // addresses; it may take up to 3 minutes, and a non-zero exit shows its standard error.
        make.start("bash", {scripts + "make-samples", "--iiif-port", QString::number(iiifPort), "--samples-port",
                            QString::number(samplesPort), data.path()});
        QVERIFY(make.waitForFinished(180000));
        QVERIFY2(make.exitCode() == 0, make.readAllStandardError().constData());
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start("bash", {scripts + "iiif-server", "--port", QString::number(iiifPort), "--samples-port",
                              QString::number(samplesPort), "--data", data.path(), "--wait"});
        QVERIFY(server.waitForStarted());
        QElapsedTimer t;
        t.start();
        QByteArray out;
        // The server script prints ready once serving; output is gathered until that word appears,
        // the script exits or 30 s pass, and the gathered text is the failure message.
        while (!out.contains("ready") && t.elapsed() < 30000 && server.state() == QProcess::Running) {
            server.waitForReadyRead(200);
            out += server.readAll();
        }
        QVERIFY2(out.contains("ready"), out.constData());
    }
    void cleanupTestCase()
    {
        if (server.state() == QProcess::Running) {
            server.terminate();
            server.waitForFinished(10000);
        }
    }

    void openBookEndToEnd()
    {
        TSampleReader reader(Samples(""));
        // The screen height is set before the form is shown, so the full view asks for picture 0
        // at 700 pixels high, which the bitmap height check confirms.
        Environment().ScreenHeight = 700;
        const TScriptedPrompt& prompt = reader.prompt;
        {
            TMainForm& form = reader.Show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            reader.Open(Samples("sample-book.json"));
            QVERIFY(WaitIdle(form, 60000));
            QVERIFY2(form.IsDocumentOpen(), qPrintable(prompt.Log().join(" | ")));
            QVERIFY(prompt.Log().isEmpty());
            QCOMPARE(form.Document()->CurrentPictureIndex(), 0);
            QCOMPARE(Ctl<TImageViewerTarnix>(form, "FullImageNew")->Bitmap().height(), 700); // asked at the screen height
            Ctl<QTabWidget>(form, "TabControlDocDetail")->setCurrentWidget(Ctl<QWidget>(form, "GalleryTabItem"));
            // Only the cells on the gallery's first page, or all pictures if fewer, must be
            // loaded; at least two are needed so that cell 1 can be clicked.
            const int visible = qMin(Ctl<TwwLayoutGrid>(form, "lgImages")->PageSize(), form.Document()->PictureCount());
            QVERIFY(visible >= 2);
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    for (int i = 0; i < visible; ++i)
                        if (form.Document()->Picture(i).Dirty || form.Document()->Picture(i).Bitmap.isNull())
                            return false;
                    return true;
                }(),
                20000);
            // Clicking another cell shows that picture.
            Ctl<TwwLayoutGrid>(form, "lgImages")->SetItemIndex(1);
            Ctl<TGalleryPage>(form, "GalleryPage")->lgImagesClick();
            QVERIFY(WaitIdle(form));
            QCOMPARE(form.Document()->CurrentPictureIndex(), 1);
            // In an Image API size ",700" asks for height 700 with the width to scale, so the
            // picture is requested at the screen height set above.
            QVERIFY(Ctl<TFullImagePage>(form, "FullImagePage")->CurrentImageUrl().contains(",700"));
            Ctl<TGalleryPage>(form, "GalleryPage")->StopThumbnailLoader();
        }
    }

    void openLargeDocumentWithInformationDocuments()
    {
        TSampleReader reader(Samples(""));
        const TScriptedPrompt& prompt = reader.prompt;
        {
            TMainForm& form = reader.Show();
            QElapsedTimer t;
            t.start();
            reader.Open(Samples("sample-large.json"));
            QVERIFY(WaitIdle(form, 60000));
            QVERIFY2(form.IsDocumentOpen(), qPrintable(prompt.Log().join(" | ")));
            // All 500 pictures must be listed, and the open must end within 60 s counted from
            // Open.
            QCOMPARE(form.Document()->PictureCount(), 500);
            QVERIFY(t.elapsed() < 60000);
            Ctl<TGalleryPage>(form, "GalleryPage")->StopThumbnailLoader();
        }
    }

    void openPresentation3ManifestEndToEnd()
    {
        // The expected version and id are read from the generated file, so the test holds whether
        // make-samples wrote an ImageService2 or an ImageService3.
        const auto [version, serviceId] = FirstServiceOfP3();
        QVERIFY2(version == 2 || version == 3, "sample-p3.json names no ImageService2 or ImageService3");
        QVERIFY(serviceId.startsWith(QStringLiteral("http://127.0.0.1:%1/iiif/").arg(iiifPort)));
        TSampleReader reader(Samples(""));
        Environment().ScreenHeight = 700;
        const TScriptedPrompt& prompt = reader.prompt;
        {
            TMainForm& form = reader.Show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            reader.Open(Samples("sample-p3.json"));
            QVERIFY(WaitIdle(form, 60000));
            QVERIFY2(form.IsDocumentOpen(), qPrintable(prompt.Log().join(" | ")));
            QVERIFY(prompt.Log().isEmpty());
            QCOMPARE(form.Document()->PictureCount(), 4);
            const TPictureRow& first = form.Document()->Picture(0);
            QCOMPARE(first.ImageApiVersion, version);
            QVERIFY(!first.DumbImg);
            // The resource id must be a request under the service: its address, a slash and
            // further path.
            QVERIFY2(first.ResId.startsWith(serviceId + "/"), qPrintable(first.ResId));
            // The label may come in English or Czech, so either value passes.
            QVERIFY2(first.pLabel == "Front cover" || first.pLabel == QString::fromUtf8("Přední desky"),
                     qPrintable(first.pLabel));
            // The last of the four pictures has the same version as the first.
            QCOMPARE(form.Document()->Picture(3).ImageApiVersion, version);
            // Picture 0 came from the image server, asked at the screen height.
            QCOMPARE(form.Document()->CurrentPictureIndex(), 0);
            QVERIFY(!Ctl<TImageViewerTarnix>(form, "FullImageNew")->Bitmap().isNull());
            QCOMPARE(Ctl<TImageViewerTarnix>(form, "FullImageNew")->Bitmap().height(), 700);
            QVERIFY2(Ctl<TFullImagePage>(form, "FullImagePage")->CurrentImageUrl().startsWith(serviceId + "/"),
                     qPrintable(Ctl<TFullImagePage>(form, "FullImagePage")->CurrentImageUrl()));
            // A manifest typed into the address bar has no contents list.
            QVERIFY(!Ctl<QTabWidget>(form, "TabControlDocDetail")->isTabVisible(Ctl<QTabWidget>(form, "TabControlDocDetail")->indexOf(Ctl<TDocumentPage>(form, "DocumentPage")->ContentsTab())));
            Ctl<TGalleryPage>(form, "GalleryPage")->StopThumbnailLoader();
        }
    }

    // The map sample zoomed to 100 %: the full view asks the real image server
    // for the tiles of the visible part at scale factor 1, and for no others.
    void zoomMapToFullDetailEndToEnd()
    {
        TSampleReader reader(Samples(""));
        Environment().ScreenHeight = 700;
        const TScriptedPrompt& prompt = reader.prompt;
        {
            TMainForm& form = reader.Show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            Ctl<TDocumentPage>(form, "DocumentPage")->RememberTab(Ctl<QWidget>(form, "GalleryTabItem"));
            reader.Open(Samples("sample-map.json"));
            QVERIFY(WaitIdle(form, 60000));
            QVERIFY2(form.IsDocumentOpen(), qPrintable(prompt.Log().join(" | ")));
            Ctl<QTabWidget>(form, "TabControlDocDetail")->setCurrentWidget(Ctl<QWidget>(form, "GalleryTabItem"));
            TFullImagePage& page = *Ctl<TFullImagePage>(form, "FullImagePage");
            // The map's full size must reach the page within 20 s.
            QTRY_COMPARE_WITH_TIMEOUT(page.FullImageSize(), QSize(3000, 2000), 20000);
            TTileLoader& tiles = *page.TileLoader();
            QCOMPARE(tiles.RequestsStarted(), 0); // fitted, the picture at screen height is enough
            TImageViewerTarnix& viewer = *Ctl<TImageViewerTarnix>(form, "FullImageNew");
            // At actual size and centred, the page must move to scale factor 1 and finish every
            // tile of the view.
            viewer.ShowActualSize();
            viewer.Center();
            QTRY_VERIFY_WITH_TIMEOUT(page.TileScaleFactor() == 1 && page.TilesComplete(), 20000);
            const QRectF bitmapRect = viewer.VisibleBitmapRect();
            // Converts the shown part to full-image pixels: were the bitmap 1050 wide, each of its
            // pixels would span 3000 / 1050 ≈ 2.86 full pixels, and the rectangle's corner and
            // size scale by that.
            const double toFull = 3000.0 / viewer.Bitmap().width();
            const QRectF visible(bitmapRect.topLeft() * toFull, bitmapRect.size() * toFull);
            const QVector<TTileRequest> cached = tiles.CachedTiles();
            QVERIFY(!cached.isEmpty());
            // Equal counts mean no tile was requested beyond those now cached.
            QCOMPARE(tiles.RequestsStarted(), int(cached.size()));
            for (const TTileRequest& tile : cached) {
                QCOMPARE(tile.scaleFactor, 1);
                // Each cached tile overlaps the visible part, so no tile outside the view was
                // asked for.
                QVERIFY2(QRectF(tile.region).intersects(visible), qPrintable(tile.url));
                QVERIFY2(tile.url.startsWith(QStringLiteral("http://127.0.0.1:%1/iiif/").arg(iiifPort)), qPrintable(tile.url));
            }
            // Every tile asked for came.
            QCOMPARE(tiles.RequestsFailed(), 0);
            Ctl<TGalleryPage>(form, "GalleryPage")->StopThumbnailLoader();
        }
    }

    // Save picture takes the page at full size from the image server: the
    // saved file has the size the server states, the bytes as they came when
    // the format matches, re-encoded otherwise.
    void savePictureAtFullSize_data()
    {
        // Each row names the manifest, the file name given to the save and the format QImageReader
        // must find in the saved file.
        QTest::addColumn<QString>("manifest");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("book page, JPEG as served") << "sample-book.json" << "page.jpg" << QByteArray("jpeg");
        QTest::newRow("book page, PNG") << "sample-book.json" << "page.png" << QByteArray("png");
        QTest::newRow("map, larger than the screen") << "sample-map.json" << "map.jpeg" << QByteArray("jpeg");
    }

    void savePictureAtFullSize()
    {
        QFETCH(QString, manifest);
        QFETCH(QString, file);
        QFETCH(QByteArray, format);
        TSampleReader reader(Samples(""));
        Environment().ScreenHeight = 700;
        const TScriptedPrompt& prompt = reader.prompt;
        QTemporaryDir out;
        const QString path = out.filePath(file);
        {
            TMainForm& form = reader.Show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            reader.Open(Samples(manifest));
            QVERIFY(WaitIdle(form, 60000));
            QVERIFY2(form.IsDocumentOpen(), qPrintable(prompt.Log().join(" | ")));
            const QString service = FirstServiceOf(manifest);
            const QSize stated = StatedSize(service);
            QVERIFY2(stated.isValid(), qPrintable(service));
            // A stated height over 700 means a file of the stated size can only come from a
            // full-size request, not from the 700 high picture in the view.
            QVERIFY2(stated.height() > 700, qPrintable(service)); // larger than the view asks for

            // The file chooser is replaced by a callback that answers at once with the temporary
            // path, so no dialog opens.
            form.ChooseSaveFile = [&](const QString&, const QString&, const QString&, TMainForm::TChosen then) { then(path); };
            form.findChild<QAction*>("ActionSavePicture")->trigger();
            // Saving goes on after trigger returns; when it ends, the status bar names the path in
            // native separators.
            QTRY_VERIFY_WITH_TIMEOUT(!form.PictureSaving(), 60000);
            QCOMPARE(Ctl<QLabel>(form, "Label_statusBar")->text(), "Saved: " + QDir::toNativeSeparators(path));
            // This QImageReader hides the TSampleReader named reader for the rest of the block;
            // format and size are read from the saved file, so the PNG row passes only if the
            // served JPEG was re-encoded.
            QImageReader reader(path);
            QCOMPARE(reader.format(), format);
            QCOMPARE(reader.size(), stated);
            QVERIFY(!reader.read().isNull());
            Ctl<TGalleryPage>(form, "GalleryPage")->StopThumbnailLoader();
        }
    }

    void walkCollectionEndToEnd()
    {
        TSampleReader reader(Samples(""));
        Environment().ScreenHeight = 700;
        const TScriptedPrompt& prompt = reader.prompt;
        {
            TMainForm& form = reader.Show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            // The contents page and its tab come from the document page; tabShown asks the detail
            // tab widget whether that tab is visible.
            TCollectionListPage* contents = Ctl<TDocumentPage>(form, "DocumentPage")->Contents();
            QListWidget* list = contents->ListCollectionEntries;
            QWidget* tab = Ctl<TDocumentPage>(form, "DocumentPage")->ContentsTab();
            const auto tabShown = [&] { return Ctl<QTabWidget>(form, "TabControlDocDetail")->isTabVisible(Ctl<QTabWidget>(form, "TabControlDocDetail")->indexOf(tab)); };

            reader.Open(Samples("sample-collection.json"));
            QVERIFY(WaitIdle(form, 60000));
            QTRY_VERIFY_WITH_TIMEOUT(tabShown(), 20000);
            QCOMPARE(Ctl<QTabWidget>(form, "TabControlDocDetail")->currentWidget(), tab);
            QVERIFY2(prompt.Log().isEmpty(), qPrintable(prompt.Log().join(" | ")));
            // A collection fills the list and opens no document.
            QVERIFY(!form.IsDocumentOpen());
            // The four entries come in the collection's order, with the nested map collection
            // last.
            QCOMPARE(Lines(list), (QStringList{"Sample book", "Sample letter", "Sample book, Presentation 3", "Sample maps"}));
            QCOMPARE(RowOf(list, Samples("sample-book.json")), 0);
            QCOMPARE(RowOf(list, Samples("sample-collection-maps.json")), 3);
            QVERIFY(!contents->ButtonCollectionBack->isEnabled());

            // The nested collection (a version 3 one) lists the map, with the way back.
            list->setCurrentRow(RowOf(list, Samples("sample-collection-maps.json")));
            contents->ButtonCollectionOpen->click();
            QVERIFY(WaitIdle(form, 60000));
            QTRY_COMPARE_WITH_TIMEOUT(Lines(list), QStringList{"Sample map"}, 20000);
            QCOMPARE(RowOf(list, Samples("sample-map.json")), 0);
            QCOMPARE(Ctl<QLineEdit>(form, "Edit_DocUrl")->text(), Samples("sample-collection-maps.json"));
            QVERIFY(contents->ButtonCollectionBack->isEnabled());
            QVERIFY(!form.IsDocumentOpen());

            // Back restores the four entries and the outer collection's address, and disables
            // itself again.
            contents->ButtonCollectionBack->click();
            QVERIFY(WaitIdle(form, 60000));
            QTRY_COMPARE_WITH_TIMEOUT(list->count(), 4, 20000);
            QCOMPARE(Ctl<QLineEdit>(form, "Edit_DocUrl")->text(), Samples("sample-collection.json"));
            QVERIFY(!contents->ButtonCollectionBack->isEnabled());

            // The version 3 manifest chosen in the list opens, the list beside it.
            const int p3 = RowOf(list, Samples("sample-p3.json"));
            QCOMPARE(p3, 2);
            list->setCurrentRow(p3);
            contents->ButtonCollectionOpen->click();
            QVERIFY(WaitIdle(form, 60000));
            QTRY_VERIFY_WITH_TIMEOUT(form.IsDocumentOpen() && form.Document()->PictureCount() == 4, 20000);
            QCOMPARE(Ctl<QLineEdit>(form, "Edit_DocUrl")->text(), Samples("sample-p3.json"));
            QCOMPARE(form.Document()->Picture(0).ImageApiVersion, FirstServiceOfP3().first);
            QTRY_VERIFY_WITH_TIMEOUT(!Ctl<TImageViewerTarnix>(form, "FullImageNew")->Bitmap().isNull(), 20000);
            // A manifest opened from the list keeps the contents tab and its four entries, unlike
            // one typed into the address bar.
            QVERIFY(tabShown());
            QCOMPARE(list->count(), 4);
            QVERIFY2(prompt.Log().isEmpty(), qPrintable(prompt.Log().join(" | ")));
            Ctl<TGalleryPage>(form, "GalleryPage")->StopThumbnailLoader();
        }
    }
};

FOLIANNE_TEST(TestIiifServer)
#include "tst_iiifserver.moc"
