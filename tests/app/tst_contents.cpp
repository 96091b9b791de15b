// Collections and Presentation 3 manifests in the window: a collection opens
// as its contents, entries open from there and nested collections lead back;
// a version 3 manifest opens as a version 2 one does; a paged collection is
// read page by page as its list is scrolled.
#include "TestWindow.h"
#include "ImageServer.h"
#include "app/CollectionListPage.h"
#include "app/DocumentPage.h"
#include "app/FullImagePage.h"
#include "app/ImageApiPage.h"
#include "app/GalleryPage.h"
#include "app/MainForm.h"
#include "iiif/LanguageValue.h"
#include "support/TestMain.h"
#include "viewer/ImageViewerTarnix.h"
#include "viewer/LayoutGrid.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

namespace {

QByteArray Collection2(const QString& label, const QList<QPair<QString, QString>>& manifests,
                       const QList<QPair<QString, QString>>& collections)
{
    QByteArrayList m;
    for (const auto& e : manifests)
        m << "{\"@id\":\"" + e.first.toUtf8() + "\",\"@type\":\"sc:Manifest\",\"label\":\"" + e.second.toUtf8() + "\"}";
    QByteArrayList c;
    for (const auto& e : collections)
        c << "{\"@id\":\"" + e.first.toUtf8() + "\",\"@type\":\"sc:Collection\",\"label\":\"" + e.second.toUtf8() + "\"}";
    return "{\"@context\":\"http://iiif.io/api/presentation/2/context.json\",\"@id\":\"http://example.org/coll\","
           "\"@type\":\"sc:Collection\",\"label\":\"" + label.toUtf8() + "\",\"manifests\":[" + m.join(',') +
           "],\"collections\":[" + c.join(',') + "]}";
}

// A page of a version 2 paged collection: manifests from..from+count-1.
QByteArray Page2(int from, int count, const QString& next)
{
    QByteArrayList m;
    for (int i = from; i < from + count; ++i)
        m << "{\"@id\":\"http://example.org/m" + QByteArray::number(i) + "\",\"@type\":\"sc:Manifest\",\"label\":\"M"
                 + QByteArray::number(i) + "\"}";
    return "{\"@context\":\"http://iiif.io/api/presentation/2/context.json\",\"@type\":\"sc:Collection\","
           "\"manifests\":[" + m.join(',') + "]" + (next.isEmpty() ? QByteArray() : ",\"next\":\"" + next.toUtf8() + "\"") + "}";
}

QStringList Lines(QListWidget* list)
{
    QStringList lines;
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text().section('\n', 0, 0);
    return lines;
}

} // namespace

class TestContents : public QObject {
    Q_OBJECT

private slots:
    // The outer collection lists two manifests and one nested collection; the checks below expect
    // the list to show the manifests first, then the collections, each in the order they were
    // served.
    void collectionOpensAsContentsWithAWayBack()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        // Volume 1 has 2 pictures and volume 2 has 3, so the picture count alone shows which of
        // them opened.
        const QString volume1 = w.Serve("/v1.json", w.images.Manifest(2));
        const QString volume2 = w.Serve("/v2.json", w.images.Manifest(3));
        // The inner collection holds volume 2 again, so one manifest can be reached from two
        // collections.
        const QString inner = w.Serve("/inner.json", Collection2("Letters", {{volume2, "Letter 1"}}, {}));
        const QString outer = w.Serve("/outer.json", Collection2("Works", {{volume1, "Volume 1"}, {volume2, "Volume 2"}},
                                                                 {{inner, "Letters"}}));
        TCollectionListPage* contents = Ctl<TDocumentPage>(f, "DocumentPage")->Contents();
        QWidget* tab = Ctl<TDocumentPage>(f, "DocumentPage")->ContentsTab();
        // The tab's index is looked up on each call, and its visibility is checked rather than
        // whether it is current, because the contents tab is shown and hidden as documents change.
        auto tabShown = [&] { return Ctl<QTabWidget>(f, "TabControlDocDetail")->isTabVisible(Ctl<QTabWidget>(f, "TabControlDocDetail")->indexOf(tab)); };

