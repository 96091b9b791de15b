// The main window's shell: start-up, configuration, views and menus, the
// address bar, closing.
#include "AppFixture.h"
#include "ImageServer.h"
#include "TestWindow.h"
#include "app/CollectionPage.h"
#include "app/DialogForm.h"
#include "app/DocumentPage.h"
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

class TestMainForm : public QObject {
    Q_OBJECT

    static bool TabShown(QTabWidget* tabs, QWidget* tab) { return tabs->isTabVisible(tabs->indexOf(tab)); }

private slots:
    void startOnlineGivesTheStartState()
    {
        TAppFixture fx;
        TScriptedPrompt prompt;
        TMainForm form(&prompt);
        QVERIFY(!form.Terminating());
        form.CreateCompanions();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(WaitStartup(form));

        QVERIFY(prompt.Log().isEmpty());
        QVERIFY(form.windowTitle().endsWith(" v1.0.6"));
        QCOMPARE(form.findChild<QLabel*>("LoaderLabel")->text(), QString("Loading ..."));
        QVERIFY(!form.State().offlineAtStart);
        QCOMPARE(form.TabControlDefault->currentWidget(), form.TabItemDLBnews);
        QVERIFY(form.SideMenuDocked());
        QCOMPARE(form.TabControlDefaultLeftMargin(), 0);
        QCOMPARE(form.MultiView->width(), 250);
        // The start-up column of the button table.
        QVERIFY(form.SpeedButtonColection->isHidden());
        QVERIFY(form.SpeedButtonBrowser->isHidden());
        QVERIFY(form.SpeedButtonNews->isVisible() && form.SpeedButtonNews->isChecked());
        QVERIFY(!form.SpeedButtonNews->isEnabled()); // enabled once news arrive
        QVERIFY(form.SpeedButtonLogout->isHidden());
        QVERIFY(!form.SpeedButtonValidMsgs->isEnabled());
        QVERIFY(!TabShown(form.TabControlDocDetail, form.TabItemMetadata));
        QVERIFY(!TabShown(form.TabControlDocDetail, form.GalleryTabItem));
        QVERIFY(!TabShown(form.TabControlDocDetail, form.TabItemIIIFClient));
        QVERIFY(form.SpeedButtonAddDocToCollection->isHidden());
        QVERIFY(!form.ButtonDocOpen->isEnabled());
        QVERIFY(form.findChild<QWidget*>("MemoValidator")->isHidden());
        QCOMPARE(form.DocumentPage->LastTab(), form.TabItemMetadata);
        QVERIFY(form.CollectionPage->Json() && form.CollectionPage->Json()->empty());
        QVERIFY(qAbs(form.FullImageNew->BitmapScale() - 0.92f) < 1e-6f);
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
            QVERIFY2(form.NewsPage->findChild<QObject*>(name) != nullptr, name);
        for (const char* name : {"LoginNameEdit", "Login_PWD_Edit", "SpeedButton15", "SpeedButtonLogin", "Button2"})
            QVERIFY2(form.SignInPage->findChild<QObject*>(name) != nullptr, name);
        for (const char* name : {"ListViewCollection", "SpeedButtonCollectionPrev", "SpeedButtonCollectionNext",
                                 "SpeedButtonSaveCollection", "SpeedButtonDeleteItemFromCollection",
                                 "ActionDeleteItemFromCollection"})
            QVERIFY2(form.CollectionPage->findChild<QObject*>(name) != nullptr, name);
        QCOMPARE(form.TabItemKolekce->findChild<TCollectionPage*>(), form.CollectionPage);
        QCOMPARE(form.ListViewCollection, form.CollectionPage->List());
        QCOMPARE(form.SignInPage->parentWidget(), form.LocCtrlLayout);
        QCOMPARE(form.TabItemDLBnews->findChild<TNewsPage*>(), form.NewsPage);
        QVERIFY(form.TabControlDefault->tabBar()->isHidden());

        // Answering the shut-down question with OK closes the window.
        prompt.QueueAnswer(true);
        QVERIFY(!form.close()); // the question is up
        QTRY_VERIFY(form.isHidden());
        QCOMPARE(prompt.Questions(), QStringList{"Shut Folianne down?"});
        QVERIFY(!form.CollectionPage->Json());
    }

