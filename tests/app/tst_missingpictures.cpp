// Pictures that cannot be had: a thumbnail or picture whose download fails is
// shown as failed with its reason, and tried again later; a page whose image
// service fails is shown without its picture among the others; pages given in
// forms read leniently show theirs; the Image API page asks for the picture's
// own image and tells a server's answer from a lost connection.
#include "TestWindow.h"
#include "ImageServer.h"
#include "app/DocumentPage.h"
#include "app/FullImagePage.h"
#include "app/GalleryPage.h"
#include "app/ImageApiPage.h"
#include "app/MainForm.h"
#include "document/ThumbnailLoader.h"
#include "iiif/CanvasObject.h"
#include "support/TestMain.h"
#include "viewer/ImageViewerTarnix.h"
#include "viewer/LayoutGrid.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

class TestMissingPictures : public QObject {
    Q_OBJECT

private slots:
    void missingThumbnailIsMarkedAndTriedAgain()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        w.images.SetMissingId(QStringLiteral("page1"));
        w.Open(w.Serve("/m.json", w.images.Manifest(3)));
        QVERIFY(f.IsDocumentOpen());
        QTRY_VERIFY_WITH_TIMEOUT(!f.Document()->Picture(1).ThumbError.isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!f.Document()->Picture(2).Dirty, 10000);
        const TPictureRow& failed = f.Document()->Picture(1);
        QVERIFY(failed.Dirty);
        QCOMPARE(failed.ThumbError, QStringLiteral("HTTP 404 Not Found"));
        QCOMPARE(Ctl<TGalleryPage>(f, "GalleryPage")->CellToolTip(1),
                 QStringLiteral("Page 2\nThe thumbnail could not be loaded: HTTP 404 Not Found"));
        QCOMPARE(Ctl<TGalleryPage>(f, "GalleryPage")->CellToolTip(2), QStringLiteral("Page 3"));
        // A server that answers is no lost connection.
        QVERIFY(!f.Offline());

