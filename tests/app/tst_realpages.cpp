// Forms of Presentation 3 documents met in published files: pages without a
// picture keep their place and number and say why, a SpecificResource shows
// the region of its source, sound and video are named instead of shown, and
// long labels are shown whole wherever there is room for them.
#include "TestWindow.h"
#include "ImageServer.h"
#include "app/FullImagePage.h"
#include "app/GalleryPage.h"
#include "app/MainForm.h"
#include "iiif/PictureTable.h"
#include "iiif/Presentation3.h"
#include "support/TestMain.h"
#include "viewer/ImageViewerTarnix.h"
#include "viewer/LayoutGrid.h"

#include <QLabel>
#include <QTest>

namespace {

// The body of canvas `canvas` of a Manifest3() manifest replaced by `body`
// (a JSON object, or "" for a canvas that paints nothing).
QByteArray WithBody(QByteArray manifest, const TImageServer& images, int canvas, const QByteArray& body)
{
    const QByteArray id = images.ServiceId(canvas).toUtf8();
    const QByteArray from = "\"body\":{\"id\":\"" + id + "/full/max/0/default.jpg\",\"type\":\"Image\",\"format\":\"image/jpeg\","
                            "\"service\":[{\"id\":\"" + id + "\",\"type\":\"ImageService3\",\"profile\":\"level1\"}]}";
    const qsizetype at = manifest.indexOf(from);
    if (at < 0)
        return {};
    if (!body.isEmpty())
        return manifest.replace(at, from.size(), "\"body\":" + body);
    // The whole annotation page goes: the canvas paints nothing.
    const QByteArray c = "http://example.org/c" + QByteArray::number(canvas);
    const qsizetype page = manifest.lastIndexOf("[{\"id\":\"" + c + "/page\"", at);
    const qsizetype end = manifest.indexOf("}]}]}", at);
    return manifest.replace(page, end + 5 - page, "[]}");
}

} // namespace

