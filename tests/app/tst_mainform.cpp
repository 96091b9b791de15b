// The main window's shell: start-up, configuration, views and menus, the
// address bar, closing.
#include "AppFixture.h"
#include "HeldAnswer.h"
#include "ImageServer.h"
#include "TestWindow.h"
#include "app/CollectionPage.h"
#include "app/DialogForm.h"
#include "app/DocumentPage.h"
#include "app/FullImagePage.h"
#include "app/MainForm.h"
#include "app/NewsPage.h"
#include "app/SignInPage.h"
#include "app/ViewsArea.h"
#include "support/ScriptedPrompt.h"
#include "support/TestMain.h"
#include "viewer/ImageViewerTarnix.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGraphicsBlurEffect>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <thread>

// Qt Test suite for the main window. Each private slot is run as one test case, and a slot whose
// name ends in _data supplies the rows for the case of the same name. TabShown looks a page up by
// its index, so it only answers for pages that are in the tab widget.
class TestMainForm : public QObject {
    Q_OBJECT

    static bool TabShown(QTabWidget* tabs, QWidget* tab) { return tabs->isTabVisible(tabs->indexOf(tab)); }

private slots:
    // The fixture's default configuration and answered probe give an online start. The case checks
    // every visible piece of the start state in one pass, then closes the window through the
    // shut-down question.
    void startOnlineGivesTheStartState()
    {
        TAppFixture fx;
        TScriptedPrompt prompt;
        TMainForm form(&prompt);
        // The constructor alone already reads the configuration. A valid file leaves the form not
        // terminating, while configurationProblemsEndTheProgram shows the opposite case.
        QVERIFY(!form.Terminating());
        // The companion forms are created before show, as in the other cases that need them later;
        // sideMenuToggle and others start up without this call.
        form.CreateCompanions();
        form.show();
        // The window must be exposed before the start-up wait, or the layout sizes checked below
        // could still be zero.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(WaitStartup(form));

        // A normal start raises neither a message nor a question through the prompt.
        QVERIFY(prompt.Log().isEmpty());
        // The same version appears in the about box label, as checked in aboutBox.
        QVERIFY(form.windowTitle().endsWith(" v1.0.6"));
        QCOMPARE(form.findChild<QLabel*>("LoaderLabel")->text(), QString("Loading ..."));
        // The probe answered within the start-up limit, so the start counts as online. The offline
        // case in offlineStartKeepsTheWindow flips this flag.
        QVERIFY(!form.State().offlineAtStart);
        QCOMPARE(Ctl<QTabWidget>(form, "TabControlDefault")->currentWidget(), Ctl<QWidget>(form, "TabItemDLBnews"));
        QVERIFY(form.SideMenuDocked());
        // Docked means a 250-pixel side column and a zero left margin for the views area;
        // sideMenuToggle checks the undocked values of 50.
        QCOMPARE(Ctl<TViewsArea>(form, "ViewsArea")->ViewsLeftMargin(), 0);
        QCOMPARE(Ctl<QFrame>(form, "MultiView")->width(), 250);
        // The start-up column of the button table.
        QVERIFY(Ctl<QToolButton>(form, "SpeedButtonColection")->isHidden());
        QVERIFY(Ctl<QToolButton>(form, "SpeedButtonBrowser")->isHidden());
        QVERIFY(Ctl<QToolButton>(form, "SpeedButtonNews")->isVisible() && Ctl<QToolButton>(form, "SpeedButtonNews")->isChecked());
        QVERIFY(!Ctl<QToolButton>(form, "SpeedButtonNews")->isEnabled()); // enabled once news arrive
        QVERIFY(Ctl<QToolButton>(form, "SpeedButtonLogout")->isHidden());
        QVERIFY(!Ctl<QToolButton>(form, "SpeedButtonValidMsgs")->isEnabled());
        // No document is open yet, so none of the three detail tabs is shown.
        QVERIFY(!TabShown(Ctl<QTabWidget>(form, "TabControlDocDetail"), Ctl<QWidget>(form, "TabItemMetadata")));
        QVERIFY(!TabShown(Ctl<QTabWidget>(form, "TabControlDocDetail"), Ctl<QWidget>(form, "GalleryTabItem")));
        QVERIFY(!TabShown(Ctl<QTabWidget>(form, "TabControlDocDetail"), Ctl<QWidget>(form, "TabItemIIIFClient")));
        QVERIFY(Ctl<QToolButton>(form, "SpeedButtonAddDocToCollection")->isHidden());
        QVERIFY(!Ctl<QPushButton>(form, "ButtonDocOpen")->isEnabled());
        QVERIFY(form.findChild<QWidget*>("MemoValidator")->isHidden());
        // The document page starts with the metadata tab as its last tab; galleryFitOnceAfterOpen
        // shows that it follows the tab made current.
        QCOMPARE(Ctl<TDocumentPage>(form, "DocumentPage")->LastTab(), Ctl<QWidget>(form, "TabItemMetadata"));
        // At start the collection JSON exists and is empty; after the close below it is gone.
        QVERIFY(Ctl<TCollectionPage>(form, "CollectionPage")->Json() && Ctl<TCollectionPage>(form, "CollectionPage")->Json()->empty());
        // The viewer's initial scale is a float, so it is compared within a tolerance of 1e-6
        // rather than exactly.
        QVERIFY(qAbs(Ctl<TImageViewerTarnix>(form, "FullImageNew")->BitmapScale() - 0.92f) < 1e-6f);
        // This rechecks StartupDone after all the checks above, to show nothing in them reset it.
        QVERIFY(form.StartupDone());
        // Every control of the window carries its name.
        for (const char* name : {"LayoutDefault", "LayoutLogin", "LayoutAniIndicator", "StatusBar1", "Label_statusBar",
                                 "GlyphConnection", "LayoutBrowserUrlEdit", "SpeedButton10", "Image1", "Edit_DocUrl",
                                 "ButtonDocOpen", "SpeedButtonAddDocToCollection", "MultiView", "LayoutUserLoged",
                                 "ImageUser", "LabelUserName", "MultiLogLayout", "LocCtrlLayout", "SpeedButtonAbout",
                                 "TabItemDocument", "TabItemReader", "TabItemDLBnews", "TabControlCollection",
                                 "TabItemKolekce", "TabItemHitory", "Splitter5", "MemoDocBaseicInfo", "MemoDocDetail",
                                 "wwMemoEdit_JSONView", "FullImageNew"})
            QVERIFY2(form.findChild<QObject*>(name) != nullptr, name);
        // The pages' controls carry theirs, each within its page.
        for (const char* name : {"ListViewNews", "SpeedButton1", "SpeedButton6", "SpeedButton7"})
            QVERIFY2(Ctl<TNewsPage>(form, "NewsPage")->findChild<QObject*>(name) != nullptr, name);
        // The sign-in controls are looked up inside the sign-in page, so a control of the same
        // name elsewhere in the window would not satisfy this.
        for (const char* name : {"LoginNameEdit", "Login_PWD_Edit", "SpeedButton15", "SpeedButtonLogin", "Button2"})
            QVERIFY2(Ctl<TSignInPage>(form, "SignInPage")->findChild<QObject*>(name) != nullptr, name);
        // ActionDeleteItemFromCollection is a QAction, which is why the loop searches for QObject
        // and not QWidget.
        for (const char* name : {"ListViewCollection", "SpeedButtonCollectionPrev", "SpeedButtonCollectionNext",
                                 "SpeedButtonSaveCollection", "SpeedButtonDeleteItemFromCollection",
                                 "ActionDeleteItemFromCollection"})
            QVERIFY2(Ctl<TCollectionPage>(form, "CollectionPage")->findChild<QObject*>(name) != nullptr, name);
        // findChild searches recursively, so the collection page may sit at any depth under the
        // collection tab.
        QCOMPARE(Ctl<QWidget>(form, "TabItemKolekce")->findChild<TCollectionPage*>(), Ctl<TCollectionPage>(form, "CollectionPage"));
        // The list found by name in the window is the very widget the page exposes through List(),
        // not a second list.
        QCOMPARE(Ctl<QListWidget>(form, "ListViewCollection"), Ctl<TCollectionPage>(form, "CollectionPage")->List());
        // Unlike the other pages, the sign-in page must be a direct child of LocCtrlLayout.
        QCOMPARE(Ctl<TSignInPage>(form, "SignInPage")->parentWidget(), Ctl<QWidget>(form, "LocCtrlLayout"));
        QCOMPARE(Ctl<QWidget>(form, "TabItemDLBnews")->findChild<TNewsPage*>(), Ctl<TNewsPage>(form, "NewsPage"));
        // The default tab widget hides its tab bar; the views are switched by the side buttons
        // instead, as menuButtonsAndViews exercises.
        QVERIFY(Ctl<QTabWidget>(form, "TabControlDefault")->tabBar()->isHidden());

        // Answering the shut-down question with OK closes the window.
        prompt.QueueAnswer(true);
        // close() returns false at once because the question is pending. The queued OK then lets
        // the window hide, which QTRY_VERIFY waits for.
        QVERIFY(!form.close()); // the question is up
        QTRY_VERIFY(form.isHidden());
        // Exactly one question is asked, because the collection is unchanged; closeQuestions
        // covers the changed case.
        QCOMPARE(prompt.Questions(), QStringList{"Shut Folianne down?"});
        // Closing releases the collection JSON that was present at start.
        QVERIFY(!Ctl<TCollectionPage>(form, "CollectionPage")->Json());
    }