        // The next pass tries it again.
        w.images.SetMissingId(QStringLiteral("page1"), false);
        Ctl<TGalleryPage>(f, "GalleryPage")->LoadVisibleThumbnails();
        QTRY_VERIFY_WITH_TIMEOUT(!f.Document()->Picture(1).Dirty, 10000);
        QVERIFY(f.Document()->Picture(1).ThumbError.isEmpty());
        QVERIFY(!f.Document()->Picture(1).Bitmap.isNull());
        QCOMPARE(Ctl<TGalleryPage>(f, "GalleryPage")->CellToolTip(1), QStringLiteral("Page 2"));
    }

    // Bytes that are no picture fail their own cell, which says so; every
    // other cell of the page gets its thumbnail.
    void unreadableThumbnailFailsItsOwnCell()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        w.fx.server.Reply("/junk.jpg", 200, "<html>no picture</html>", "image/jpeg");
        QByteArray manifest = w.images.Manifest(12, {0});
        manifest.replace((w.images.ServiceId(0) + "/full/,90/0/default.jpg").toUtf8(), w.fx.server.Url("/junk.jpg").toUtf8());
        w.Open(w.Serve("/m.json", manifest));
        QVERIFY(f.IsDocumentOpen());
        // The gallery shown, large enough that its page has rows whose
        // downloads start only after the failure.
        f.resize(1800, 1000);
        Ctl<QTabWidget>(f, "TabControlDocDetail")->setCurrentWidget(Ctl<QWidget>(f, "GalleryTabItem"));
        QTRY_VERIFY(Ctl<TwwLayoutGrid>(f, "lgImages")->PageSize() > TThumbnailLoader::MaxDownloads + 1);
        const int shown = std::min(Ctl<TwwLayoutGrid>(f, "lgImages")->PageSize(), f.Document()->PictureCount());
        QTRY_VERIFY_WITH_TIMEOUT(!f.Document()->Picture(0).ThumbError.isEmpty(), 10000);
        for (int row = 1; row < shown; ++row)
            QTRY_VERIFY2_WITH_TIMEOUT(!f.Document()->Picture(row).Dirty, qPrintable(QString::number(row)), 10000);
        QVERIFY(f.Document()->Picture(0).Dirty);
        QCOMPARE(f.Document()->Picture(0).ThumbError, QStringLiteral("not a picture"));
        QCOMPARE(Ctl<TGalleryPage>(f, "GalleryPage")->CellToolTip(0), QStringLiteral("Page 1\nThe thumbnail could not be read: not a picture"));
        QCOMPARE(Ctl<TGalleryPage>(f, "GalleryPage")->CellToolTip(1), QStringLiteral("Page 2"));
        QVERIFY(!f.Offline());
    }

    void missingPictureSaysWhyInTheCaption()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        w.images.SetMissingId(QStringLiteral("page1"));
        w.Open(w.Serve("/m.json", w.images.Manifest(3)));
        QVERIFY(f.IsDocumentOpen());
        auto* caption = Ctl<TFullImagePage>(f, "FullImagePage")->findChild<QLabel*>("LabelCurentImage");
        auto* counter = Ctl<TFullImagePage>(f, "FullImagePage")->findChild<QLabel*>("LabelNumberFrom");
        QVERIFY(!Ctl<TImageViewerTarnix>(f, "FullImageNew")->Bitmap().isNull());

        Ctl<QToolButton>(f, "SpeedButton_ImgNext")->click();
        QVERIFY(WaitIdle(f));
        QTRY_COMPARE_WITH_TIMEOUT(caption->text(), QStringLiteral("Page 2 (picture not loaded: HTTP 404 Not Found)"), 10000);
        QCOMPARE(counter->text(), QStringLiteral("2/3"));
        // The picture of page 1 does not stay under page 2's caption.
        QVERIFY(Ctl<TImageViewerTarnix>(f, "FullImageNew")->Bitmap().isNull());

        // Back on page 1 its picture is fetched again and shown.
        Ctl<QToolButton>(f, "SpeedButton_ImgPrev")->click();
        QVERIFY(WaitIdle(f));
        QTRY_VERIFY_WITH_TIMEOUT(!Ctl<TImageViewerTarnix>(f, "FullImageNew")->Bitmap().isNull(), 10000);
        QCOMPARE(caption->text(), QStringLiteral("Page 1"));
    }

    // A page whose image service answers 404 is shown without its picture,
    // marked as failed with the reason, and said in the validator pane; the
    // pages around it keep theirs and nothing is asked for it later.
    void pageWhoseServiceFailsIsShownMissing()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        QByteArray manifest = w.images.Manifest(3);
        // Page 2's service names Image API 2: its information document is asked for.
        const QByteArray id = w.images.ServiceId(1).toUtf8();
        manifest = TImageServer::WithInfoDocument(manifest, QString::fromUtf8(id));
        w.images.SetMissingId(QStringLiteral("page1"));
        w.Open(w.Serve("/m.json", manifest));
        QVERIFY(f.IsDocumentOpen());
        QVERIFY(w.prompt.Log().isEmpty());
        QCOMPARE(f.Document()->PictureCount(), 3);
        QCOMPARE(Ctl<TwwLayoutGrid>(f, "lgImages")->RecordCount(), 3);
        const QString reason = QStringLiteral("Fatal error reading ") + w.images.ServiceId(1);
        QCOMPARE(f.Document()->Picture(1).Missing, reason);
        QVERIFY(f.Document()->Picture(0).Missing.isEmpty());
        QVERIFY(f.Document()->Picture(2).Missing.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!f.Document()->Picture(0).Dirty && !f.Document()->Picture(2).Dirty, 10000);
        QCOMPARE(Ctl<TGalleryPage>(f, "GalleryPage")->CellToolTip(1), QStringLiteral("Page 2\n") + reason);
        QCOMPARE(Ctl<TGalleryPage>(f, "GalleryPage")->CellNote(1), reason);
        QCOMPARE(Ctl<TGalleryPage>(f, "GalleryPage")->CellToolTip(2), QStringLiteral("Page 3"));
        QCOMPARE(w.ValidatorLines().filter(QStringLiteral("without its picture")),
                 QStringList{QStringLiteral("WARNING:  The page is shown without its picture: ") + reason + QStringLiteral(". Canvas number:  1")});

        // The full view pages onto it: its caption says why, and no picture is asked for.
        auto* caption = Ctl<TFullImagePage>(f, "FullImagePage")->findChild<QLabel*>("LabelCurentImage");
        QTRY_VERIFY_WITH_TIMEOUT(!Ctl<TImageViewerTarnix>(f, "FullImageNew")->Bitmap().isNull(), 10000);
        Ctl<QToolButton>(f, "SpeedButton_ImgNext")->click();
        QVERIFY(WaitIdle(f));
        QCOMPARE(caption->text(), QStringLiteral("Page 2 (") + reason + QStringLiteral(")"));
        QCOMPARE(Ctl<TFullImagePage>(f, "FullImagePage")->findChild<QLabel*>("LabelNumberFrom")->text(), QStringLiteral("2/3"));
        QVERIFY(Ctl<TImageViewerTarnix>(f, "FullImageNew")->Bitmap().isNull());
        QVERIFY(w.prompt.Log().isEmpty());
        QVERIFY(!f.Offline());
    }

    // Pages that real documents give in forms read leniently: each shows its
    // picture and thumbnail, and the validator pane says what was read so.
    void leniencyReadPagesAreShown()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        QByteArray manifest = w.images.Manifest(3);
        // Page 1: the image service in a list behind an authentication service.
        const QByteArray id0 = w.images.ServiceId(0).toUtf8();
        manifest.replace("\"service\":{\"@id\":\"" + id0 + "\",\"profile\":\"" + TImageServer::kProfile2 + "\"}",
                         "\"service\":[{\"@id\":\"http://example.org/login\",\"profile\":\"http://iiif.io/api/auth/0/login\"},"
                         "{\"@id\":\"" + id0 + "\",\"profile\":\"" + TImageServer::kProfile2 + "\"}]");
        // Page 2: a painting without its motivation.
        const int second = manifest.indexOf("{\"label\":\"Page 2\"");
        manifest.replace(manifest.indexOf("\"motivation\":\"sc:painting\",", second), 27, "");
        // Page 3: its thumbnail given as a plain address.
        const QByteArray thumb = (w.images.ServiceId(2) + "/full/,90/0/default.jpg").toUtf8();
        manifest.replace("{\"label\":\"Page 3\",", "{\"label\":\"Page 3\",\"thumbnail\":\"" + thumb + "\",");
        w.Open(w.Serve("/m.json", manifest));
        QVERIFY(f.IsDocumentOpen());
        QVERIFY(w.prompt.Log().isEmpty());
        QCOMPARE(f.Document()->PictureCount(), 3);
        for (int row = 0; row < 3; ++row) {
            QVERIFY(f.Document()->Picture(row).Missing.isEmpty());
            QCOMPARE(f.Document()->Picture(row).ResId, w.fx.server.Url(w.images.SizedPath(row, "full")));
            QTRY_VERIFY2_WITH_TIMEOUT(!f.Document()->Picture(row).Dirty && !f.Document()->Picture(row).Bitmap.isNull(),
                                      qPrintable(QString::number(row)), 10000);
        }
        // Page 3's thumbnail is the address given, and it is what the gallery fetched.
        QVERIFY(f.Document()->Picture(2).IsThumb);
        QCOMPARE(f.Document()->Picture(2).ThumbUrl, QString::fromUtf8(thumb));
        QCOMPARE(w.fx.server.Hits(w.images.SizedPath(2, ",90")), 1);
        QCOMPARE(w.ValidatorLines().filter(QStringLiteral("WARNING:  ")).filter(QStringLiteral("; ")),
                 (QStringList{QStringLiteral("WARNING:  ") + CanvasLeniencyText(LenientServiceList).toString() + QStringLiteral("0"),
                              QStringLiteral("WARNING:  ") + CanvasLeniencyText(LenientMotivation).toString() + QStringLiteral("1"),
                              QStringLiteral("WARNING:  ") + CanvasLeniencyText(LenientThumbnail).toString() + QStringLiteral("2")}));
    }

    void doubleClickSendsThePicturesOwnImage_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("composable");
        QTest::newRow("image service") << "service" << true;
        // The row shows the canvas's own thumbnail; the page still gets the image.
        QTest::newRow("image service, canvas thumbnail") << "thumbnail" << true;
        QTest::newRow("plain image") << "plain" << false;
    }
    void doubleClickSendsThePicturesOwnImage()
    {
        QFETCH(QString, kind);
        QFETCH(bool, composable);
        TTestWindow w;
        TMainForm& f = *w.form;
        const QSet<int> thumbs = kind == "thumbnail" ? QSet<int>{1} : QSet<int>{};
        const QSet<int> plain = kind == "plain" ? QSet<int>{1} : QSet<int>{};
        w.Open(w.Serve("/m.json", w.images.Manifest(3, thumbs, plain)));
        QVERIFY(f.IsDocumentOpen());
        Ctl<TwwLayoutGrid>(f, "lgImages")->SetItemIndex(1);
        Ctl<TGalleryPage>(f, "GalleryPage")->lgImagesDblClick();
        QCOMPARE(Ctl<TImageApiPage>(f, "ImageApiPage")->EditUrl->text(), w.fx.server.Url("/iiif/page1/full/full/0/default.jpg"));
        QCOMPARE(Ctl<TDocumentPage>(f, "DocumentPage")->Tabs()->currentWidget(), Ctl<TDocumentPage>(f, "DocumentPage")->ImageApiTab());
        QTRY_VERIFY_WITH_TIMEOUT(!Ctl<TImageApiPage>(f, "ImageApiPage")->Loading(), 10000);
        QCOMPARE(Ctl<TImageApiPage>(f, "ImageApiPage")->ImageViewerIIIFclient->Bitmap().height(), 400);
        QCOMPARE(Ctl<TImageApiPage>(f, "ImageApiPage")->Button1->isEnabled(), composable);
        QVERIFY(!f.Offline());
        QVERIFY(w.prompt.Messages().isEmpty());
    }

    void imageServersRefusalKeepsTheReaderOnline()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        w.Open(w.Serve("/m.json", w.images.Manifest(3)));
        QVERIFY(f.IsDocumentOpen());
        Ctl<TwwLayoutGrid>(f, "lgImages")->SetItemIndex(2);
        Ctl<TGalleryPage>(f, "GalleryPage")->lgImagesDblClick();
        QTRY_VERIFY_WITH_TIMEOUT(!Ctl<TImageApiPage>(f, "ImageApiPage")->Loading(), 10000);
        // The test image server makes JPEGs only: it answers 400 to png.
        Ctl<TImageApiPage>(f, "ImageApiPage")->ComboBox1->setCurrentIndex(1);
        Ctl<TImageApiPage>(f, "ImageApiPage")->Button1->click();
        QTRY_VERIFY_WITH_TIMEOUT(!Ctl<TImageApiPage>(f, "ImageApiPage")->Loading(), 10000);
        const QString request = w.fx.server.Url("/iiif/page2/full/full/0/default.png");
        QCOMPARE(Ctl<TImageApiPage>(f, "ImageApiPage")->EditUrl->text(), request);
        QCOMPARE(w.prompt.Messages(), QStringList{QStringLiteral("The image server answered HTTP 400 Bad Request: ") + request});
        QVERIFY(!f.Offline());
        QCOMPARE(Ctl<TImageApiPage>(f, "ImageApiPage")->ImageViewerIIIFclient->Bitmap().height(), 400);
    }
};

FOLIANNE_TEST(TestMissingPictures)
#include "tst_missingpictures.moc"