class TestRealPages : public QObject {
    Q_OBJECT

private slots:
    // Each form in a small manifest of four canvases: the pages, their
    // numbers, the marks of those without a picture, the note in place of
    // the gallery, and the caption of page `page` in the full view.
    void pages_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QStringList>("missing"); // per page: why it has no picture, or ""
        QTest::addColumn<QString>("note");        // shown in place of the gallery
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("caption");
        const QString none = QStringLiteral("No picture on this page");
        const QString sound = SoundOrVideoPageText();
        QTest::newRow("canvas without an image") << "empty" << QStringList{"", none, "", ""} << "" << 1
                                                 << "Leaf 2 (No picture on this page)";
        QTest::newRow("sound among pictures") << "sound" << QStringList{"", sound, "", ""} << "" << 1
                                              << "Leaf 2 (" + sound + ")";
        QTest::newRow("SpecificResource region") << "specific" << QStringList{"", "", "", ""} << "" << 2 << "Leaf 3";
        QTest::newRow("sound and video only")
            << "av only" << QStringList{sound, sound, sound, sound}
            << "This document holds sound or video (4 items), which this reader does not play. Duration: 1:40." << 0
            << "Leaf 1 (" + sound + ")";
    }
    void pages()
    {
        QFETCH(QString, form);
        QFETCH(QStringList, missing);
        QFETCH(QString, note);
        QFETCH(int, page);
        QFETCH(QString, caption);
        TTestWindow w;
        TMainForm& f = *w.form;
        const QByteArray soundBody = "{\"id\":\"http://x/s.mp4\",\"type\":\"Sound\",\"format\":\"audio/mp4\"}";
        QByteArray m = w.images.Manifest3(4);
        if (form == "empty") {
            m = WithBody(m, w.images, 1, QByteArray());
        } else if (form == "sound") {
            m = WithBody(m, w.images, 1, soundBody);
        } else if (form == "specific") {
            const QByteArray id = w.images.ServiceId(2).toUtf8();
            m = WithBody(m, w.images, 2,
                         "{\"type\":\"SpecificResource\",\"source\":{\"id\":\"" + id + "/full/max/0/default.jpg\",\"type\":"
                         "\"Image\",\"service\":[{\"id\":\"" + id + "\",\"type\":\"ImageService3\"}]},\"selector\":"
                         "{\"type\":\"ImageApiSelector\",\"region\":\"10,20,300,400\"}}");
        } else {
            for (int i = 0; i < 4; ++i)
                m = WithBody(m, w.images, i, soundBody);
            m.replace("\"width\":700,\"height\":1000,", "\"duration\":25,");
        }
        QVERIFY(!m.isEmpty());
        w.Open(w.Serve("/m.json", m));
        QVERIFY2(f.IsDocumentOpen(), qPrintable(w.prompt.Log().join('\n')));
        QCOMPARE(f.Document()->CanvasCount(), 4);
        QCOMPARE(f.Document()->PictureCount(), 4);
        auto* gallery = Ctl<TGalleryPage>(f, "GalleryPage");
        QCOMPARE(gallery->NoPicturesNote(), note);
        QCOMPARE(f.Document()->Info()._label, QStringLiteral("A book in version 3"));
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(f.Document()->Picture(i).ID, i);
            QCOMPARE(f.Document()->Picture(i).Missing, missing[i]);
            const QString label = QStringLiteral("Leaf %1").arg(i + 1);
            if (missing[i].isEmpty()) {
                QTRY_VERIFY_WITH_TIMEOUT(!f.Document()->Picture(i).Dirty, 10000);
                QCOMPARE(gallery->CellToolTip(i), label);
            } else {
                QCOMPARE(gallery->CellNote(i), missing[i]);
                QCOMPARE(gallery->CellToolTip(i), label + '\n' + missing[i]);
            }
        }
        // A page without a picture asks nothing of the network and stays marked.
        QTRY_VERIFY_WITH_TIMEOUT(f.Document()->Opening() == false, 10000);
        for (int i = 0; i < 4; ++i)
            if (!missing[i].isEmpty())
                QVERIFY(f.Document()->Picture(i).ThumbError.isEmpty());

        auto* full = Ctl<TFullImagePage>(f, "FullImagePage");
        w.fx.server.ClearLog();
        full->ShowFullImage(page, TFullImagePage::ScreenSize());
        QTRY_COMPARE(Ctl<QLabel>(f, "LabelCurentImage")->text(), caption);
        QCOMPARE(Ctl<QLabel>(f, "LabelNumberFrom")->text(), QStringLiteral("%1/4").arg(page + 1));
        QCOMPARE(f.Document()->CurrentPictureIndex(), page);
        if (missing[page].isEmpty()) {
            // The region the selector names is what is asked of the service.
            const auto regionAsked = [&w] {
                for (const TRecordedRequest& r : w.fx.server.Requests())
                    if (r.path.startsWith("/iiif/page2/10,20,300,400/"))
                        return true;
                return false;
            };
            QTRY_VERIFY_WITH_TIMEOUT(regionAsked(), 10000);
        } else {
            QVERIFY(Ctl<TImageViewerTarnix>(f, "FullImageNew")->Bitmap().isNull());
            for (const TRecordedRequest& r : w.fx.server.Requests())
                QVERIFY2(!r.path.startsWith("/iiif/"), qPrintable(r.path));
        }
    }

    // Labels are kept whole: the caption and the cell's tooltip show all of
    // it; the cell's own line is laid out for the short form.
    void longLabelsWhole()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        const QString label = QStringLiteral("Folio 12 recto: ") + QString(100, QLatin1Char('x')) + QStringLiteral(" end");
        QByteArray m = w.images.Manifest3(2);
        m.replace("\"en\":[\"Leaf 1\"]", "\"en\":[\"" + label.toUtf8() + "\"]");
        const QString title = QStringLiteral("A book in version 3, ") + QString(80, QLatin1Char('y')) + QStringLiteral(" end");
        m.replace("\"A book in version 3\"", "\"" + title.toUtf8() + "\"");
        w.Open(w.Serve("/long.json", m));
        QVERIFY(f.IsDocumentOpen());
        // The window's title names the document by its whole label.
        QCOMPARE(f.windowTitle(), title + QStringLiteral(" \u2014 Folianne v1.0.6"));
        QCOMPARE(f.Document()->Picture(0).pLabel, label);
        QCOMPARE(Ctl<TGalleryPage>(f, "GalleryPage")->CellToolTip(0), label);
        Ctl<TFullImagePage>(f, "FullImagePage")->ShowFullImage(0, TFullImagePage::ScreenSize());
        QTRY_COMPARE(Ctl<QLabel>(f, "LabelCurentImage")->text(), label);
        QCOMPARE(Ctl<QLabel>(f, "LabelCurentImage")->toolTip(), label);
        QCOMPARE(TPictures::CutLabel(label).size(), TPictures::LabelLength);
    }
};

FOLIANNE_TEST(TestRealPages)
#include "tst_realpages.moc"
