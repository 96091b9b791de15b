// The open that does not wait for its last canvas: picture 0 and the gallery
// while later canvases are still read, their end (complete, failed, stopped),
// and thumbnails that never belong to a page or a document no longer shown.
#include "HeldAnswer.h"
#include "TestWindow.h"
#include "ImageServer.h"
#include "app/FullImagePage.h"
#include "app/GalleryPage.h"
#include "app/MainForm.h"
#include "document/ThumbnailLoader.h"
#include "support/ScriptedPrompt.h"
#include "support/TestMain.h"
#include "viewer/ImageViewerTarnix.h"
#include "viewer/LayoutGrid.h"

#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

QByteArray InfoDocument(const QString& id)
{
    return "{\"@context\":\"http://iiif.io/api/image/2/context.json\",\"@id\":\"" + id.toUtf8()
           + "\",\"width\":700,\"height\":1000,\"profile\":[\"http://iiif.io/api/image/2/level1.json\"]}";
}


// A manifest of the image server's canvases where canvas `held` is served by
// an Image API 2 service whose information document is at heldId, and canvas
// `broken` cannot be read (its width is no number).
QByteArray ManifestWithHeldCanvas(const TImageServer& images, int n, int held, const QString& heldId, int broken = -1)
{
    QByteArray m = images.Manifest(n);
    const QByteArray id = images.ServiceId(held).toUtf8();
    m = TImageServer::WithInfoDocument(m, QString::fromUtf8(id), heldId);
    if (broken >= 0)
        m.replace("{\"label\":\"Page " + QByteArray::number(broken + 1) + "\",\"width\":700",
                  "{\"label\":\"Page " + QByteArray::number(broken + 1) + "\",\"width\":\"wide\"");
    return m;
}

} // namespace

