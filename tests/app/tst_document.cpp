// Opening documents in the main window: the pipeline's outcomes, the gallery,
// the thumbnail loader, the full view and the reachability watchdog, against
// manifests and images served on loopback.
#include "TestWindow.h"
#include "ImageServer.h"
#include "app/FullImagePage.h"
#include "app/GalleryPage.h"
#include "app/DocumentPage.h"
#include "app/MainForm.h"
#include "document/ThumbnailLoader.h"
#include "support/ScriptedPrompt.h"
#include "support/TestMain.h"
#include "viewer/ImageViewerTarnix.h"
#include "viewer/LayoutGrid.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {


} // namespace

// Each slot builds its own TTestWindow and drives it through w.Open, button clicks, key presses
// and emitted signals. It then checks the form's widgets, found by object name, and the loopback
// server's hit counts.
class TestDocument : public QObject {
    Q_OBJECT

private slots:
    // A five-picture manifest opens with no prompt. The checks cover the address bar, tab
    // selection, side buttons, full view, metadata, validator pane and the first thumbnails.
    void openSucceeds()
    {
        TTestWindow w;
        const QString url = w.Serve("/book.json", w.images.Manifest(5));
        // The address is padded with blanks, yet the checks below compare the document URL and
        // Edit_DocUrl with the bare url, so the blanks must be stripped on opening.
        w.Open("  " + url + "  ");
        TMainForm& f = *w.form;
        // An empty prompt log means no message or notification was raised; on failure the log is
        // printed joined by '|'.
        QVERIFY2(w.prompt.Log().isEmpty(), qPrintable(w.prompt.Log().join('|')));
        QVERIFY(f.IsDocumentOpen());
        QCOMPARE(w.form->Document()->currentDocumentUrl(), url);
        QCOMPARE(Ctl<QLineEdit>(f, "Edit_DocUrl")->text(), url);
        QCOMPARE(Ctl<QTabWidget>(f, "TabControlDefault")->currentWidget(), Ctl<QWidget>(f, "TabItemDocument"));
        QVERIFY(Ctl<QToolButton>(f, "SpeedButtonBrowser")->isVisible() && Ctl<QToolButton>(f, "SpeedButtonBrowser")->isChecked());
        QVERIFY(Ctl<QTabWidget>(f, "TabControlCollection")->isHidden());
        QVERIFY(Ctl<QToolButton>(f, "SpeedButtonValidMsgs")->isEnabled());
        QVERIFY(!Ctl<QWidget>(f, "LayoutAniIndicator")->isVisible());
        // One open yields five pictures, one history row and a jump box whose 1-based maximum
        // equals the picture count.
        QCOMPARE(w.form->Document()->PictureCount(), 5);
        QCOMPARE(Ctl<QListWidget>(f, "ListBoxDocHist")->count(), 1);
        QCOMPARE(Ctl<TGalleryPage>(f, "GalleryPage")->findChild<QSpinBox*>("SpinBox_GoToImg")->maximum(), 5);
        // Picture 0 at screen height, its label and number.
        QCOMPARE(f.Document()->CurrentPictureIndex(), 0);
        // The full view requests the ",600" sized path, and the bitmap that comes back is 600
        // pixels high.
        QCOMPARE(Ctl<TImageViewerTarnix>(f, "FullImageNew")->Bitmap().height(), 600);
        QCOMPARE(Ctl<TFullImagePage>(f, "FullImagePage")->CurrentImageUrl(), w.fx.server.Url(w.images.SizedPath(0, ",600")));
        // The caption is the canvas label and the counter reads index+1 over the picture count.
        QCOMPARE(Ctl<TFullImagePage>(f, "FullImagePage")->findChild<QLabel*>("LabelCurentImage")->text(), QString("Page 1"));
        QCOMPARE(Ctl<TFullImagePage>(f, "FullImagePage")->findChild<QLabel*>("LabelNumberFrom")->text(), QString("1/5"));
        // Right after the open, fitting the picture to the viewer is still pending.
        QVERIFY(Ctl<TDocumentPage>(w.form, "DocumentPage")->FitPending());
        // Validator lines in the pane (hidden), metadata without tags.
        QVERIFY(w.ValidatorLines().contains("INFO:  Manifest is declared."));
        // The validator's lines are collected even though its pane stays hidden after a valid
        // open.
        QVERIFY(f.findChild<QWidget*>("MemoValidator")->isHidden());
        QVERIFY(Ctl<QPlainTextEdit>(f, "MemoDocBaseicInfo")->toPlainText().contains("Test book"));
        QVERIFY(Ctl<QPlainTextEdit>(f, "MemoDocDetail")->toPlainText().contains("Someone"));
        // The detail memo holds the metadata as plain text; any "<i>" markup left in it fails this
        // check.
        QVERIFY(!Ctl<QPlainTextEdit>(f, "MemoDocDetail")->toPlainText().contains("<i>"));
        QVERIFY(Ctl<QTabWidget>(f, "TabControlDocDetail")->isTabVisible(Ctl<QTabWidget>(f, "TabControlDocDetail")->indexOf(Ctl<QWidget>(f, "GalleryTabItem"))));
        // The thumbnails of the first page arrive.
        QTRY_VERIFY_WITH_TIMEOUT(!w.form->Document()->Picture(0).Dirty && !w.form->Document()->Picture(0).Bitmap.isNull(), 10000);
        // Thumbnails are requested at the ",150" size, so a loaded one is 150 pixels high.
        QCOMPARE(w.form->Document()->Picture(0).Bitmap.height(), 150);

        // The same URL again does nothing.
        const int hits = w.fx.server.Hits("/book.json");
        // Opening the document already shown does nothing: the manifest is not fetched again, so
        // its hit count is unchanged.
        w.Open(url);
        QCOMPARE(w.fx.server.Hits("/book.json"), hits);
    }

