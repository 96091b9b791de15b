// Stopping a fill: Esc while later canvases are still read keeps the pictures
// that arrived, marks the rest, and leaves the address to open the document
// whole again; a new open during the fill stops it first. And the Image API
// page, which belongs to the picture it was opened for.
#include "HeldAnswer.h"
#include "TestWindow.h"
#include "ImageServer.h"
#include "app/DocumentPage.h"
#include "app/GalleryPage.h"
#include "app/ImageApiPage.h"
#include "app/MainForm.h"
#include "support/ScriptedPrompt.h"
#include "support/TestMain.h"
#include "viewer/ImageViewerTarnix.h"
#include "viewer/LayoutGrid.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// A book of six canvases whose fourth has an Image API 2 service with its
// information document on a held route: picture 0 shows with three rows read
// while the fill waits for the fourth. Served at /book.json.
QString ServeHeldBook(TTestWindow& w, THold& hold)
{
    const QString heldId = w.fx.server.Url("/held/c3");
    hold.Serve(w.fx.server, "/held/c3/info.json",
               "{\"@context\":\"http://iiif.io/api/image/2/context.json\",\"@id\":\"" + heldId.toUtf8()
                   + "\",\"width\":700,\"height\":1000,\"profile\":[\"http://iiif.io/api/image/2/level1.json\"]}");
    QByteArray m = w.images.Manifest(6);
    m = TImageServer::WithInfoDocument(m, w.images.ServiceId(3), heldId);
    return w.Serve("/book.json", m);
}

// Starts the open of url and waits until picture 0 shows while the fill waits.
bool StartFill(TTestWindow& w, const QString& url, const THold& hold)
{
    w.StartOpen(url);
    return QTest::qWaitFor(
               [&] { return w.form->Opening().Stage() == TOpenStage::Filling && !w.form->Document()->PictureLoading(); },
               15000)
        && hold.Holding() && w.form->Document()->PictureCount() == 3;
}

const QString Stopped = QStringLiteral("Not loaded (stopped)");

QString RequestParts(const TImageApiPage& page)
{
    const ImageRequest r = page.Choices();
    return SizePart(r) + '/' + RegionPart(r) + '/' + RotationPart(r) + '/' + QualityPart(r) + '.' + FormatPart(r);
}

// A double click on a gallery cell, as the mouse gives it (a click first).
void DoubleClickCell(TMainForm& f, int row)
{
    const QPoint at = Ctl<TwwLayoutGrid>(f, "lgImages")->mapTo(&f, Ctl<TwwLayoutGrid>(f, "lgImages")->CellRect(row).center());
    QTest::mouseDClick(f.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
}

} // namespace

