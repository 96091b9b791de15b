// Pages that share an image (covers, blanks, colour charts reused for several
// canvases): the full view shows the page chosen - its label, its number, the
// current picture - not the first page with the same image, and steps from it.
#include "TestWindow.h"
#include "ImageServer.h"
#include "app/FullImagePage.h"
#include "app/GalleryPage.h"
#include "app/MainForm.h"
#include "support/TestMain.h"
#include "viewer/LayoutGrid.h"

#include <QLabel>
#include <QSpinBox>
#include <QTest>

namespace {

// A manifest of one canvas per letter of images, canvas i labelled "Page i+1"
// and showing the image served under /iiif/img<letter>.
QByteArray SharedImagesManifest(const TTestWindow& w, const QString& images)
{
    QByteArray m = w.images.Manifest(int(images.size()));
    for (int i = 0; i < images.size(); ++i) {
        const QByteArray from = "/iiif/page" + QByteArray::number(i);
        const QByteArray to = "/iiif/img" + images.mid(i, 1).toUtf8();
        m.replace(from + '/', to + '/');
        m.replace(from + '"', to + '"');
    }
    return m;
}

} // namespace

class TestPageIdentity : public QObject {
    Q_OBJECT

private slots:
    void chosenPageAndSteps_data()
    {
        QTest::addColumn<QString>("images"); // one letter per canvas: its image
        QTest::addColumn<QString>("via");    // how canvas k is chosen in the gallery
        QTest::addColumn<int>("k");

        QTest::newRow("same image as the page shown") << "ABACAB" << "grid" << 2;
        QTest::newRow("image of an earlier page, next to another") << "ABACAB" << "grid" << 4;
        QTest::newRow("next shares an earlier page's image") << "ABACAB" << "jump box" << 1;
        QTest::newRow("previous shares the next page's image") << "ABACAB" << "grid" << 3;
        QTest::newRow("one image for every page") << "AAAAA" << "jump box" << 3;
    }

    void chosenPageAndSteps()
    {
        QFETCH(QString, images);
        QFETCH(QString, via);
        QFETCH(int, k);
        TTestWindow w;
        TMainForm& f = *w.form;
        w.Open(w.Serve("/shared.json", SharedImagesManifest(w, images)));
        QVERIFY(f.IsDocumentOpen());
        QCOMPARE(f.Document()->PictureCount(), images.size());
        auto* caption = Ctl<TFullImagePage>(f, "FullImagePage")->findChild<QLabel*>("LabelCurentImage");
        auto* counter = Ctl<TFullImagePage>(f, "FullImagePage")->findChild<QLabel*>("LabelNumberFrom");

        auto expectPage = [&](int page) {
            QCOMPARE(f.Document()->CurrentPictureIndex(), page);
            QCOMPARE(caption->text(), QString("Page %1").arg(page + 1));
            QCOMPARE(counter->text(), QString("%1/%2").arg(page + 1).arg(images.size()));
            QVERIFY2(Ctl<TFullImagePage>(f, "FullImagePage")->CurrentImageUrl().contains("/iiif/img" + images.mid(page, 1) + "/"),
                     qPrintable(Ctl<TFullImagePage>(f, "FullImagePage")->CurrentImageUrl()));
        };

        if (via == "grid") {
            Ctl<TwwLayoutGrid>(f, "lgImages")->SetItemIndex(k);
            Ctl<TGalleryPage>(f, "GalleryPage")->lgImagesClick();
        } else {
            Ctl<TGalleryPage>(f, "GalleryPage")->findChild<QSpinBox*>("SpinBox_GoToImg")->setValue(k + 1);
            QTest::keyClick(Ctl<QSpinBox>(f, "SpinBox_GoToImg"), Qt::Key_Return);
        }
        QVERIFY(WaitIdle(f));
        expectPage(k);
        if (QTest::currentTestFailed())
            return;
        Ctl<QToolButton>(f, "SpeedButton_ImgNext")->click();
        QVERIFY(WaitIdle(f));
        expectPage(k + 1);
        if (QTest::currentTestFailed())
            return;
        Ctl<QToolButton>(f, "SpeedButton_ImgPrev")->click();
        QVERIFY(WaitIdle(f));
        expectPage(k);
    }
};

FOLIANNE_TEST(TestPageIdentity)
#include "tst_pageidentity.moc"