    // Without the network the reader starts offline instead of ending: the
    // glyph and the status line say so, a local file opens, the watchdog
    // probes, and once the network answers the news come.
    void offlineStartKeepsTheWindow()
    {
        // The fixture's server also serves test pictures and manifests through TImageServer; here
        // it provides the manifest written to disk below.
        TAppFixture fx;
        TImageServer images{fx.server};
        std::atomic<int> probes{0};
        // The first probe gets no answer within the start's limit; later ones are answered.
        fx.server.Handle("/late-probe", [&](const httplib::Request&, httplib::Response& res) {
            // The counter makes only the first probe slow. Its 1500 ms sleep is well past the 300
            // ms start-up limit set below, so start-up gives up; watchdog probes after that find
            // probes > 0 and get "ok" at once.
            if (probes++ == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.set_content("ok", "text/plain");
        });
        // The service replies with error code 0 and an empty result, so a later news request
        // succeeds without content.
        fx.server.Reply("/api", 200, "{\"error\":{\"code\":0,\"msg\":\"OK\"},\"result\":[]}");
        // The configuration points the probe at the slow route and the service at /api, both on
        // the fixture's server.
        fx.WriteConfig(fx.server.Url("/late-probe"), fx.server.Url("/api"));
        // The limit must stay below the route's 1500 ms sleep, or the first probe would succeed
        // and the start would be online.
        Environment().StartupProbeDeadlineMs = 300;
        // An hour-long interval keeps the timer from firing by itself during the test, while it is
        // still running (checked as active below).
        Environment().WatchdogIntervalMs = 60 * 60 * 1000; // ticked by hand below
        TScriptedPrompt prompt;
        // Unqueued questions are answered with Cancel, which is why the window is still visible
        // after the close at the end.
        prompt.SetDefaultAnswer(false);
        TMainForm form(&prompt);
        form.CreateCompanions();
        form.show();
        QVERIFY(WaitStartup(form));
        QVERIFY(form.State().offlineAtStart);
        QVERIFY(form.isVisible());
        QVERIFY(prompt.Log().isEmpty()); // no message: the window tells it
        QCOMPARE(Ctl<QLabel>(form, "Label_statusBar")->text(), QString("Connection lost."));
        QCOMPARE(Ctl<QLabel>(form, "GlyphConnection")->toolTip(), QString("Connection lost."));
        // While offline the watchdog timer runs, so it can notice when the network comes back.
        QVERIFY(Ctl<QTimer>(form, "Timer1")->isActive());
        // No service request is made while offline, so the news are not asked for yet.
        QCOMPARE(fx.server.Hits("/api"), 0);

        // A manifest file opens offline.
        QTemporaryDir dir;
        QFile file(dir.filePath("book.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(images.Manifest(2));
        file.close();
        // The hook replaces the file dialog. It hands the file's name straight to the
        // continuation, so the open starts synchronously, with no dialog shown.
        form.ChooseOpenFile = [&file](const QString&, const QString&, const QString&, TMainForm::TChosen then) {
            then(file.fileName());
        };
        Ctl<QAction>(form, "ActionOpenFile")->trigger();
        // WaitIdle lets the open of the local manifest finish before its picture count is read.
        QVERIFY(WaitIdle(form));
        QVERIFY(form.IsDocumentOpen());
        QCOMPARE(form.Document()->PictureCount(), 2);

        // The network answers the watchdog: the news are asked for.
        QMetaObject::invokeMethod(Ctl<QTimer>(form, "Timer1"), "timeout");
        // An empty tooltip on the glyph shows that the connection-lost state has been cleared; the
        // 10 s timeouts leave room for the real network round trips.
        QTRY_COMPARE_WITH_TIMEOUT(Ctl<QLabel>(form, "GlyphConnection")->toolTip(), QString(), 10000);
        // Once back online, the window makes its first request to the service, which starts the
        // news.
        QTRY_VERIFY_WITH_TIMEOUT(fx.server.Hits("/api") >= 1, 10000);

        // Closing asks as it always does.
        QVERIFY(!form.close());
        // PromptsAnswered waits until the shut-down question has been answered with the default
        // Cancel.
        QTRY_VERIFY(PromptsAnswered());
        QCOMPARE(prompt.Questions(), QStringList{"Shut Folianne down?"});
        QVERIFY(form.isVisible());
    }

    // The rows cover three ways the configuration can fail: no file at all, XML that is not well
    // formed, and a well-formed file whose root element has the wrong name.
    void configurationProblemsEndTheProgram_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::addColumn<QString>("message");
        // An empty QByteArray in the content column selects the missing-file branch, not an empty
        // file.
        QTest::newRow("missing") << QByteArray() << "Configuration file not found.";
        QTest::newRow("not well-formed") << QByteArray("<vireo><appSettings></vireo>") << "not well-formed XML";
        QTest::newRow("wrong root") << QByteArray("<config/>") << "instead of \"vireo\"";
    }
    // Each broken configuration must be found by the constructor alone, without show. It must
    // leave the form terminating, with exactly one message and no appConfig.
    void configurationProblemsEndTheProgram()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        TAppFixture fx;
        // Only an empty row removes the file; every other row is written verbatim as the file's
        // content.
        if (content.isEmpty())
            fx.RemoveConfig();
        else
            fx.WriteRaw(content);
        TScriptedPrompt prompt;
        TMainForm form(&prompt);
        QVERIFY(form.Terminating());
        QCOMPARE(prompt.Messages().size(), 1);
        // The expected text is a fragment of the message; on failure, the whole message is
        // printed.
        QVERIFY2(prompt.Messages().first().contains(message), qPrintable(prompt.Messages().first()));
        QVERIFY(!form.State().appConfig);
        // A terminating form closes at once and asks nothing, unlike the normal shut-down
        // question.
        QVERIFY(form.close()); // ends without questions
        QVERIFY(prompt.Questions().isEmpty());
    }

    // SpeedButton10 toggles between the docked 250-pixel side menu and a 50-pixel icon strip. The
    // views area, the user picture and the button styles follow the toggle, and a second click
    // restores every docked value.
    void sideMenuToggle()
    {
        TAppFixture fx;
        TScriptedPrompt prompt;
        TMainForm form(&prompt);
        form.show();
        QVERIFY(WaitStartup(form));
        // The docked picture height and the views' left edge are saved first, so that re-docking
        // can be shown to restore them exactly.
        const int dockedPicture = Ctl<QLabel>(form, "ImageUser")->pixmap().height();
        const int viewsLeftDocked = Ctl<QTabWidget>(form, "TabControlDefault")->geometry().left();
        QTest::mouseClick(Ctl<QToolButton>(form, "SpeedButton10"), Qt::LeftButton);
        QVERIFY(!form.SideMenuDocked());
        // Undocked, the margin, the column width and the views' left edge all become 50.
        QCOMPARE(Ctl<TViewsArea>(form, "ViewsArea")->ViewsLeftMargin(), 50);
        QCOMPARE(Ctl<QFrame>(form, "MultiView")->width(), 50);
        QCOMPARE(Ctl<QTabWidget>(form, "TabControlDefault")->geometry().left(), 50);
        // The login details block is hidden while the strip is narrow.
        QVERIFY(Ctl<QWidget>(form, "MultiLogLayout")->isHidden());
        // The side buttons lose their text and show icons only in the narrow strip.
        QCOMPARE(Ctl<QToolButton>(form, "SpeedButtonNews")->toolButtonStyle(), Qt::ToolButtonIconOnly);
        QCOMPARE(Ctl<QLabel>(form, "ImageUser")->pixmap().width(), Ctl<QLabel>(form, "ImageUser")->pixmap().height()); // square icon
        QTest::mouseClick(Ctl<QToolButton>(form, "SpeedButton10"), Qt::LeftButton);
        QVERIFY(form.SideMenuDocked());
        QCOMPARE(Ctl<TViewsArea>(form, "ViewsArea")->ViewsLeftMargin(), 0);
        // Re-docking moves the views back to their first left edge, which equals the 250-pixel
        // docked column.
        QCOMPARE(Ctl<QTabWidget>(form, "TabControlDefault")->geometry().left(), viewsLeftDocked);
        QCOMPARE(viewsLeftDocked, 250);
        QCOMPARE(Ctl<QLabel>(form, "ImageUser")->pixmap().height(), dockedPicture);
        // From here on, any question that goes unanswered by a queue gets OK.
        prompt.SetDefaultAnswer(true);
    }

    // Checks which view each side button brings forward and how the buttons' checked states
    // exclude each other. It also checks that the collection and validator panes toggle only in
    // the document view.
    void menuButtonsAndViews()
    {
        TAppFixture fx;
        TScriptedPrompt prompt;
        prompt.SetDefaultAnswer(true);
        TMainForm form(&prompt);
        form.show();
        QVERIFY(WaitStartup(form));
        // Signed in: the collection button is shown (as the session does).
        Ctl<QToolButton>(form, "SpeedButtonColection")->show();
        Ctl<QToolButton>(form, "SpeedButtonColection")->setEnabled(true);
        Ctl<QTabWidget>(form, "TabControlCollection")->show();
        Ctl<QWidget>(form, "Splitter5")->show();
        // The first click on the collection button makes the document tab current and moves the
        // checked state from News to Collection.
        Ctl<QToolButton>(form, "SpeedButtonColection")->click();
        QCOMPARE(Ctl<QTabWidget>(form, "TabControlDefault")->currentWidget(), Ctl<QWidget>(form, "TabItemDocument"));
        QVERIFY(Ctl<QToolButton>(form, "SpeedButtonColection")->isChecked() && !Ctl<QToolButton>(form, "SpeedButtonNews")->isChecked());
        // The validator messages button is enabled in the document view only; in the news view,
        // checked below, it is disabled.
        QVERIFY(Ctl<QToolButton>(form, "SpeedButtonValidMsgs")->isEnabled());
        QVERIFY(Ctl<QTabWidget>(form, "TabControlCollection")->isVisible());
        Ctl<QToolButton>(form, "SpeedButtonColection")->click(); // the documents view is current: collection tabs toggle
        QVERIFY(!Ctl<QTabWidget>(form, "TabControlCollection")->isVisible());
        QVERIFY(!Ctl<QWidget>(form, "Splitter5")->isVisible());
        // A click while the document view is current hides or shows the collection tabs, but does
        // not uncheck the button.
        QVERIFY(Ctl<QToolButton>(form, "SpeedButtonColection")->isChecked());
        Ctl<QToolButton>(form, "SpeedButtonColection")->click();
        QVERIFY(Ctl<QTabWidget>(form, "TabControlCollection")->isVisible());

        // The browser button is shown and enabled by hand, in the same way as the collection
        // button above.
        Ctl<QToolButton>(form, "SpeedButtonBrowser")->show();
        Ctl<QToolButton>(form, "SpeedButtonBrowser")->setEnabled(true);
        // The browser button also brings the document view forward, but with the collection tabs
        // hidden.
        Ctl<QToolButton>(form, "SpeedButtonBrowser")->click();
        QVERIFY(!Ctl<QTabWidget>(form, "TabControlCollection")->isVisible());
        Ctl<QToolButton>(form, "SpeedButtonBrowser")->click();
        QVERIFY(!Ctl<QTabWidget>(form, "TabControlCollection")->isVisible()); // always hidden
        QVERIFY(Ctl<QToolButton>(form, "SpeedButtonBrowser")->isChecked() && !Ctl<QToolButton>(form, "SpeedButtonColection")->isChecked());

        // The news button is enabled by hand because no news have arrived in this test.
        Ctl<QToolButton>(form, "SpeedButtonNews")->setEnabled(true);
        Ctl<QToolButton>(form, "SpeedButtonNews")->click();
        QCOMPARE(Ctl<QTabWidget>(form, "TabControlDefault")->currentWidget(), Ctl<QWidget>(form, "TabItemDLBnews"));
        QVERIFY(Ctl<QToolButton>(form, "SpeedButtonNews")->isChecked() && !Ctl<QToolButton>(form, "SpeedButtonBrowser")->isChecked());
        QVERIFY(!Ctl<QToolButton>(form, "SpeedButtonValidMsgs")->isEnabled());

        // Back in the document view, the validator's button shows its pane and hides it again.
        Ctl<QToolButton>(form, "SpeedButtonBrowser")->click();
        QVERIFY(form.findChild<QWidget*>("MemoValidator")->isHidden());
        Ctl<QToolButton>(form, "SpeedButtonValidMsgs")->click();
        QVERIFY(!form.findChild<QWidget*>("MemoValidator")->isHidden());
        Ctl<QToolButton>(form, "SpeedButtonValidMsgs")->click();
        QVERIFY(form.findChild<QWidget*>("MemoValidator")->isHidden());
    }

    void busyOverlay()
    {
        TAppFixture fx;
        // THold serves the route but holds its answer back, so the open stays in flight while the
        // overlay is checked.
        THold held;
        held.Serve(fx.server, "/held.json", "{}");
        TScriptedPrompt prompt;
        prompt.SetDefaultAnswer(true);
        TMainForm form(&prompt);
        form.show();
        QVERIFY(WaitStartup(form));
        // This waits until the start-up overlay is gone, so that the overlay seen later belongs to
        // the document open.
        QTRY_VERIFY(form.StartupDone() && !Ctl<QWidget>(form, "LayoutAniIndicator")->isVisible());
        // An open waits for its answer behind the overlay.
        Ctl<QLineEdit>(form, "Edit_DocUrl")->setText(fx.server.Url("/held.json"));
        Ctl<QPushButton>(form, "ButtonDocOpen")->click();
        // Holding() turns true once the request has reached the server, so the open is surely
        // under way.
        QTRY_VERIFY(held.Holding());
        QVERIFY(Ctl<QWidget>(form, "LayoutAniIndicator")->isVisible());
        QVERIFY(Ctl<QGraphicsBlurEffect>(form, "BlurEffect1")->isEnabled());
        // The overlay disables the main layout but leaves the status bar enabled, so status text
        // stays readable. The overlay also has the main layout's exact geometry.
        QVERIFY(!Ctl<QWidget>(form, "LayoutDefault")->isEnabled());
        QVERIFY(Ctl<QWidget>(form, "StatusBar1")->isEnabled());
        QCOMPARE(Ctl<QWidget>(form, "LayoutAniIndicator")->geometry(), Ctl<QWidget>(form, "LayoutDefault")->geometry());
        // During an open, AniIndicator stays hidden while its layout shows the overlay.
        QVERIFY(form.findChild<QWidget*>("AniIndicator")->isHidden());
        // Cancel on the loader ends the open, and the open stage returns to None.
        Ctl<QPushButton>(form, "ButtonLoaderCancel")->click();
        QTRY_VERIFY(form.Opening().Stage() == TOpenStage::None);
        QVERIFY(!Ctl<QWidget>(form, "LayoutAniIndicator")->isVisible());
        QVERIFY(!Ctl<QGraphicsBlurEffect>(form, "BlurEffect1")->isEnabled());
        QVERIFY(Ctl<QWidget>(form, "LayoutDefault")->isEnabled());
        // A picture on its way: the soft overlay, without the blur.
        emit Ctl<TFullImagePage>(form, "FullImagePage")->softLoaderChanged(true, QString());
        QVERIFY(Ctl<QWidget>(form, "LayoutAniIndicator")->isVisible() && !Ctl<QGraphicsBlurEffect>(form, "BlurEffect1")->isEnabled() && !Ctl<QWidget>(form, "LayoutDefault")->isEnabled());
        emit Ctl<TFullImagePage>(form, "FullImagePage")->softLoaderChanged(false, QString());
        QVERIFY(!Ctl<QWidget>(form, "LayoutAniIndicator")->isVisible() && Ctl<QWidget>(form, "LayoutDefault")->isEnabled());
        // The page's statusMessage signal is routed to the status label as it is.
        emit Ctl<TFullImagePage>(form, "FullImagePage")->statusMessage("Working ...");
        QCOMPARE(Ctl<QLabel>(form, "Label_statusBar")->text(), QString("Working ..."));
    }

    // A fit is marked pending as an open would mark it. The first switch to the gallery tab fits
    // the picture and clears the flag, and a later return to the tab keeps the scale the user
    // left.
    void galleryFitOnceAfterOpen()
    {
        TAppFixture fx;
        TScriptedPrompt prompt;
        prompt.SetDefaultAnswer(true);
        TMainForm form(&prompt);
        form.show();
        QVERIFY(WaitStartup(form));
        // The two detail tabs are made visible by index, because no document is open to show them.
        Ctl<QTabWidget>(form, "TabControlDocDetail")->setTabVisible(0, true);
        Ctl<QTabWidget>(form, "TabControlDocDetail")->setTabVisible(1, true);
        // The viewer has a size of its own, as with a document open (a page
        // never shown may be laid out to nothing).
        Ctl<TImageViewerTarnix>(form, "FullImageNew")->setMinimumSize(400, 300);
        // A 2000×1000 image at three times its size overflows a viewer that is at least 400×300,
        // so a fit must lower the scale; the check only asks for a value under 1.
        Ctl<TImageViewerTarnix>(form, "FullImageNew")->SetBitmap(QImage(2000, 1000, QImage::Format_RGB32));
        Ctl<TImageViewerTarnix>(form, "FullImageNew")->SetBitmapScale(3.0f);
        Ctl<TDocumentPage>(form, "DocumentPage")->SetFitPending(true);
        // Making the gallery tab current is what runs the pending fit. It also records that tab as
        // the page's last tab.
        Ctl<QTabWidget>(form, "TabControlDocDetail")->setCurrentWidget(Ctl<QWidget>(form, "GalleryTabItem"));
        QVERIFY(!Ctl<TDocumentPage>(form, "DocumentPage")->FitPending());
        QVERIFY(Ctl<TImageViewerTarnix>(form, "FullImageNew")->BitmapScale() < 1.0f); // fitted
        QCOMPARE(Ctl<TDocumentPage>(form, "DocumentPage")->LastTab(), Ctl<QWidget>(form, "GalleryTabItem"));
        // With the scale set back to 3, leaving the gallery tab and returning to it must not fit
        // again, because the pending flag was cleared.
        Ctl<TImageViewerTarnix>(form, "FullImageNew")->SetBitmapScale(3.0f);
        Ctl<QTabWidget>(form, "TabControlDocDetail")->setCurrentWidget(Ctl<QWidget>(form, "TabItemMetadata"));
        Ctl<QTabWidget>(form, "TabControlDocDetail")->setCurrentWidget(Ctl<QWidget>(form, "GalleryTabItem"));
        QCOMPARE(Ctl<TImageViewerTarnix>(form, "FullImageNew")->BitmapScale(), 3.0f); // not fitted again
    }

    void addButtonFollowsSession()
    {
        // Signed in without a document: shown, disabled; with one: enabled,
        // also once the address is edited or clicked into.
        TTestWindow w(true, true);
        TMainForm& form = *w.form;
        // Signing in shows the add-to-collection button; with no document open, both the button
        // and its action stay disabled.
        QVERIFY(w.SignIn());
        QLineEdit* edit = Ctl<QLineEdit>(form, "Edit_DocUrl");
        QVERIFY(Ctl<QToolButton>(form, "SpeedButtonAddDocToCollection")->isVisible());
        QVERIFY(!Ctl<QToolButton>(form, "SpeedButtonAddDocToCollection")->isEnabled());
        QVERIFY(!Ctl<QAction>(form, "ActionAddUrlToCollection")->isEnabled());
        w.Open(w.Serve("/book.json", w.images.Manifest(2)));
        QVERIFY(form.IsDocumentOpen());
        // Editing the address and clicking into the field keep the button enabled while a document
        // is open.
        edit->setText(edit->text() + "x");
        QTest::mouseClick(edit, Qt::LeftButton);
        QVERIFY(Ctl<QToolButton>(form, "SpeedButtonAddDocToCollection")->isVisible());
        QVERIFY(Ctl<QToolButton>(form, "SpeedButtonAddDocToCollection")->isEnabled());
        QVERIFY(Ctl<QAction>(form, "ActionAddUrlToCollection")->isEnabled());

        // A document opened from a file stays off the online list: its path
        // means nothing elsewhere and is not sent to the service.
        QTemporaryDir dir;
        QFile file(dir.filePath("book.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(w.images.Manifest(2));
        file.close();
        w.Open(QUrl::fromLocalFile(file.fileName()).toString());
        QVERIFY(form.IsDocumentOpen());
        QVERIFY(Ctl<QToolButton>(form, "SpeedButtonAddDocToCollection")->isVisible());
        QVERIFY(!Ctl<QToolButton>(form, "SpeedButtonAddDocToCollection")->isEnabled());
        QVERIFY(!Ctl<QAction>(form, "ActionAddUrlToCollection")->isEnabled());
        // Counts the recorded requests whose path begins with /api; each match adds the bool as 1.
        const auto serviceCalls = [&] {
            int n = 0;
            for (const TRecordedRequest& r : w.fx.server.Requests())
                n += r.path.startsWith("/api");
            return n;
        };
        // This baseline is taken after the file open, so only requests made by the add command
        // would change the count.
        const int sent = serviceCalls();
        Ctl<QAction>(form, "ActionAddUrlToCollection")->trigger();
        // Reached all the same, the command sends nothing either.
        Ctl<QAction>(form, "ActionAddUrlToCollection")->setEnabled(true);
        Ctl<QAction>(form, "ActionAddUrlToCollection")->trigger();
        QCOMPARE(serviceCalls(), sent);
        // Neither trigger puts anything into the collection list.
        QCOMPARE(Ctl<QListWidget>(form, "ListViewCollection")->count(), 0);
    }

    // Checks the address field's rules: blanks count as empty, pasted text is kept with its
    // spaces, and the custom popup menu acts on the field in a fixed order.
    void addressBarRules()
    {
        TAppFixture fx;
        TScriptedPrompt prompt;
        prompt.SetDefaultAnswer(true);
        TMainForm form(&prompt);
        form.show();
        QVERIFY(WaitStartup(form));
        QLineEdit* edit = Ctl<QLineEdit>(form, "Edit_DocUrl");
        edit->setFocus();
        // Three spaces leave the Open button disabled, because blank text counts as no address.
        QTest::keyClicks(edit, "   ");
        QVERIFY(!Ctl<QPushButton>(form, "ButtonDocOpen")->isEnabled());
        // Enter on a blank address shows no message and raises no overlay.
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(prompt.Log().isEmpty()); // Enter on blanks: nothing visible
        QVERIFY(!Ctl<QWidget>(form, "LayoutAniIndicator")->isVisible());

        edit->clear();
        // MenuItemPaste inserts the clipboard text verbatim, spaces included, and that text still
        // enables Open.
        QApplication::clipboard()->setText("  http://example.org/manifest.json  ");
        Ctl<QAction>(form, "MenuItemPaste")->trigger();
        QCOMPARE(edit->text(), QString("  http://example.org/manifest.json  "));
        QVERIFY(Ctl<QPushButton>(form, "ButtonDocOpen")->isEnabled());

        // Signed out: the add button stays hidden (signed in: addButtonFollowsSession).
        QVERIFY(Ctl<QToolButton>(form, "SpeedButtonAddDocToCollection")->isHidden());
        // Neither moving to the end nor a click makes the add button appear while signed out.
        QTest::keyClick(edit, Qt::Key_End);
        QTest::mouseClick(edit, Qt::LeftButton);
        QVERIFY(Ctl<QToolButton>(form, "SpeedButtonAddDocToCollection")->isHidden());

        // The test expects a double-click to select the whole address, not just the word under the
        // pointer.
        QTest::mouseDClick(edit->window()->windowHandle() ? edit : edit, Qt::LeftButton);
        QCOMPARE(edit->selectedText(), edit->text());
        // MenuItemCopy puts the selected address on the clipboard.
        Ctl<QAction>(form, "MenuItemCopy")->trigger();
        QCOMPARE(QApplication::clipboard()->text(), edit->text());
        edit->deselect();
        Ctl<QAction>(form, "MenuItemSelectAll")->trigger();
        QCOMPARE(edit->selectedText(), edit->text());
        // MenuItemDelete removes the selected text; with the field empty, Open is disabled again.
        Ctl<QAction>(form, "MenuItemDelete")->trigger();
        QVERIFY(edit->text().isEmpty());
        QVERIFY(!Ctl<QPushButton>(form, "ButtonDocOpen")->isEnabled());

        // The popup's actions are read in order, so the comparison below also fixes their order.
        QStringList items;
        for (QAction* a : Ctl<QMenu>(form, "PopupMenuAddressEdit")->actions())
            items << a->text();
        QCOMPARE(items, (QStringList{"Paste", "Select All", "Delete", "Copy"}));
        // The custom context-menu policy replaces the line edit's built-in menu with the window's
        // own popup.
        QCOMPARE(edit->contextMenuPolicy(), Qt::CustomContextMenu);
    }

    // Each row sets whether the collection changed, queues yes/no answers and choice indices in
    // the order the questions come, and states whether the window closes and which questions are
    // asked. The row names spell the choices out: 0 is Save, 2 is Discard, -1 is the close box,
    // and no choice is Enter.
    void closeQuestions_data()
    {
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QList<bool>>("answers");
        QTest::addColumn<QList<int>>("choices"); // of the collection's question; none: Enter
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QStringList>("asked");
        const QString shut = "Shut Folianne down?";
        const QString save = "Collection is changed. Do you want save it?";
        const QString discard = "Discard your unsaved changes to the collection? They cannot be recovered.";
        QTest::newRow("unchanged, OK") << false << QList<bool>{true} << QList<int>{} << true << QStringList{shut};
        QTest::newRow("unchanged, Cancel") << false << QList<bool>{false} << QList<int>{} << false << QStringList{shut};
        // The save fails here (no service address): the window stays open with the changes.
        QTest::newRow("changed, OK, Save") << true << QList<bool>{true} << QList<int>{0} << false << QStringList{shut, save};
        // Enter on the collection question closes the window but keeps the changes, so Changed
        // stays true.
        QTest::newRow("changed, OK, Enter: kept for later") << true << QList<bool>{true} << QList<int>{} << true
                                                            << QStringList{shut, save};
        // The close box on the collection question keeps the window open.
        QTest::newRow("changed, OK, close box") << true << QList<bool>{true} << QList<int>{-1} << false
                                                << QStringList{shut, save};
        // Discard leads to a third question; OK to it closes the window and drops the changes.
        QTest::newRow("changed, OK, Discard, OK") << true << QList<bool>{true, true} << QList<int>{2} << true
                                                  << QStringList{shut, save, discard};
        // Cancel on the discard question keeps the window open with the changes.
        QTest::newRow("changed, OK, Discard, Cancel") << true << QList<bool>{true, false} << QList<int>{2} << false
                                                      << QStringList{shut, save, discard};
    }
    // Runs one row. It marks the collection changed or not, queues the row's answers, and checks
    // visibility, the question list and the collection's changed flag afterwards.
    void closeQuestions()
    {
        QFETCH(bool, changed);
        QFETCH(QList<bool>, answers);
        QFETCH(QList<int>, choices);
        QFETCH(bool, closes);
        QFETCH(QStringList, asked);
        TAppFixture fx;
        TScriptedPrompt prompt;
        TMainForm form(&prompt);
        form.CreateCompanions();
        form.show();
        QVERIFY(WaitStartup(form));
        // SetChanged marks the collection changed without any real edit.
        Ctl<TCollectionPage>(form, "CollectionPage")->SetChanged(changed);
        for (bool a : answers)
            prompt.QueueAnswer(a);
        for (int c : choices)
            prompt.QueueChoice(c);
        QVERIFY(!form.close()); // the question is up
        // WaitIdle lets the chain of questions run to its end before the window's state is read.
        QVERIFY(WaitIdle(form));
        QCOMPARE(form.isHidden(), closes);
        QCOMPARE(prompt.Questions(), asked);
        // Only Discard drops the changes; the others keep them.
        const bool discarded = choices == QList<int>{2} && answers.value(1);
        QCOMPARE(Ctl<TCollectionPage>(form, "CollectionPage")->Changed(), changed && !discarded);
        // A window still open is closed with a queued OK and choice 1, so the questions of this
        // last close have answers.
        if (!closes) {
            QVERIFY(form.isVisible());
            prompt.QueueAnswer(true);
            prompt.QueueChoice(1);
            form.close();
        }
    }

    void dialogPosition()
    {
        // The position is the rectangle's top-left plus half its size, with halves rounded to the
        // even integer. Here 800/2 = 400 plus 100 gives 500, and 611/2 = 305.5, which rounds to
        // 306, plus 80 gives 386.
        QCOMPARE(TMainForm::DialogPositionFor(QRect(100, 80, 800, 611)), QPoint(500, 386));
        QCOMPARE(TMainForm::DialogPositionFor(QRect(0, 0, 801, 613)), QPoint(400, 306)); // 400.5 -> 400, 306.5 -> 306
        QCOMPARE(TMainForm::DialogPositionFor(QRect(1, 1, 803, 615)), QPoint(403, 309)); // 401.5 -> 402, 307.5 -> 308
    }

    // The window cannot be smaller than 800×610. Each dimension below the floor is raised to it,
    // and the other is kept as asked: 700×700 becomes 800×700, and 300×300 becomes 800×610.
    void resizeFloor_data()
    {
        QTest::addColumn<QSize>("asked");
        QTest::addColumn<QSize>("result");
        QTest::newRow("narrow") << QSize(700, 700) << QSize(800, 700);
        QTest::newRow("low") << QSize(900, 500) << QSize(900, 610);
        QTest::newRow("both") << QSize(300, 300) << QSize(800, 610);
        QTest::newRow("fine") << QSize(1000, 700) << QSize(1000, 700);
    }
    void resizeFloor()
    {
        QFETCH(QSize, asked);
        QFETCH(QSize, result);
        TAppFixture fx;
        TScriptedPrompt prompt;
        prompt.SetDefaultAnswer(true);
        TMainForm form(&prompt);
        form.show();
        QVERIFY(WaitStartup(form));
        form.resize(asked);
        // QTRY_COMPARE allows for the size to be corrected after the resize, through events,
        // rather than at once.
        QTRY_COMPARE(form.size(), result);
    }

    // The about box must open window-modal, parented to the form, centred by DialogPositionFor and
    // showing the version. Clicking its button must close it, while the window's event loop keeps
    // running.
    void aboutBox()
    {
        TAppFixture fx;
        TScriptedPrompt prompt;
        prompt.SetDefaultAnswer(true);
        TMainForm form(&prompt);
        form.CreateCompanions();
        form.show();
        QVERIFY(WaitStartup(form));
        // A box that held the window's thread would be closed here, and found closed below.
        QTimer::singleShot(10000, Ctl<TAboutBoxForm>(form, "AboutBoxForm"), [&] { Ctl<TAboutBoxForm>(form, "AboutBoxForm")->reject(); });
        Ctl<QToolButton>(form, "SpeedButtonAbout")->click(); // returns with the box up, window-modal
        QVERIFY(Ctl<TAboutBoxForm>(form, "AboutBoxForm")->isVisible());
        // Window modality blocks only the main window, not the whole application.
        QCOMPARE(Ctl<TAboutBoxForm>(form, "AboutBoxForm")->windowModality(), Qt::WindowModal);
        QCOMPARE(Ctl<TAboutBoxForm>(form, "AboutBoxForm")->parentWidget(), &form);
        QCOMPARE(Ctl<TAboutBoxForm>(form, "AboutBoxForm")->LabelAboutVersion->text(), QString("Version 1.0.6"));
        // The box's position comes from the same rounding rule that dialogPosition checks, applied
        // to the form's position and size.
        QCOMPARE(Ctl<TAboutBoxForm>(form, "AboutBoxForm")->pos(), TMainForm::DialogPositionFor(QRect(form.pos(), form.size())));
        // The window's thread goes on while the box is up.
        bool fired = false;
        // A zero-delay timer on the form fires while the test spins events with the box still up.
        QTimer::singleShot(0, &form, [&fired] { fired = true; });
        QTRY_VERIFY(fired);
        QVERIFY(Ctl<TAboutBoxForm>(form, "AboutBoxForm")->isVisible());
        // Button1 closes the box.
        Ctl<TAboutBoxForm>(form, "AboutBoxForm")->Button1->click();
        QVERIFY(!Ctl<TAboutBoxForm>(form, "AboutBoxForm")->isVisible());
    }
};

FOLIANNE_TEST(TestMainForm)
#include "tst_mainform.moc"