    // Without the network the reader starts offline instead of ending: the
    // glyph and the status line say so, a local file opens, the watchdog
    // probes, and once the network answers the news come.
    void offlineStartKeepsTheWindow()
    {
        TAppFixture fx;
        TImageServer images{fx.server};
        std::atomic<int> probes{0};
        // The first probe gets no answer within the start's limit; later ones are answered.
        fx.server.Handle("/late-probe", [&](const httplib::Request&, httplib::Response& res) {
            if (probes++ == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.set_content("ok", "text/plain");
        });
        fx.server.Reply("/api", 200, "{\"error\":{\"code\":0,\"msg\":\"OK\"},\"result\":[]}");
        fx.WriteConfig(fx.server.Url("/late-probe"), fx.server.Url("/api"));
        Environment().StartupProbeDeadlineMs = 300;
        Environment().WatchdogIntervalMs = 60 * 60 * 1000; // ticked by hand below
        TScriptedPrompt prompt;
        prompt.SetDefaultAnswer(false);
        TMainForm form(&prompt);
        form.CreateCompanions();
        form.show();
        QVERIFY(WaitStartup(form));
        QVERIFY(form.State().offlineAtStart);
        QVERIFY(form.isVisible());
        QVERIFY(prompt.Log().isEmpty()); // no message: the window tells it
        QCOMPARE(form.Label_statusBar->text(), QString("Connection lost."));
        QCOMPARE(form.GlyphConnection->toolTip(), QString("Connection lost."));
        QVERIFY(form.Timer1->isActive());
        QCOMPARE(fx.server.Hits("/api"), 0);

        // A manifest file opens offline.
        QTemporaryDir dir;
        QFile file(dir.filePath("book.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(images.Manifest(2));
        file.close();
        form.OpenAddress(QUrl::fromLocalFile(file.fileName()).toString());
        QVERIFY(WaitIdle(form));
        QVERIFY(form.IsDocumentOpen());
        QCOMPARE(form.Document->PictureCount(), 2);

        // The network answers the watchdog: the news are asked for.
        form.Timer1Timer();
        QTRY_COMPARE_WITH_TIMEOUT(form.GlyphConnection->toolTip(), QString(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(fx.server.Hits("/api") >= 1, 10000);

        // Closing asks as it always does.
        QVERIFY(!form.close());
        QTRY_VERIFY(PromptsAnswered());
        QCOMPARE(prompt.Questions(), QStringList{"Shut Folianne down?"});
        QVERIFY(form.isVisible());
    }

    void configurationProblemsEndTheProgram_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << QByteArray() << "Configuration file not found.";
        QTest::newRow("not well-formed") << QByteArray("<vireo><appSettings></vireo>") << "not well-formed XML";
        QTest::newRow("wrong root") << QByteArray("<config/>") << "instead of \"vireo\"";
    }
    void configurationProblemsEndTheProgram()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        TAppFixture fx;
        if (content.isEmpty())
            fx.RemoveConfig();
        else
            fx.WriteRaw(content);
        TScriptedPrompt prompt;
        TMainForm form(&prompt);
        QVERIFY(form.Terminating());
        QCOMPARE(prompt.Messages().size(), 1);
        QVERIFY2(prompt.Messages().first().contains(message), qPrintable(prompt.Messages().first()));
        QVERIFY(!form.State().appConfig);
        QVERIFY(form.close()); // ends without questions
        QVERIFY(prompt.Questions().isEmpty());
    }

    void sideMenuToggle()
    {
        TAppFixture fx;
        TScriptedPrompt prompt;
        TMainForm form(&prompt);
        form.show();
        QVERIFY(WaitStartup(form));
        const int dockedPicture = form.ImageUser->pixmap().height();
        const int viewsLeftDocked = form.TabControlDefault->geometry().left();
        QTest::mouseClick(form.SpeedButton10, Qt::LeftButton);
        QVERIFY(!form.SideMenuDocked());
        QCOMPARE(form.TabControlDefaultLeftMargin(), 50);
        QCOMPARE(form.MultiView->width(), 50);
        QCOMPARE(form.TabControlDefault->geometry().left(), 50);
        QVERIFY(form.MultiLogLayout->isHidden());
        QCOMPARE(form.SpeedButtonNews->toolButtonStyle(), Qt::ToolButtonIconOnly);
        QCOMPARE(form.ImageUser->pixmap().width(), form.ImageUser->pixmap().height()); // square icon
        QTest::mouseClick(form.SpeedButton10, Qt::LeftButton);
        QVERIFY(form.SideMenuDocked());
        QCOMPARE(form.TabControlDefaultLeftMargin(), 0);
        QCOMPARE(form.TabControlDefault->geometry().left(), viewsLeftDocked);
        QCOMPARE(viewsLeftDocked, 250);
        QCOMPARE(form.ImageUser->pixmap().height(), dockedPicture);
        prompt.SetDefaultAnswer(true);
    }

    void menuButtonsAndViews()
    {
        TAppFixture fx;
        TScriptedPrompt prompt;
        prompt.SetDefaultAnswer(true);
        TMainForm form(&prompt);
        form.show();
        QVERIFY(WaitStartup(form));
        // Signed in: the collection button is shown (as the session does).
        form.SpeedButtonColection->show();
        form.SpeedButtonColection->setEnabled(true);
        form.SetCollectionTabsVisible(true);
        form.SpeedButtonColection->click();
        QCOMPARE(form.TabControlDefault->currentWidget(), form.TabItemDocument);
        QVERIFY(form.SpeedButtonColection->isChecked() && !form.SpeedButtonNews->isChecked());
        QVERIFY(form.SpeedButtonValidMsgs->isEnabled());
        QVERIFY(form.TabControlCollection->isVisible());
        form.SpeedButtonColection->click(); // the documents view is current: collection tabs toggle
        QVERIFY(!form.TabControlCollection->isVisible());
        QVERIFY(!form.Splitter5->isVisible());
        QVERIFY(form.SpeedButtonColection->isChecked());
        form.SpeedButtonColection->click();
        QVERIFY(form.TabControlCollection->isVisible());

        form.SpeedButtonBrowser->show();
        form.SpeedButtonBrowser->setEnabled(true);
        form.SpeedButtonBrowser->click();
        QVERIFY(!form.TabControlCollection->isVisible());
        form.SpeedButtonBrowser->click();
        QVERIFY(!form.TabControlCollection->isVisible()); // always hidden
        QVERIFY(form.SpeedButtonBrowser->isChecked() && !form.SpeedButtonColection->isChecked());

        form.SpeedButtonNews->setEnabled(true);
        form.SpeedButtonNews->click();
        QCOMPARE(form.TabControlDefault->currentWidget(), form.TabItemDLBnews);
        QVERIFY(form.SpeedButtonNews->isChecked() && !form.SpeedButtonBrowser->isChecked());
        QVERIFY(!form.SpeedButtonValidMsgs->isEnabled());

        QVERIFY(form.findChild<QWidget*>("MemoValidator")->isHidden());
        form.SpeedButtonValidMsgsClick();
        QVERIFY(!form.findChild<QWidget*>("MemoValidator")->isHidden());
    }

    void busyOverlay()
    {
        TAppFixture fx;
        TScriptedPrompt prompt;
        prompt.SetDefaultAnswer(true);
        TMainForm form(&prompt);
        form.show();
        QVERIFY(WaitStartup(form));
        form.ShowLoader(true);
        QVERIFY(form.LayoutAniIndicator->isVisible());
        QVERIFY(form.BlurEffect1->isEnabled());
        QVERIFY(!form.LayoutDefault->isEnabled());
        QVERIFY(form.StatusBar1->isEnabled());
        QCOMPARE(form.LayoutAniIndicator->geometry(), form.LayoutDefault->geometry());
        QVERIFY(form.findChild<QWidget*>("AniIndicator")->isHidden());
        form.ShowLoader(false);
        QVERIFY(!form.LayoutAniIndicator->isVisible());
        QVERIFY(!form.BlurEffect1->isEnabled());
        QVERIFY(form.LayoutDefault->isEnabled());
        form.ShowLoadeSoft(true);
        QVERIFY(form.LayoutAniIndicator->isVisible() && !form.BlurEffect1->isEnabled() && !form.LayoutDefault->isEnabled());
        form.ShowLoadeSoft(false);
        form.ProgresStatus("Working ...");
        QCOMPARE(form.Label_statusBar->text(), QString("Working ..."));
    }

    void galleryFitOnceAfterOpen()
    {
        TAppFixture fx;
        TScriptedPrompt prompt;
        prompt.SetDefaultAnswer(true);
        TMainForm form(&prompt);
        form.show();
        QVERIFY(WaitStartup(form));
        form.TabControlDocDetail->setTabVisible(0, true);
        form.TabControlDocDetail->setTabVisible(1, true);
        // The viewer has a size of its own, as with a document open (a page
        // never shown may be laid out to nothing).
        form.FullImageNew->setMinimumSize(400, 300);
        form.FullImageNew->SetBitmap(QImage(2000, 1000, QImage::Format_RGB32));
        form.FullImageNew->SetBitmapScale(3.0f);
        form.DocumentPage->SetFitPending(true);
        form.TabControlDocDetail->setCurrentWidget(form.GalleryTabItem);
        QVERIFY(!form.DocumentPage->FitPending());
        QVERIFY(form.FullImageNew->BitmapScale() < 1.0f); // fitted
        QCOMPARE(form.DocumentPage->LastTab(), form.GalleryTabItem);
        form.FullImageNew->SetBitmapScale(3.0f);
        form.TabControlDocDetail->setCurrentWidget(form.TabItemMetadata);
        form.TabControlDocDetail->setCurrentWidget(form.GalleryTabItem);
        QCOMPARE(form.FullImageNew->BitmapScale(), 3.0f); // not fitted again
    }

    void addButtonFollowsSession()
    {
        // Signed in without a document: shown, disabled; with one: enabled,
        // also once the address is edited or clicked into.
        TTestWindow w(true, true);
        TMainForm& form = *w.form;
        QVERIFY(w.SignIn());
        QLineEdit* edit = form.Edit_DocUrl;
        QVERIFY(form.SpeedButtonAddDocToCollection->isVisible());
        QVERIFY(!form.SpeedButtonAddDocToCollection->isEnabled());
        QVERIFY(!form.ActionAddUrlToCollection->isEnabled());
        w.Open(w.Serve("/book.json", w.images.Manifest(2)));
        QVERIFY(form.IsDocumentOpen());
        edit->setText(edit->text() + "x");
        QTest::mouseClick(edit, Qt::LeftButton);
        QVERIFY(form.SpeedButtonAddDocToCollection->isVisible());
        QVERIFY(form.SpeedButtonAddDocToCollection->isEnabled());
        QVERIFY(form.ActionAddUrlToCollection->isEnabled());

        // A document opened from a file stays off the online list: its path
        // means nothing elsewhere and is not sent to the service.
        QTemporaryDir dir;
        QFile file(dir.filePath("book.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(w.images.Manifest(2));
        file.close();
        w.Open(QUrl::fromLocalFile(file.fileName()).toString());
        QVERIFY(form.IsDocumentOpen());
        QVERIFY(form.SpeedButtonAddDocToCollection->isVisible());
        QVERIFY(!form.SpeedButtonAddDocToCollection->isEnabled());
        QVERIFY(!form.ActionAddUrlToCollection->isEnabled());
        const auto serviceCalls = [&] {
            int n = 0;
            for (const TRecordedRequest& r : w.fx.server.Requests())
                n += r.path.startsWith("/api");
            return n;
        };
        const int sent = serviceCalls();
        form.ActionAddUrlToCollection->trigger();
        form.ActionAddUrlToCollectionExecute();
        QCOMPARE(serviceCalls(), sent);
        QCOMPARE(form.ListViewCollection->count(), 0);
    }

    void addressBarRules()
    {
        TAppFixture fx;
        TScriptedPrompt prompt;
        prompt.SetDefaultAnswer(true);
        TMainForm form(&prompt);
        form.show();
        QVERIFY(WaitStartup(form));
        QLineEdit* edit = form.Edit_DocUrl;
        edit->setFocus();
        QTest::keyClicks(edit, "   ");
        QVERIFY(!form.ButtonDocOpen->isEnabled());
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(prompt.Log().isEmpty()); // Enter on blanks: nothing visible
        QVERIFY(!form.LayoutAniIndicator->isVisible());

        edit->clear();
        QApplication::clipboard()->setText("  http://example.org/manifest.json  ");
        form.MenuItemPaste->trigger();
        QCOMPARE(edit->text(), QString("  http://example.org/manifest.json  "));
        QVERIFY(form.ButtonDocOpen->isEnabled());

        // Signed out: the add button stays hidden (signed in: addButtonFollowsSession).
        QVERIFY(form.SpeedButtonAddDocToCollection->isHidden());
        QTest::keyClick(edit, Qt::Key_End);
        QTest::mouseClick(edit, Qt::LeftButton);
        QVERIFY(form.SpeedButtonAddDocToCollection->isHidden());

        QTest::mouseDClick(edit->window()->windowHandle() ? edit : edit, Qt::LeftButton);
        QCOMPARE(edit->selectedText(), edit->text());
        form.MenuItemCopy->trigger();
        QCOMPARE(QApplication::clipboard()->text(), edit->text());
        edit->deselect();
        form.MenuItemSelectAll->trigger();
        QCOMPARE(edit->selectedText(), edit->text());
        form.MenuItemDelete->trigger();
        QVERIFY(edit->text().isEmpty());
        QVERIFY(!form.ButtonDocOpen->isEnabled());

        QStringList items;
        for (QAction* a : form.PopupMenuAddressEdit->actions())
            items << a->text();
        QCOMPARE(items, (QStringList{"Paste", "Select All", "Delete", "Copy"}));
        QCOMPARE(edit->contextMenuPolicy(), Qt::CustomContextMenu);
    }

    void closeQuestions_data()
    {
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QList<bool>>("answers");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QStringList>("asked");
        const QString shut = "Shut Folianne down?";
        const QString save = "Collection is changed. Do you want save it?";
        QTest::newRow("unchanged, OK") << false << QList<bool>{true} << true << QStringList{shut};
        QTest::newRow("unchanged, Cancel") << false << QList<bool>{false} << false << QStringList{shut};
        // The save fails here (no service address): the window stays open with the changes.
        QTest::newRow("changed, OK, OK") << true << QList<bool>{true, true} << false << QStringList{shut, save};
        QTest::newRow("changed, OK, Cancel") << true << QList<bool>{true, false} << true << QStringList{shut, save};
    }
    void closeQuestions()
    {
        QFETCH(bool, changed);
        QFETCH(QList<bool>, answers);
        QFETCH(bool, closes);
        QFETCH(QStringList, asked);
        TAppFixture fx;
        TScriptedPrompt prompt;
        TMainForm form(&prompt);
        form.CreateCompanions();
        form.show();
        QVERIFY(WaitStartup(form));
        form.CollectionPage->SetChanged(changed);
        for (bool a : answers)
            prompt.QueueAnswer(a);
        QVERIFY(!form.close()); // the question is up
        QVERIFY(WaitIdle(form));
        QCOMPARE(form.isHidden(), closes);
        QCOMPARE(prompt.Questions(), asked);
        if (!closes) {
            QVERIFY(form.isVisible());
            prompt.QueueAnswer(true);
            prompt.QueueAnswer(false);
            form.close();
        }
    }

    void dialogPosition()
    {
        QCOMPARE(TMainForm::DialogPositionFor(QRect(100, 80, 800, 611)), QPoint(500, 386));
        QCOMPARE(TMainForm::DialogPositionFor(QRect(0, 0, 801, 613)), QPoint(400, 306)); // 400.5 -> 400, 306.5 -> 306
        QCOMPARE(TMainForm::DialogPositionFor(QRect(1, 1, 803, 615)), QPoint(403, 309)); // 401.5 -> 402, 307.5 -> 308
    }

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
        QTRY_COMPARE(form.size(), result);
    }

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
        QTimer::singleShot(10000, form.AboutBoxForm, [&] { form.AboutBoxForm->reject(); });
        form.SpeedButtonAboutClick(); // returns with the box up, window-modal
        QVERIFY(form.AboutBoxForm->isVisible());
        QCOMPARE(form.AboutBoxForm->windowModality(), Qt::WindowModal);
        QCOMPARE(form.AboutBoxForm->parentWidget(), &form);
        QCOMPARE(form.AboutBoxForm->LabelAboutVersion->text(), QString("Version 1.0.6"));
        QCOMPARE(form.AboutBoxForm->pos(), TMainForm::DialogPositionFor(QRect(form.pos(), form.size())));
        // The window's thread goes on while the box is up.
        bool fired = false;
        QTimer::singleShot(0, &form, [&fired] { fired = true; });
        QTRY_VERIFY(fired);
        QVERIFY(form.AboutBoxForm->isVisible());
        form.AboutBoxForm->Button1->click();
        QVERIFY(!form.AboutBoxForm->isVisible());
    }
};

FOLIANNE_TEST(TestMainForm)
#include "tst_mainform.moc"