    void openFailures_data()
    {
        // Each row names a failure kind and the exact prompt log it must produce. Before
        // comparing, "%server" in a row is replaced by the loopback server's base address.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("blank") << "blank" << QStringList{};
        QTest::newRow("unreachable") << "unreachable"
                                     << QStringList{"message: An Error occured: unable to open given IIIF manifest http://127.0.0.1:9/m.json\nConnection refused."};
        QTest::newRow("404") << "404" << QStringList{"notify: Invalid URL.\nHTTP 404 Not Found."};
        QTest::newRow("invalid") << "invalid" << QStringList{"notify: Manifest not valid!"};
        // This kind fails only after validation, when the image service's info document is
        // requested from a path the server does not serve.
        QTest::newRow("error while loading") << "loading"
                                             << QStringList{"notify: An Error occured: unable to open service JSON \nFatal error reading %server/nowhere/img."};
    }
    // For every kind the window must end with no document open, no busy indicator and an enabled
    // layout. Some kinds add checks on the validator pane, the address bar and the offline flag.
    void openFailures()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, log);
        TTestWindow w;
        TMainForm& f = *w.form;
        QString url;
        if (kind == "blank") {
            // An address made only of blanks expects an empty log: nothing is said to the user.
            url = "   ";
        } else if (kind == "unreachable") {
            url = "http://127.0.0.1:9/m.json";
        } else if (kind == "404") {
            url = "  " + w.fx.server.Url("/missing.json") + " "; // as pasted, with blanks around
        } else if (kind == "invalid") {
            // A collection with no members is validated as a collection and fails with one FATAL
            // ERROR line.
            url = w.Serve("/collection.json", J("{'@context':'http://iiif.io/api/presentation/2/context.json','@type':'sc:Collection'}"));
        } else {
            // An image service whose information document is missing.
            const QByteArray id = w.fx.server.Url("/nowhere/img").toUtf8();
            // The manifest itself is valid, but the service @id of its only image points to
            // /nowhere/img, which the server never serves.
            url = w.Serve("/broken.json",
                          J("{'@context':'http://iiif.io/api/presentation/2/context.json','@type':'sc:Manifest','sequences':[{'canvases':[{'label':'a','width':1,'height':1,"
                            "'images':[{'@type':'oa:Annotation','motivation':'sc:painting','resource':{'@id':'x','service':{'@context':'http://iiif.io/api/image/2/context.json','@id':'") +
                              id + J("'}}}]}]}]}"));
        }
        w.Open(url);
        // replaceInStrings edits log in place. Url("") yields the server's base, so
        // "%server/nowhere/img" becomes the full service address.
        QCOMPARE(w.prompt.Log(), log.replaceInStrings("%server", w.fx.server.Url("")));
        QVERIFY(!f.IsDocumentOpen());
        QVERIFY(!Ctl<QWidget>(f, "LayoutAniIndicator")->isVisible());
        // A failed open must leave the main layout enabled, or no further address could be
        // entered.
        QVERIFY(Ctl<QWidget>(f, "LayoutDefault")->isEnabled());
        if (kind == "invalid") {
            // For an invalid document the validator pane is shown to say why.
            QVERIFY(!f.findChild<QWidget*>("MemoValidator")->isHidden());
            QVERIFY(Ctl<QToolButton>(f, "SpeedButtonValidMsgs")->isEnabled()); // the pane can be put away
            // A collection is read as one: this one lists nothing.
            QCOMPARE(w.ValidatorLines(), QStringList{"FATAL ERROR:  The collection lists no manifest and no collection."});
        }
        if (kind == "loading") {
            // The pane's last line carries the same error as the notification, but the line break
            // between the message and its reason becomes a space.
            QCOMPARE(w.ValidatorLines().last(), "An Error occured: unable to open service JSON Fatal error reading " + w.fx.server.Url("/nowhere/img"));
            // After a loading error the broken address is kept nowhere: the document URL and
            // address bar are empty and the news tab is shown.
            QVERIFY(w.form->Document()->currentDocumentUrl().isEmpty());
            QVERIFY(Ctl<QLineEdit>(f, "Edit_DocUrl")->text().isEmpty());
            QCOMPARE(Ctl<QTabWidget>(f, "TabControlDefault")->currentWidget(), Ctl<QWidget>(f, "TabItemDLBnews"));
        }
        // A refused connection found during validation leaves the offline state unset. In
        // unreachableWhenLoadingStarts the same refusal does set it.
        if (kind == "unreachable")
            QVERIFY(!f.Offline()); // found while validating: nothing else changes
        if (kind == "404") { // the server's answer, for the validator pane
            // The validator pane records the HTTP status followed by the trimmed address.
            QCOMPARE(w.ValidatorLines(), QStringList{"HTTP 404 Not Found: " + url.trimmed()});
            // The address stays, trimmed, and can be tried again at once.
            QCOMPARE(Ctl<QLineEdit>(f, "Edit_DocUrl")->text(), url.trimmed());
            QVERIFY(Ctl<QPushButton>(f, "ButtonDocOpen")->isEnabled());
        }
    }

    // A good open is followed by a failing one. The failure must release the document button and
    // clear the labels the good document filled.
    void failedOpenPressesTheNewsButton()
    {
        // After a failed open (nobody signed in) the news page is shown as by a
        // click on its button: the button pressed, the document's released.
        TTestWindow w;
        TMainForm& f = *w.form;
        w.Open(w.Serve("/good.json", w.images.Manifest(2)));
        QVERIFY(f.IsDocumentOpen());
        QVERIFY(Ctl<QToolButton>(f, "SpeedButtonBrowser")->isChecked() && !Ctl<QToolButton>(f, "SpeedButtonNews")->isChecked());
        // The labels are looked up before the failing open, so the very same widgets are checked
        // after it.
        auto* caption = f.findChild<QLabel*>("LabelCurentImage");
        auto* counter = f.findChild<QLabel*>("LabelNumberFrom");
        QVERIFY(caption && counter);
        QCOMPARE(counter->text(), QString("1/2"));
        const QByteArray id = w.fx.server.Url("/nowhere/img").toUtf8();
        // This is the same broken manifest as the "loading" row of openFailures: valid, but its
        // service info is missing.
        w.Open(w.Serve("/broken.json",
                       J("{'@context':'http://iiif.io/api/presentation/2/context.json','@type':'sc:Manifest','sequences':[{'canvases':[{'label':'a','width':1,'height':1,"
                         "'images':[{'@type':'oa:Annotation','motivation':'sc:painting','resource':{'@id':'x','service':{'@context':'http://iiif.io/api/image/2/context.json','@id':'") +
                           id + J("'}}}]}]}]}")));
        QVERIFY(!f.IsDocumentOpen());
        QCOMPARE(Ctl<QTabWidget>(f, "TabControlDefault")->currentWidget(), Ctl<QWidget>(f, "TabItemDLBnews"));
        QVERIFY(Ctl<QToolButton>(f, "SpeedButtonNews")->isChecked());
        QVERIFY(!Ctl<QToolButton>(f, "SpeedButtonBrowser")->isChecked());
        // Nothing of the previous document is left under the new address.
        QVERIFY(caption->text().isEmpty());
        QVERIFY(counter->text().isEmpty());
    }

    // An address reopened from the history list meets the refused connection while loading starts.
    // That path does mark the window offline.
    void unreachableWhenLoadingStarts()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        Ctl<QListWidget>(f, "ListBoxDocHist")->addItem("http://127.0.0.1:9/gone.json");
        Ctl<QListWidget>(f, "ListBoxDocHist")->setCurrentRow(0);
        // Reopen is called directly with the selected history row's text, and WaitIdle lets the
        // open run to its end.
        f.Opening().Reopen(Ctl<QListWidget>(f, "ListBoxDocHist")->currentItem()->text()); WaitIdle(f);
        QCOMPARE(w.prompt.Messages(), QStringList{"An Error occured: unable to open given IIIF manifest http://127.0.0.1:9/gone.json\nConnection refused."});
        QVERIFY(f.Offline());
        // Going offline also writes "Connection lost." to the status line.
        QCOMPARE(Ctl<QLabel>(f, "Label_statusBar")->text(), QString("Connection lost."));
        QCOMPARE(Ctl<QTabWidget>(f, "TabControlDefault")->currentWidget(), Ctl<QWidget>(f, "TabItemDLBnews"));
        // The side menu ends undocked and the news tab is shown, as after the other failed opens.
        QVERIFY(!f.SideMenuDocked());
        QVERIFY(!f.IsDocumentOpen());
        QVERIFY(!Ctl<QWidget>(f, "LayoutAniIndicator")->isVisible());
    }

    void galleryGeometry_data()
    {
        // Each row gives a fixed gallery size and the row and column counts ReCounGallerySize must
        // derive from it.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("columns");
        QTest::newRow("225x376") << QSize(225, 376) << 2 << 2; // 1.5 rounds to the even 2
        // Ten pixels less in each dimension than the row above drops the columns from 2 to 1,
        // while the rows stay at 2.
        QTest::newRow("215x366") << QSize(215, 366) << 2 << 1;
        // A grid only 90 pixels high still gets one row.
        QTest::newRow("low") << QSize(400, 90) << 1 << 3;
    }
    void galleryGeometry()
    {
        QFETCH(QSize, size);
        QFETCH(int, rows);
        QFETCH(int, columns);
        TTestWindow w;
        // The size is set first and the recount is then called by hand, so the counts checked
        // below come from this size.
        Ctl<TwwLayoutGrid>(w.form, "lgImages")->setFixedSize(size);
        Ctl<TGalleryPage>(w.form, "GalleryPage")->ReCounGallerySize();
        QCOMPARE(Ctl<TwwLayoutGrid>(w.form, "lgImages")->RowCount(), rows);
        QCOMPARE(Ctl<TwwLayoutGrid>(w.form, "lgImages")->ColumnCount(), columns);
    }

    // A twenty-picture document is shown on 3x3 gallery pages to check captions, the
    // current-picture marks, the paging buttons and the jump box.
    void galleryCellsAndPaging()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        auto* goTo = Ctl<TGalleryPage>(f, "GalleryPage")->findChild<QSpinBox*>("SpinBox_GoToImg");
        auto gallButton = [&](const char* name) { return Ctl<TGalleryPage>(f, "GalleryPage")->findChild<QToolButton*>(name); };
        QByteArray manifest = w.images.Manifest(20);
        // Labels 3 and 4 become exactly 20 and 21 characters long, the two sides of where captions
        // might be shortened.
        manifest.replace("\"label\":\"Page 3\"", "\"label\":\"Exactly twenty chars\"");
        manifest.replace("\"label\":\"Page 4\"", "\"label\":\"Twenty-one characters\"");
        w.Open(w.Serve("/twenty.json", manifest));
        QVERIFY(f.IsDocumentOpen());
        Ctl<QTabWidget>(f, "TabControlDocDetail")->setCurrentWidget(Ctl<QWidget>(f, "GalleryTabItem"));
        Ctl<TwwLayoutGrid>(f, "lgImages")->setFixedSize(450, 600); // 3 x 3
        Ctl<TGalleryPage>(f, "GalleryPage")->ReCounGallerySize();
        // 3 rows times 3 columns gives 9 records per gallery page.
        QCOMPARE(Ctl<TwwLayoutGrid>(f, "lgImages")->PageSize(), 9);

        // Captions: long labels shortened, the current picture in red.
        auto draw = [&](int rec, const char* control) {
            QImage canvas(10, 10, QImage::Format_ARGB32);
            QPainter painter(&canvas);
            // OnCustomDrawControl receives the template and a copy and changes the copy. The
            // lambda returns that copy, so its text, colour and visibility can be checked without
            // painting a real cell.
            TLayoutGridControl tmpl;
            tmpl.Name = control;
            TLayoutGridControl clone = tmpl;
            TLayoutGridDrawArgs args{rec, tmpl, clone, painter, QRectF(0, 0, 10, 10), QRectF(0, 0, 10, 10)};
            Ctl<TwwLayoutGrid>(f, "lgImages")->OnCustomDrawControl(*Ctl<TwwLayoutGrid>(f, "lgImages"), args);
            return clone;
        };
        // A caption is the label followed by the 1-based number. Record 0 is the current picture,
        // so its caption is red.
        QCOMPARE(draw(0, "lblRecNo").Text, QString("Page 1 1"));
        QCOMPARE(draw(0, "lblRecNo").FontColor, QColor(Qt::red));
        QCOMPARE(draw(1, "lblRecNo").FontColor, QColor(Qt::black));
        QCOMPARE(draw(2, "lblRecNo").Text, QString("Exactly twenty chars 3"));
        // Whole: the cell shortens it in the middle to its width.
        QCOMPARE(draw(3, "lblRecNo").Text, QString("Twenty-one characters 4"));
        // Rectangle1 is visible only on the current record's cell.
        QVERIFY(draw(0, "Rectangle1").Visible);
        QVERIFY(!draw(1, "Rectangle1").Visible);

        // Paging: the end and start buttons reach the last and first page.
        Ctl<TwwLayoutGrid>(f, "lgImages")->SetItemIndex(4);
        // With 20 records and pages of 9, the last page starts at 20 - 9 = 11, so it is full
        // rather than starting at 18.
        gallButton("SpeedButton_lastGall")->click();
        QCOMPARE(Ctl<TwwLayoutGrid>(f, "lgImages")->TopRecNo(), 11);
        gallButton("SpeedButton_firstGall")->click();
        QCOMPARE(Ctl<TwwLayoutGrid>(f, "lgImages")->TopRecNo(), 0);
        gallButton("SpeedButton_nextGall")->click();
        // Next moves the top by one page, from 0 to 9; previous brings it back to 0.
        QCOMPARE(Ctl<TwwLayoutGrid>(f, "lgImages")->TopRecNo(), 9);
        gallButton("SpeedButton_prevGall")->click();
        QCOMPARE(Ctl<TwwLayoutGrid>(f, "lgImages")->TopRecNo(), 0);

        // Jumping by number shows that picture; picture 1 keeps the top at 0.
        goTo->setValue(12);
        // The spin box is 1-based: 12 selects picture index 11, and Return performs the jump.
        QTest::keyClick(Ctl<QSpinBox>(f, "SpinBox_GoToImg"), Qt::Key_Return); WaitIdle(f);
        QCOMPARE(f.Document()->CurrentPictureIndex(), 11);
        // The top moves so that picture 11 lies on the shown page; as the current picture it is
        // drawn red.
        QCOMPARE(Ctl<TwwLayoutGrid>(f, "lgImages")->TopRecNo(), 10);
        QCOMPARE(draw(11, "lblRecNo").FontColor, QColor(Qt::red));
        // Jumping to 1 selects index 0, and the top stays at 0 because it cannot go lower.
        goTo->setValue(1);
        QTest::keyClick(Ctl<QSpinBox>(f, "SpinBox_GoToImg"), Qt::Key_Return); WaitIdle(f);
        QCOMPARE(Ctl<TwwLayoutGrid>(f, "lgImages")->TopRecNo(), 0);
        QCOMPARE(f.Document()->CurrentPictureIndex(), 0);
        // Enter in the jump box jumps too.
        goTo->setValue(5);
        QTest::keyClick(goTo, Qt::Key_Return);
        WaitIdle(f);
        QCOMPARE(f.Document()->CurrentPictureIndex(), 4);

        // At 330 pixels wide the jump box is hidden, and at 331 it shows again. QTRY waits for the
        // layout to react.
        Ctl<TwwLayoutGrid>(f, "lgImages")->setFixedWidth(330);
        QTRY_VERIFY(goTo->isHidden());
        Ctl<TwwLayoutGrid>(f, "lgImages")->setFixedWidth(331);
        QTRY_VERIFY(!goTo->isHidden());
    }

    // The thumbnail loader visits only the visible range, and it is tried on a missing thumbnail,
    // a picture with its own thumbnail and a plain image.
    void loaderRangeAndEndings()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        // Picture 2 has a thumbnail of its own, picture 3 is a plain image, picture 1's thumbnail is missing.
        w.images.SetMissing(w.images.SizedPath(1, ",150"));
        // Eight pictures; the two lists pick picture 2 to get its own thumbnail and picture 3 to
        // be a plain image.
        w.Open(w.Serve("/loader.json", w.images.Manifest(8, {2}, {3})));
        QVERIFY(f.IsDocumentOpen());
        f.Document()->ClearDirtyData(); // stops the loader, every thumbnail is loaded again
        // A 2x1 grid starting at record 0 fixes the range the pass should cover.
        Ctl<TwwLayoutGrid>(f, "lgImages")->SetRowCount(2);
        Ctl<TwwLayoutGrid>(f, "lgImages")->SetColumnCount(1);
        Ctl<TwwLayoutGrid>(f, "lgImages")->SetTopRecNo(0);
        // The server log is cleared, so the hit counts below count only this pass.
        w.fx.server.ClearLog();
        Ctl<TGalleryPage>(f, "GalleryPage")->LoadVisibleThumbnails();
        // The pass is running as soon as it is started; the pass count must then drain to 0 within
        // ten seconds.
        QVERIFY(f.PictureLoadingInProgress());
        QTRY_COMPARE_WITH_TIMEOUT(f.ThumbnailPassCount(), 0, 10000);
        // 2 x (1 + 1) = 4: records 0 to 4 are visited, 5 and later are not.
        for (int i = 0; i <= 4; ++i)
            QCOMPARE(w.form->Document()->Picture(i).Dirty, i == 1);
        // Record 5 lies past the visited range and keeps its Dirty flag. Inside the range only
        // record 1 stays Dirty, because its thumbnail request failed.
        QVERIFY(w.form->Document()->Picture(5).Dirty);
        // The plain image gets a 100x130 placeholder without any request, as the zero hits on its
        // ",150" path confirm.
        QCOMPARE(w.form->Document()->Picture(3).Bitmap.size(), QSize(100, 130)); // the placeholder, no request
        QCOMPARE(w.fx.server.Hits("/iiif/page3/full/,150/0/default.jpg"), 0);
        // A picture with its own thumbnail is fetched once at that thumbnail's ",90" size instead
        // of ",150".
        QCOMPARE(w.fx.server.Hits("/iiif/page2/full/,90/0/default.jpg"), 1); // its own thumbnail
        QCOMPARE(w.form->Document()->Picture(2).Bitmap.height(), 90);

        // A page change ends a pass; stopping waits for every pass.
        Ctl<TwwLayoutGrid>(f, "lgImages")->SetTopRecNo(4);
        // A second pass starts on a new top and is stopped at once; right after the stop the pass
        // count is 0 and loading has ended.
        Ctl<TGalleryPage>(f, "GalleryPage")->LoadVisibleThumbnails();
        Ctl<TGalleryPage>(f, "GalleryPage")->StopThumbnailLoader();
        QCOMPARE(f.ThumbnailPassCount(), 0);
        QVERIFY(!f.PictureLoadingInProgress());
    }

    // The full view steps through three pictures and falls back to the unsized image when the
    // sized one fails. It goes offline only when both fail and the probe fails as well.
    void fullViewFallbackAndSteps()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        // Only picture 1's ",600" image is missing.
        w.images.SetMissing(w.images.SizedPath(1, ",600"));
        w.Open(w.Serve("/steps.json", w.images.Manifest(3)));
        QVERIFY(f.IsDocumentOpen());
        Ctl<QToolButton>(f, "SpeedButton_ImgPrev")->click(); WaitIdle(f); // on the first picture: nothing
        QCOMPARE(f.Document()->CurrentPictureIndex(), 0);
        Ctl<QToolButton>(f, "SpeedButton_ImgNext")->click(); WaitIdle(f); // the sized URL fails: the unsized one is shown
        QCOMPARE(f.Document()->CurrentPictureIndex(), 1);
        // The fallback address is the service id followed by "/full/full/0/default.jpg". The
        // bitmap is that image at its own height of 400.
        QCOMPARE(Ctl<TFullImagePage>(f, "FullImagePage")->CurrentImageUrl(), w.images.ServiceId(1) + "/full/full/0/default.jpg");
        QCOMPARE(Ctl<TImageViewerTarnix>(f, "FullImageNew")->Bitmap().height(), 400);
        // A failure that the fallback recovered from does not mark the window offline.
        QVERIFY(!f.Offline());
        // Button3 puts the current image URL on the clipboard.
        Ctl<QPushButton>(f, "Button3")->click();
        QCOMPARE(QApplication::clipboard()->text(), Ctl<TFullImagePage>(f, "FullImagePage")->CurrentImageUrl());
        Ctl<QToolButton>(f, "SpeedButton_ImgNext")->click(); WaitIdle(f);
        Ctl<QToolButton>(f, "SpeedButton_ImgNext")->click(); WaitIdle(f); // on the last picture: nothing
        QCOMPARE(f.Document()->CurrentPictureIndex(), 2);
        // On the last of three pictures the counter reads "3/3".
        QCOMPARE(Ctl<TFullImagePage>(f, "FullImagePage")->findChild<QLabel*>("LabelNumberFrom")->text(), QString("3/3"));

        // Both URLs failing while the probe fails too: offline.
        w.images.SetMissing(w.images.SizedPath(0, ",600"));
        // Picture 0 now fails at both sizes, and the probe is pointed at the refused port 9.
        w.images.SetMissing(w.images.SizedPath(0, "full"));
        Environment().ProbeOverride = "http://127.0.0.1:9/";
        // Stepping back to picture 1 still shows its fallback image.
        Ctl<QToolButton>(f, "SpeedButton_ImgPrev")->click(); WaitIdle(f);
        QVERIFY(!Ctl<TImageViewerTarnix>(f, "FullImageNew")->Bitmap().isNull());
        // Picture 0 then fails at both URLs; the index still moves to it.
        Ctl<QToolButton>(f, "SpeedButton_ImgPrev")->click(); WaitIdle(f);
        QCOMPARE(f.Document()->CurrentPictureIndex(), 0);
        QTRY_VERIFY(f.Offline()); // told by the probe that follows the failure
        // No picture of another page stays under this one's caption, which says why.
        QVERIFY(Ctl<TImageViewerTarnix>(f, "FullImageNew")->Bitmap().isNull());
        // The caption keeps the picture's label and adds the HTTP reason the picture was not
        // loaded.
        QCOMPARE(Ctl<TFullImagePage>(f, "FullImagePage")->findChild<QLabel*>("LabelCurentImage")->text(),
                 QString("Page 1 (picture not loaded: HTTP 404 Not Found)"));
    }

    // connectionLost sets the window offline and starts Timer1. Each tick probes, and a successful
    // probe brings the window back online and restarts the thumbnail loader when a document is
    // open.
    void watchdog()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        // Set before the loss is reported, so the timer takes 50 ms as its interval.
        Environment().WatchdogIntervalMs = 50;
        QVERIFY(!f.Offline());
        QVERIFY(Ctl<QLabel>(f, "GlyphConnection")->toolTip().isEmpty());
        // The signal is emitted directly, and the offline state is set before emit returns.
        emit Ctl<TFullImagePage>(f, "FullImagePage")->connectionLost();
        QVERIFY(f.Offline());
        QCOMPARE(Ctl<QTimer>(f, "Timer1")->interval(), 50);
        QCOMPARE(Ctl<QLabel>(f, "Label_statusBar")->text(), QString("Connection lost."));
        QCOMPARE(Ctl<QLabel>(f, "GlyphConnection")->toolTip(), QString("Connection lost."));
        Environment().WatchdogIntervalMs = 10000;
        // A second report, made after a new interval was configured, leaves the running timer at
        // 50 ms.
        emit Ctl<TFullImagePage>(f, "FullImagePage")->connectionLost(); // a second report keeps the running timer
        QCOMPARE(Ctl<QTimer>(f, "Timer1")->interval(), 50);
        // The next tick finds the probe: back online, no document, so no loader.
        QTRY_VERIFY_WITH_TIMEOUT(!f.Offline(), 5000);
        QCOMPARE(Ctl<QLabel>(f, "Label_statusBar")->text(), QString("Connection restored."));
        QVERIFY(Ctl<QLabel>(f, "GlyphConnection")->toolTip().isEmpty());
        QVERIFY(!f.PictureLoadingInProgress());

        // With a document open the loader restarts on return.
        w.Open(w.Serve("/wd.json", w.images.Manifest(2)));
        // A loss reported with a document open stops the loader at once.
        emit Ctl<TFullImagePage>(f, "FullImagePage")->connectionLost();
        QVERIFY(!f.PictureLoadingInProgress());
        // Invoking the timer's timeout by hand runs one watchdog tick without waiting for the
        // interval.
        QMetaObject::invokeMethod(Ctl<QTimer>(f, "Timer1"), "timeout"); // the probe answers from the event loop
        QTRY_VERIFY(!f.Offline());
        QVERIFY(f.PictureLoadingInProgress());
        // A failing probe keeps the offline state.
        Environment().ProbeOverride = "http://127.0.0.1:9/";
        emit Ctl<TFullImagePage>(f, "FullImagePage")->connectionLost();
        QMetaObject::invokeMethod(Ctl<QTimer>(f, "Timer1"), "timeout");
        // Right after the tick the probe is in flight. Once it fails, probing ends and the window
        // stays offline.
        QVERIFY(f.WatchdogProbing());
        QTRY_VERIFY(!f.WatchdogProbing());
        QVERIFY(f.Offline());
    }
};

FOLIANNE_TEST(TestDocument)
#include "tst_document.moc"