class TestProgressiveOpen : public QObject {
    Q_OBJECT

private slots:
    void pictureZeroBeforeTheLastCanvas_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("completes") << "completes";
        QTest::newRow("a later canvas fails") << "fails";
        QTest::newRow("Esc stops the fill") << "escape";
    }
    void pictureZeroBeforeTheLastCanvas()
    {
        QFETCH(QString, end);
        TTestWindow w;
        TMainForm& f = *w.form;
        THold hold;
        const QString heldId = w.fx.server.Url("/held/c3");
        hold.Serve(w.fx.server, "/held/c3/info.json", InfoDocument(heldId));
        w.fx.server.Reply("/book.json", 200, ManifestWithHeldCanvas(w.images, 6, 3, heldId, end == "fails" ? 5 : -1));
        const QString url = w.fx.server.Url("/book.json");
        w.StartOpen(url);

        // Canvas 3 waits for its document: pictures 0 to 2 are there, picture 0 shown.
        QTRY_VERIFY_WITH_TIMEOUT(f.Opening().Stage() == TOpenStage::Filling && !f.Document()->PictureLoading(), 15000);
        QVERIFY(hold.Holding());
        QVERIFY(f.IsDocumentOpen());
        QVERIFY(!f.findChild<QWidget*>("LayoutAniIndicator")->isVisible());
        QCOMPARE(Ctl<TImageViewerTarnix>(f, "FullImageNew")->Bitmap().height(), 600);
        QCOMPARE(f.Document()->PictureCount(), 3);
        QCOMPARE(Ctl<TwwLayoutGrid>(f, "lgImages")->RecordCount(), 6); // the rest as placeholders
        QCOMPARE(f.findChild<QLabel*>("Label_statusBar")->text(), QString("Canvas analysing: 4 of 6"));
        // Go stays on (another address stops the fill first); Enter on the
        // address being read lets the fill go on.
        QVERIFY(f.findChild<QPushButton*>("ButtonDocOpen")->isEnabled());
        QTest::keyClick(f.findChild<QLineEdit*>("Edit_DocUrl"), Qt::Key_Return);
        QCOMPARE(f.Opening().Stage(), TOpenStage::Filling);
        QVERIFY(f.Document()->Filling());
        // The full view pages through the pictures that are there, not beyond.
        Ctl<QToolButton>(f, "SpeedButton_ImgNext")->click();
        QTRY_VERIFY(!f.Document()->PictureLoading());
        Ctl<QToolButton>(f, "SpeedButton_ImgNext")->click();
        QTRY_VERIFY(!f.Document()->PictureLoading());
        QCOMPARE(f.Document()->CurrentPictureIndex(), 2);
        Ctl<QToolButton>(f, "SpeedButton_ImgNext")->click();
        QCOMPARE(f.Document()->CurrentPictureIndex(), 2);
        QVERIFY(w.prompt.Log().isEmpty());

        if (end == "escape") {
            // The fill stops; the pictures read stay open.
            QTest::keyClick(&f, Qt::Key_Escape);
            QCOMPARE(f.Opening().Stage(), TOpenStage::None);
            QCOMPARE(f.findChild<QLabel*>("Label_statusBar")->text(), QString("Stopped: 3 of 6 pictures read."));
            QVERIFY(f.IsDocumentOpen());
            QCOMPARE(f.Document()->PictureCount(), 3);
            QCOMPARE(f.Document()->currentDocumentUrl(), url);
            QVERIFY(w.prompt.Log().isEmpty());
            // The document's reading has ended: its late answer adds no row.
            hold.Release();
            QVERIFY(!QTest::qWaitFor([&] { return f.Document()->PictureCount() > 3; }, 500));
        } else {
            hold.Release();
            QVERIFY(WaitIdle(f));
            if (end == "completes") {
                QVERIFY(f.IsDocumentOpen());
                QCOMPARE(f.Document()->PictureCount(), 6);
                QVERIFY(f.findChild<QLabel*>("Label_statusBar")->text().isEmpty());
                QVERIFY(f.findChild<QPushButton*>("ButtonDocOpen")->isEnabled());
                QVERIFY(w.prompt.Log().isEmpty());
                Ctl<QToolButton>(f, "SpeedButton_ImgNext")->click();
                QVERIFY(WaitIdle(f));
                QCOMPARE(f.Document()->CurrentPictureIndex(), 3);
            } else {
                // The canvas that cannot be read is a page without its picture,
                // with a warning in the validator pane; the document stays open.
                QVERIFY(f.IsDocumentOpen());
                QCOMPARE(f.Document()->PictureCount(), 6);
                QCOMPARE(f.Document()->Picture(5).Missing, QString("Value cannot be read as integer"));
                QVERIFY(f.Document()->Picture(4).Missing.isEmpty());
                QVERIFY(f.ValidatorText().contains(
                    "WARNING:  The page is shown without its picture: Value cannot be read as integer. Canvas number:  5"));
                QVERIFY(w.prompt.Log().isEmpty());
                QCOMPARE(f.Document()->currentDocumentUrl(), url);
            }
        }
    }

    // Thumbnails of a document no longer open never reach the new one's rows,
    // whether the open comes while a pass runs or after a connection loss.
    void noStaleThumbnailRow_data()
    {
        QTest::addColumn<bool>("connectionLost");
        QTest::newRow("while a pass runs") << false;
        QTest::newRow("after a connection loss") << true;
    }
    void noStaleThumbnailRow()
    {
        QFETCH(bool, connectionLost);
        TTestWindow w;
        TMainForm& f = *w.form;
        // Document A's thumbnails are 33 pixels wide and held back until B's
        // open has started (at most 10 s), so that A's pass is still running
        // then however slowly the machine goes; its picture 0 comes at once.
        std::atomic<int> arrivedA{0};
        std::atomic<int> answeredA{0};
        std::atomic<bool> releaseA{false};
        w.fx.server.HandlePrefix("/a/", [&arrivedA, &answeredA, &releaseA](const httplib::Request& req, httplib::Response& res) {
            ++arrivedA;
            const bool picture0 = req.path.find("/full/,600/") != std::string::npos; // at the screen height
            for (int waited = 0; !picture0 && !releaseA && waited < 10000; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            QImage img(33, 47, QImage::Format_RGB32);
            img.fill(Qt::red);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            img.save(&buffer, "JPEG");
            res.set_content(bytes.toStdString(), "image/jpeg");
            ++answeredA;
        });
        QByteArray a = w.images.Manifest(6);
        a.replace("/iiif/page", "/a/page");
        w.fx.server.Reply("/a.json", 200, a);
        w.fx.server.Reply("/b.json", 200, w.images.Manifest(6));
        // Picture 0 of A comes from the slow route too: wait for the open, not for it.
        w.StartOpen(w.fx.server.Url("/a.json"));
        QVERIFY(WaitIdle(f));
        Ctl<TGalleryPage>(f, "GalleryPage")->LoadVisibleThumbnails();
        QTRY_VERIFY(f.ThumbnailPassCount() > 0 && f.Document()->Thumbnails().ActiveDownloads() > 0);
        if (connectionLost)
            emit Ctl<TFullImagePage>(f, "FullImagePage")->connectionLost();
        w.StartOpen(w.fx.server.Url("/b.json"));
        releaseA = true;
        QVERIFY(WaitIdle(f));
        QCOMPARE(f.Document()->PictureCount(), 6);
        // Every request of A's has been answered, and B's pass is over.
        QTRY_VERIFY_WITH_TIMEOUT(answeredA.load() == arrivedA.load(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(f.Document()->Thumbnails().RunningPasses() == 0, 10000);
        QVERIFY(!f.Document()->Picture(0).Dirty); // B's own thumbnails came
        for (int i = 0; i < f.Document()->PictureCount(); ++i)
            QVERIFY2(f.Document()->Picture(i).Bitmap.width() != 33, qPrintable(QString::number(i)));
    }

    // After quick paging, the first thumbnail that arrives is one of the page shown.
    void quickPagingServesTheLastPageFirst()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        w.fx.server.HandlePrefix("/slow/", [](const httplib::Request& req, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            res.set_content(TImageServer::Jpeg(QString::fromStdString(req.path), 150).toStdString(), "image/jpeg");
        });
        QByteArray m = w.images.Manifest(40);
        m.replace("/iiif/page", "/slow/page");
        w.fx.server.Reply("/slow.json", 200, m);
        w.StartOpen(w.fx.server.Url("/slow.json"));
        QVERIFY(WaitIdle(f));
        QSignalSpy ready(f.Document(), &TDocument::thumbnailReady);
        Ctl<QToolButton>(f, "SpeedButton_nextGall")->click();
        Ctl<QToolButton>(f, "SpeedButton_nextGall")->click();
        Ctl<QToolButton>(f, "SpeedButton_nextGall")->click();
        const int top = Ctl<TwwLayoutGrid>(f, "lgImages")->TopRecNo();
        const int span = Ctl<TwwLayoutGrid>(f, "lgImages")->RowCount() * (Ctl<TwwLayoutGrid>(f, "lgImages")->ColumnCount() + 1) + 1;
        QVERIFY(top > 0);
        QVERIFY(ready.wait(5000));
        const int first = ready.first().first().toInt();
        QVERIFY2(first >= top && first < top + span, qPrintable(QStringLiteral("row %1, page from %2").arg(first).arg(top)));
    }
};

FOLIANNE_TEST(TestProgressiveOpen)
#include "tst_progressive.moc"