        w.Open(outer);
        // The collection is fetched over the test server, so the tab appears only after that
        // reply, up to 10 seconds later.
        QTRY_VERIFY_WITH_TIMEOUT(tabShown(), 10000);
        QCOMPARE(Ctl<QTabWidget>(f, "TabControlDocDetail")->currentWidget(), tab);
        QCOMPARE(Lines(contents->ListCollectionEntries), (QStringList{"Volume 1", "Volume 2", "Letters"}));
        QVERIFY(contents->LabelCollection->text().startsWith("Works"));
        // Back is disabled because nothing was opened before this collection.
        QVERIFY(!contents->ButtonCollectionBack->isEnabled());
        // A collection is not a document, so no document is open and the gallery tab stays hidden.
        QVERIFY(!f.IsDocumentOpen());
        QVERIFY(!Ctl<QTabWidget>(f, "TabControlDocDetail")->isTabVisible(Ctl<QTabWidget>(f, "TabControlDocDetail")->indexOf(Ctl<QWidget>(f, "GalleryTabItem"))));
        // The counts come from the outer collection's two arrays: two manifest entries and one
        // collection entry.
        QCOMPARE(Ctl<QLabel>(f, "Label_statusBar")->text(), QString("Collection: 2 manifests, 1 collection"));
        // A collection that opens correctly raises no message to the user.
        QVERIFY(w.prompt.Messages().isEmpty());

        // A manifest chosen in the list opens; the list stays beside it.
        contents->ListCollectionEntries->setCurrentRow(1);
        // Opening a manifest from the list is asynchronous, so the test waits for the window to go
        // idle and then polls.
        contents->ButtonCollectionOpen->click();
        QVERIFY(WaitIdle(f));
        // A count of 3 pictures shows that row 1, volume 2, opened and not volume 1 with its 2.
        QTRY_VERIFY_WITH_TIMEOUT(f.IsDocumentOpen() && f.Document()->PictureCount() == 3, 10000);
        QCOMPARE(Ctl<QLineEdit>(f, "Edit_DocUrl")->text(), volume2);
        QVERIFY(tabShown());
        // The outer collection's three entries stay in the list while a manifest from it is open.
        QCOMPARE(contents->ListCollectionEntries->count(), 3);

        // A nested collection opens as a list, with the way back.
        contents->ListCollectionEntries->setCurrentRow(2);
        // Row 2 is the nested "Letters" collection, which replaces the list instead of opening a
        // document.
        contents->ButtonCollectionOpen->click();
        QVERIFY(WaitIdle(f));
        QTRY_COMPARE_WITH_TIMEOUT(Lines(contents->ListCollectionEntries), QStringList{"Letter 1"}, 10000);
        // Entering a nested collection closes the document opened before it.
        QVERIFY(!f.IsDocumentOpen());
        QVERIFY(contents->ButtonCollectionBack->isEnabled());
        contents->ButtonCollectionBack->click();
        QVERIFY(WaitIdle(f));
        // Back returns to the outer collection: its three entries come back and the address bar
        // shows its URL again.
        QTRY_COMPARE_WITH_TIMEOUT(contents->ListCollectionEntries->count(), 3, 10000);
        QCOMPARE(Ctl<QLineEdit>(f, "Edit_DocUrl")->text(), outer);
        // The way back holds one level here, so after going back once the button is disabled
        // again.
        QVERIFY(!contents->ButtonCollectionBack->isEnabled());