class TestStopFill : public QObject {
    Q_OBJECT

private slots:
    void escKeepsThePicturesRead_data()
    {
        QTest::addColumn<bool>("fromAddressBar"); // Esc typed in the address bar
        QTest::newRow("Esc in the window") << false;
        QTest::newRow("Esc in the address bar") << true;
    }
    void escKeepsThePicturesRead()
    {
        QFETCH(bool, fromAddressBar);
        TTestWindow w;
        TMainForm& f = *w.form;
        THold hold;
        const QString url = ServeHeldBook(w, hold);
        QVERIFY(StartFill(w, url, hold));
        QCOMPARE(Ctl<TGalleryPage>(f, "GalleryPage")->CellNote(3), QString("Loading ..."));
        Ctl<QTabWidget>(f, "TabControlDocDetail")->setCurrentWidget(Ctl<QWidget>(f, "GalleryTabItem"));
        QTRY_VERIFY(!Ctl<TwwLayoutGrid>(f, "lgImages")->CellRect(3).isEmpty());
        const auto cell3 = [&f] { return Ctl<TwwLayoutGrid>(f, "lgImages")->grab(Ctl<TwwLayoutGrid>(f, "lgImages")->CellRect(3)).toImage(); };
        const QImage onItsWay = cell3();

        f.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.windowHandle()));
        if (fromAddressBar)
            Ctl<QLineEdit>(f, "Edit_DocUrl")->setFocus();
        QTest::keyClick(f.windowHandle(), Qt::Key_Escape);

        // The document stays as far as it was read; the address stays.
        QCOMPARE(f.Opening().Stage(), TOpenStage::None);
        QVERIFY(f.IsDocumentOpen());
        QVERIFY(!f.Document()->Filling());
        QCOMPARE(f.Document()->currentDocumentUrl(), url);
        QCOMPARE(Ctl<QLineEdit>(f, "Edit_DocUrl")->text(), url);
        QCOMPARE(f.Document()->PictureCount(), 3);
        QCOMPARE(Ctl<TwwLayoutGrid>(f, "lgImages")->RecordCount(), 6);
        QCOMPARE(f.Document()->CurrentPictureIndex(), 0);
        QCOMPARE(Ctl<TImageViewerTarnix>(f, "FullImageNew")->Bitmap().height(), 600);
        QCOMPARE(Ctl<QLabel>(f, "Label_statusBar")->text(), QString("Stopped: 3 of 6 pictures read."));
        QVERIFY(Ctl<TGalleryPage>(f, "GalleryPage")->CellNote(0) != Stopped);
        QCOMPARE(Ctl<TGalleryPage>(f, "GalleryPage")->CellNote(3), Stopped);
        QCOMPARE(Ctl<TGalleryPage>(f, "GalleryPage")->CellNote(5), Stopped);
        QTRY_VERIFY(cell3() != onItsWay); // drawn again, marked
        QVERIFY(w.prompt.Log().isEmpty());

        // The pictures read are there to read: the full view pages through them, not beyond.
        for (int i = 0; i < 3; ++i) {
            Ctl<QToolButton>(f, "SpeedButton_ImgNext")->click();
            QTRY_VERIFY(!f.Document()->PictureLoading());
        }
        QCOMPARE(f.Document()->CurrentPictureIndex(), 2);
        QCOMPARE(Ctl<TImageViewerTarnix>(f, "FullImageNew")->Bitmap().height(), 600);

        // The same address opens again, whole.
        hold.Release();
        QVERIFY(Ctl<QPushButton>(f, "ButtonDocOpen")->isEnabled());
        Ctl<QPushButton>(f, "ButtonDocOpen")->click();
        QCOMPARE(f.Opening().Stage(), TOpenStage::Validating);
        QVERIFY(WaitIdle(f));
        QVERIFY(f.IsDocumentOpen());
        QCOMPARE(f.Document()->currentDocumentUrl(), url);
        QCOMPARE(f.Document()->PictureCount(), 6);
        QVERIFY(!f.Document()->Stopped());
        QVERIFY(Ctl<TGalleryPage>(f, "GalleryPage")->CellNote(5) != Stopped);
        QVERIFY2(w.prompt.Log().isEmpty(), qPrintable(w.prompt.Log().join('|')));
    }

    // Go, Enter and adding to the collection are there while pictures fill
    // in; a new open stops the fill before it validates.
    void newOpenDuringTheFill_data()
    {
        QTest::addColumn<bool>("enter"); // Enter in the address bar instead of Go
        QTest::addColumn<bool>("valid"); // the new address opens
        QTest::newRow("Go") << false << true;
        QTest::newRow("Enter") << true << true;
        QTest::newRow("Go to an address that is not there") << false << false;
    }
    void newOpenDuringTheFill()
    {
        QFETCH(bool, enter);
        QFETCH(bool, valid);
        TTestWindow w(true, true);
        TMainForm& f = *w.form;
        QVERIFY(w.SignIn());
        THold hold;
        const QString book = ServeHeldBook(w, hold);
        QVERIFY(StartFill(w, book, hold));
        QVERIFY(Ctl<QPushButton>(f, "ButtonDocOpen")->isEnabled());
        QVERIFY(Ctl<QAction>(f, "ActionAddUrlToCollection")->isEnabled());

        const QString next = valid ? w.Serve("/next.json", w.Manifest(4, "next")) : w.fx.server.Url("/none.json");
        Ctl<QLineEdit>(f, "Edit_DocUrl")->setText(next);
        if (enter)
            QTest::keyClick(Ctl<QLineEdit>(f, "Edit_DocUrl"), Qt::Key_Return);
        else
            Ctl<QPushButton>(f, "ButtonDocOpen")->click();
        QCOMPARE(f.Opening().Stage(), TOpenStage::Validating);
        QVERIFY(!f.Document()->Filling());
        QVERIFY(WaitIdle(f));
        hold.Release();
        QVERIFY(f.IsDocumentOpen());
        if (valid) {
            QVERIFY2(w.prompt.Log().isEmpty(), qPrintable(w.prompt.Log().join('|')));
            QCOMPARE(f.Document()->currentDocumentUrl(), next);
            QCOMPARE(f.Document()->PictureCount(), 4);
            QCOMPARE(Ctl<TwwLayoutGrid>(f, "lgImages")->RecordCount(), 4);
            QVERIFY(!f.Document()->Stopped());
            QCOMPARE(Ctl<TImageViewerTarnix>(f, "FullImageNew")->Bitmap().height(), 600);
        } else {
            // The book stays as far as it was read, stopped.
            QCOMPARE(w.prompt.Log().size(), 1);
            QVERIFY2(w.prompt.Log().first().startsWith("notify: Invalid URL."), qPrintable(w.prompt.Log().first()));
            QCOMPARE(f.Document()->currentDocumentUrl(), book);
            QCOMPARE(f.Document()->PictureCount(), 3);
            QCOMPARE(Ctl<TGalleryPage>(f, "GalleryPage")->CellNote(4), Stopped);
        }
    }

    // The page belongs to the picture it was opened for: another document or
    // another picture leaves it, and it comes back for the next picture with
    // its controls at their defaults.
    void imageApiPageBelongsToItsPicture_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("another document") << "document";
        QTest::newRow("another picture") << "picture";
    }
    void imageApiPageBelongsToItsPicture()
    {
        QFETCH(QString, then);
        TTestWindow w;
        TMainForm& f = *w.form;
        w.Open(w.Serve("/a.json", w.Manifest(3, "a")));
        QVERIFY(f.IsDocumentOpen());
        QTabWidget* tabs = Ctl<TDocumentPage>(f, "DocumentPage")->Tabs();
        TImageApiPage& page = *Ctl<TImageApiPage>(f, "ImageApiPage");
        tabs->setCurrentWidget(Ctl<TDocumentPage>(f, "DocumentPage")->GalleryTab());
        QTRY_VERIFY(!Ctl<TwwLayoutGrid>(f, "lgImages")->CellRect(1).isEmpty());
        const QString defaults = RequestParts(page);

        DoubleClickCell(f, 1);
        QCOMPARE(tabs->currentWidget(), Ctl<TDocumentPage>(f, "DocumentPage")->ImageApiTab());
        QCOMPARE(page.Picture(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!page.Loading(), 10000);
        QVERIFY(!page.ImageViewerIIIFclient->Bitmap().isNull());
        page.SpinBoxRotationAngle->setValue(90);
        page.RadioButton3->setChecked(true);
        page.ComboBox1->setCurrentIndex(1);
        page.ComboBoxImageRegion->setCurrentIndex(3);
        QCOMPARE(RequestParts(page), QString("full/pct:0,0,50,50/90/gray.png"));

        QString id;
        int row = 0;
        if (then == "document") {
            w.Open(w.Serve("/b.json", w.Manifest(4, "b")));
            QCOMPARE(f.Document()->PictureCount(), 4);
            id = w.fx.server.Url("/iiif/b0");
        } else {
            Ctl<QToolButton>(f, "SpeedButton_ImgNext")->click();
            QVERIFY(WaitIdle(f));
            QCOMPARE(f.Document()->CurrentPictureIndex(), 2);
            id = w.fx.server.Url("/iiif/a2");
            row = 2;
        }
        // Left for the gallery, and the gallery is where the next open comes back to.
        QCOMPARE(tabs->currentWidget(), Ctl<TDocumentPage>(f, "DocumentPage")->GalleryTab());
        QVERIFY(!tabs->isTabVisible(tabs->indexOf(Ctl<TDocumentPage>(f, "DocumentPage")->ImageApiTab())));
        QCOMPARE(Ctl<TDocumentPage>(f, "DocumentPage")->LastTab(), Ctl<TDocumentPage>(f, "DocumentPage")->GalleryTab());
        QCOMPARE(page.Picture(), -1);
        QVERIFY(page.ImageViewerIIIFclient->Bitmap().isNull());
        QCOMPARE(RequestParts(page), defaults);

        // Opened for the new picture, the page asks for it as it is.
        QTRY_VERIFY(!Ctl<TwwLayoutGrid>(f, "lgImages")->CellRect(row).isEmpty());
        DoubleClickCell(f, row);
        QCOMPARE(tabs->currentWidget(), Ctl<TDocumentPage>(f, "DocumentPage")->ImageApiTab());
        QCOMPARE(page.Picture(), row);
        QTRY_VERIFY_WITH_TIMEOUT(!page.Loading(), 10000);
        page.Button1->click();
        QCOMPARE(page.EditUrl->text(), id + "/full/full/0/default.jpg");
        QTRY_VERIFY_WITH_TIMEOUT(!page.Loading(), 10000);
        QCOMPARE(page.ImageViewerIIIFclient->Bitmap().height(), 400);
        QVERIFY2(w.prompt.Log().isEmpty(), qPrintable(w.prompt.Log().join('|')));
    }
};

FOLIANNE_TEST(TestStopFill)
#include "tst_stopfill.moc"