        // A manifest typed into the address bar has no collection beside it.
        w.Open(volume1);
        QTRY_VERIFY_WITH_TIMEOUT(f.IsDocumentOpen(), 10000);
        // A manifest opened by its own address and not from the list hides the contents tab.
        QVERIFY(!tabShown());
    }

    // A paged collection: the first page is read at once, the next when the
    // list is scrolled to its end; Cancel stops a page and "Read more" goes
    // on; a page that leads back to one read before ends the paging.
    void pagedCollectionReadAsScrolled()
    {
        // Pages 1 to 3 hold 40, 40 and 5 manifests, which matches the total of 85 given by the
        // collection.
        TTestWindow w;
        TMainForm& f = *w.form;
        // The page URLs are known before any page is served, so each page can name the next one.
        const QString page1 = w.fx.server.Url("/page1.json");
        const QString page2 = w.fx.server.Url("/page2.json");
        const QString page3 = w.fx.server.Url("/page3.json");
        w.Serve("/page1.json", Page2(0, 40, page2));
        // Slow enough to be cancelled while it comes.
        w.fx.server.Reply("/page2.json", 200, Page2(40, 40, page3), "application/json", 1500);
        // The last page's "next" points back to page 1, which forms a loop that the reader must
        // end instead of reading page 1 again.
        w.Serve("/page3.json", Page2(80, 5, page1));
        const QString paged = w.Serve("/paged.json", J("{'@context':'http://iiif.io/api/presentation/2/context.json',"
                                                       "'@id':'http://example.org/paged','@type':'sc:Collection',"
                                                       "'label':'Many','total':85,'first':'") + page1.toUtf8() + "\"}");
        TCollectionListPage* contents = Ctl<TDocumentPage>(f, "DocumentPage")->Contents();
        QListWidget* list = contents->ListCollectionEntries;
        w.Open(paged);
        // Only the first page is read when the collection opens: 40 entries, M0 to M39.
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), 40, 10000);
        QCOMPARE(list->item(0)->text().section('\n', 0, 0), QString("M0"));
        QVERIFY(contents->LabelCollection->text().startsWith("Many (40 entries, more to read)"));
        // The first page fills the view: nothing more is read until the end is in view.
        QTRY_VERIFY(list->verticalScrollBar()->maximum() > 0);
        // Page 2 is not requested while the end of the list is out of view.
        QCOMPARE(w.fx.server.Hits("/page2.json"), 0);

        list->scrollToBottom();
        // Scrolling to the end asks for page 2 once; its 1500 ms delay keeps that read under way
        // for the checks that follow.
        QTRY_COMPARE(w.fx.server.Hits("/page2.json"), 1);
        QVERIFY(contents->ButtonCollectionPaging->isVisible());
        // While a page is being read, the paging button offers Cancel.
        QCOMPARE(contents->ButtonCollectionPaging->text(), QString("Cancel"));
        contents->ButtonCollectionPaging->click();
        QCOMPARE(contents->ButtonCollectionPaging->text(), QString("Read more"));
        QCOMPARE(contents->LabelCollectionPaging->text(), QString("Reading stopped; more entries are left."));
        // Scrolling does not undo the cancel.
        list->scrollToTop();
        list->scrollToBottom();
        // After Cancel, scrolling to the end again does not request page 2, so the hit count stays
        // at 1.
        QCOMPARE(w.fx.server.Hits("/page2.json"), 1);
        QCOMPARE(list->count(), 40);

        // "Read more" requests page 2 again, which is the second hit, and this time the read is
        // allowed to finish.
        contents->ButtonCollectionPaging->click();
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), 80, 10000);
        QCOMPARE(w.fx.server.Hits("/page2.json"), 2);
        // The paging button is hidden once no read is under way and none has been stopped.
        QVERIFY(!contents->ButtonCollectionPaging->isVisible());
        list->scrollToBottom();
        // Scrolling to the end again reads page 3, which adds M80 to M84 for 85 entries in all.
        QTRY_COMPARE(list->count(), 85);
        QCOMPARE(list->item(84)->text().section('\n', 0, 0), QString("M84"));
        QVERIFY(contents->LabelCollection->text().startsWith("Many (85 entries)"));
        // Page 3's "next" leads to page 1, which was already read, so the listing clears "next"
        // instead of following it.
        QCOMPARE(contents->Listing().next, QString());
        // Page 1 was fetched only once, when the collection opened, so the loop was not followed.
        QCOMPARE(w.fx.server.Hits("/page1.json"), 1);
    }

    // The manifest is in Presentation 3 form with three pictures; the picture indices used below
    // start at 0.
    void presentation3ManifestOpens()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        w.Open(w.Serve("/m3.json", w.images.Manifest3(3)));
        QVERIFY(f.IsDocumentOpen());
        QCOMPARE(f.Document()->PictureCount(), 3);
        // Picture 1 is the second canvas, and its image service is reported as Image API version
        // 3.
        QCOMPARE(f.Document()->Picture(1).ImageApiVersion, 3);
        QCOMPARE(f.Document()->Picture(1).pLabel, QString("Leaf 2"));
        // The first picture is shown when the document opens, so the full view's label reads "Leaf
        // 1".
        QTRY_VERIFY_WITH_TIMEOUT(!Ctl<TImageViewerTarnix>(f, "FullImageNew")->Bitmap().isNull(), 10000);
        QCOMPARE(Ctl<TFullImagePage>(f, "FullImagePage")->findChild<QLabel*>("LabelCurentImage")->text(), QString("Leaf 1"));
        QVERIFY(Ctl<QPlainTextEdit>(f, "MemoDocBaseicInfo")->toPlainText().contains("A book in version 3"));
        // The test waits until picture 2 is loaded (not Dirty) before opening it on the Image API
        // page.
        QTRY_VERIFY_WITH_TIMEOUT(!f.Document()->Picture(2).Dirty, 10000);
        // The Image API page speaks version 3 for its pictures.
        Ctl<TwwLayoutGrid>(f, "lgImages")->SetItemIndex(2);
        Ctl<TGalleryPage>(f, "GalleryPage")->lgImagesDblClick();
        // For a version 3 service, the request URL for the whole picture uses the size "max".
        QCOMPARE(Ctl<TImageApiPage>(f, "ImageApiPage")->EditUrl->text(), w.images.ServiceId(2) + "/full/max/0/default.jpg");
        QCOMPARE(Ctl<TImageApiPage>(f, "ImageApiPage")->LabelImageApiVersion->text(), QString("IIIF Image API 3"));
        QTRY_VERIFY_WITH_TIMEOUT(!Ctl<TImageApiPage>(f, "ImageApiPage")->Loading(), 10000);
        QCOMPARE(Ctl<TImageApiPage>(f, "ImageApiPage")->ImageViewerIIIFclient->Bitmap().height(), 400);

        // Its labels are language maps: the language menu switches them.
        QCOMPARE(f.Document()->Languages(), (QStringList{"en", "de"}));
        f.Document()->SetTextLanguage("de");
        // Changing the text language relabels the pictures asynchronously, so the test polls for
        // the German label.
        QTRY_COMPARE_WITH_TIMEOUT(f.Document()->Picture(1).pLabel, QString("Blatt 2"), 10000);
        // The language chosen for one document leaves the application's preferred languages at the
        // system's.
        QCOMPARE(PreferredLanguages(), SystemLanguages()); // the choice is the document's own
    }

    // Each row gives the manifest version, the viewingDirection to insert (empty for none) and the
    // layout expected.
    void viewingDirectionLaysOutTheGallery_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QByteArray>("direction"); // inserted at the start of the manifest (or its sequence)
        QTest::addColumn<bool>("rightToLeft");
        QTest::newRow("2: none") << 2 << QByteArray() << false;
        QTest::newRow("2: the sequence's") << 2 << QByteArray("right-to-left") << true;
        QTest::newRow("3: the manifest's") << 3 << QByteArray("right-to-left") << true;
        QTest::newRow("3: left to right") << 3 << QByteArray("left-to-right") << false;
    }
    void viewingDirectionLaysOutTheGallery()
    {
        QFETCH(int, version);
        QFETCH(QByteArray, direction);
        QFETCH(bool, rightToLeft);
        TTestWindow w;
        TMainForm& f = *w.form;
        // Each row uses a manifest with four pictures, in version 2 or version 3 form.
        QByteArray m = version == 3 ? w.images.Manifest3(4) : w.images.Manifest(4);
        // With an empty direction the manifest is served unchanged, which checks the left-to-right
        // default.
        if (!direction.isEmpty()) {
            // The member ends with a comma so that it can go in front of a member that is already
            // there.
            const QByteArray member = "\"viewingDirection\":\"" + direction + "\",";
            // Version 3 carries the direction on the manifest, just after its type; version 2
            // carries it on the first sequence.
            if (version == 3)
                m.replace("\"type\":\"Manifest\",", "\"type\":\"Manifest\"," + member);
            else
                m.replace("\"sequences\":[{", "\"sequences\":[{" + member);
        }
        w.Open(w.Serve("/rtl.json", m));
        QVERIFY(f.IsDocumentOpen());
        // The direction must reach both the document and the gallery's grid.
        QCOMPARE(f.Document()->RightToLeft(), rightToLeft);
        QCOMPARE(Ctl<TwwLayoutGrid>(f, "lgImages")->RightToLeft(), rightToLeft);
    }

    // The one canvas has an annotation page with no items, so nothing is painted and there are no
    // pictures to show.
    void manifestWithoutPicturesSaysSo()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        // Nothing painted on its one canvas (a document of sound or video opens: see tst_realpages).
        const QByteArray empty =
            "{\"@context\":\"http://iiif.io/api/presentation/3/context.json\",\"id\":\"http://x/m\",\"type\":\"Manifest\","
            "\"label\":{\"en\":[\"Empty\"]},\"items\":[{\"id\":\"http://x/c\",\"type\":\"Canvas\",\"width\":10,"
            "\"height\":10,\"items\":[{\"id\":\"http://x/p\",\"type\":\"AnnotationPage\",\"items\":[]}]}]}";
        w.Open(w.Serve("/empty.json", empty));
        QVERIFY(WaitIdle(f));
        // A manifest without pictures does not count as an open document.
        QVERIFY(!f.IsDocumentOpen());
        // If the check fails, the validator's full text is printed, which shows what was reported
        // instead.
        QVERIFY2(f.ValidatorText().contains("This document has no pictures to show."), qPrintable(f.ValidatorText()));
        // The same message also goes to the user as a notification, and it is the last entry in
        // the prompt log.
        QCOMPARE(w.prompt.Log().last(), QString("notify: This document has no pictures to show."));
    }
};

FOLIANNE_TEST(TestContents)
#include "tst_contents.moc"
