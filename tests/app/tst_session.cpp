// Sign-in and session, the personal collection and the news feed in the main
// window, against the local stand-in service (dalibra-standin) over HTTP, with
// manifests and images served on loopback and scripted prompts.
#include "AppFixture.h"
#include "Controls.h"
#include "support/CollectionExchange.h"
#include "ImageServer.h"
#include "app/CollectionList.h"
#include "app/CollectionPage.h"
#include "app/ListSupport.h"
#include "app/MainForm.h"
#include "app/NewsList.h"
#include "app/NewsPage.h"
#include "app/SignInPage.h"
#include "iiif/Http.h"
#include "service/CollectionJournal.h"
#include "service/DlbRestClient.h"
#include "support/ScriptedPrompt.h"
#include "support/TestMain.h"

#include <QAction>
#include <QFile>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <mutex>
#include <httplib.h>
#include <thread>

namespace {

using testmain::StandinBin;

// Tests set this as the client's base URL so that requests to the service fail at transport, while
// the real service stays up for reading what it stores.
const QString kNoService = QStringLiteral("http://127.0.0.1:9/apis/iiif/index.php");

// Replies of the loopback services some tests stand in for the Dalibra
// service with: the envelope, a signed-in user, a collection and its number.
std::string ServiceReply(int code, const std::string& result)
{
    // Wraps a result in the service's envelope, an error object with the code and an empty msg,
    // then the result as raw JSON; ServiceReply(0, "[]") gives
    // {"error":{"code":0,"msg":""},"result":[]}.
    return "{\"error\":{\"code\":" + std::to_string(code) + ",\"msg\":\"\"},\"result\":" + result + "}";
}
// The failed save's message names what the journal keeps.
const QString kKeptBook = QStringLiteral("\nYour 1 unsaved change (added: Test <b>book</b>) is kept and will be saved at your next sign-in.");
// The userAuthenticate result that the hand-written /api handlers below return, so a sign-in to
// them succeeds whatever the credentials.
const std::string kSignedInResult = "{\"userId\":\"7\",\"userName\":\"Tester\",\"userEmail\":\"\",\"userRoles\":[]}";
// A collectionGet or collectionSet result: the check number, and the document serialized as a JSON
// string so it is escaped inside the reply; an empty document gives an empty manifest string,
// which StoredCount counts as 0.
std::string CollectionResult(int number, const std::string& document)
{
    return "{\"updateCheckNum\":" + std::to_string(number) + ",\"manifest\":" + json::serialize(json::string(document)) + "}";
}

// The stand-in service in a process of its own, with a fresh data file.
class TStandin {
public:
    // Stops the service process if it still runs and waits up to 10 s; the temporary directory is
    // a member, so it is removed only after this body has run.
    ~TStandin()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.terminate();
            FProcess.waitForFinished(10000);
        }
    }
    // Before Start: an account besides the demo one (the password goes through standard input).
    bool AddUser(const QString& user, const QString& password, const QString& name, const QString& samplesBase)
    {
        QProcess p;
        // The argument after the user is "-", so the password is read from standard input rather
        // than the command line; the samples base is passed as at Start.
        p.start(StandinBin(), {"add-user", "--data", DataFile(), "--samples-base", samplesBase, user, "-", name});
        p.write(password.toUtf8() + '\n');
        p.closeWriteChannel();
        // True only when the process ends within 30 s, normally, with exit code 0; callers turn a
        // false into a warning, not a failure.
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    bool Start(const QString& samplesBase)
    {
        // Port 0 lets the service choose a free port; the chosen one is read back from its first
        // line of output.
        FProcess.start(StandinBin(), {"--port", "0", "--data", DataFile(), "--samples-base", samplesBase});
        if (!FProcess.waitForStarted(10000))
            return false;
        static const QRegularExpression line(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)/"));
        QByteArray out;
        // Reads standard output until a whole line is in or 15 s pass with nothing new; a line
        // that arrives in several pieces is joined first.
        while (!out.contains('\n') && FProcess.waitForReadyRead(15000))
            out += FProcess.readAllStandardOutput();
        const auto m = line.match(QString::fromUtf8(out));
        // FPort stays 0 when the line did not match, which makes Start return false and ApiUrl
        // name port 0.
        FPort = m.hasMatch() ? m.captured(1).toInt() : 0;
        return FPort > 0;
    }
    // Meaningful only after Start has succeeded, since it is built from FPort.
    QString ApiUrl() const { return QStringLiteral("http://127.0.0.1:%1/apis/iiif/index.php").arg(FPort); }
    // The data file sits in this object's own temporary directory, so each TStandin starts from a
    // new file with only the accounts added before Start.
    QString DataFile() const { return FDir.filePath(QStringLiteral("dalibra.sqlite3")); }

private:
    // Created with the object and removed with it, giving each session its own data file.
    QTemporaryDir FDir;
    QProcess FProcess;
    int FPort = 0;
};

// What the service stores for a user, read by a client of its own.
TCurrentCollection Stored(const QString& api, const QString& user, const QString& password)
{
    // A client of its own, so reading what is stored never touches the window's client, its busy
    // state or its session.
    TDlbRestClient client;
    client.SetBaseURL(api);
    bool done = false;
    client.collectionGet(user, password, [&done] { done = true; });
    // On a timeout only a warning is logged and the client's current collection, possibly empty,
    // is returned, so the caller's comparison then fails.
    if (!QTest::qWaitFor([&done] { return done; }, 15000))
        qWarning("collectionGet did not answer");
    return client.CurrentCollection();
}

int StoredCount(const TCurrentCollection& c)
{
    if (c.manifest.isEmpty())
        return 0;
    // Counts the entries of the document's manifests array; an empty manifest means nothing is
    // stored and gives 0.
    return int(jsonutil::ReadArray(jsonutil::ParseObject(c.manifest), "manifests").size());
}

// An account to add before the service starts: its login, its password and the full name the
// window shows after sign-in.
struct TUser {
    QString login, password, name;
};

// A started main window. With the stand-in, its demo collection points at
// manifests served here; without it, the service is a route of the test server.
struct TSession {
    // Declaration order matters: images is built on fx.server, so fx comes first; the destructor
    // drops form before the other members go.
    TAppFixture fx;
    TImageServer images{fx.server};
    TStandin standin;
    TScriptedPrompt prompt;
    std::unique_ptr<TMainForm> form;
    QString bookUrl; // the demo collection's first entry, served
    QString mapUrl;  // its second entry, not served

    // Serves the book but leaves the map's address unserved, so opening the map gives a 404; then
    // adds accounts, starts the service and writes the configuration before the window is created.
    explicit TSession(bool withStandin = true, const QList<TUser>& users = {})
    {
        bookUrl = Serve("/samples/sample-book.json", Book("/samples/sample-book.json"));
        mapUrl = fx.server.Url("/samples/sample-map.json");
        const QString samples = fx.server.Url("/samples/");
        if (withStandin) {
            for (const TUser& u : users)
                if (!standin.AddUser(u.login, u.password, u.name, samples))
                    qWarning("add-user failed");
            if (!standin.Start(samples))
                qWarning("the stand-in did not start");
            // The probe is a route of the test server, the API the started service's address.
            fx.WriteConfig(fx.server.Url("/probe"), standin.ApiUrl());
        } else {
            // Without the service process, /api is a route that each test fills with its own
            // handler.
            fx.WriteConfig(fx.server.Url("/probe"), fx.server.Url("/api"));
        }
        Environment().ScreenHeight = 600;
        form = std::make_unique<TMainForm>(&prompt);
        form->CreateCompanions();
        form->resize(1156, 636);
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            qWarning("window not exposed");
        if (!WaitStartup(*form))
            qWarning("start-up not ended");
        // With the service, start-up also fetches the news, and the news button becomes enabled
        // once they are in; without it no news is awaited.
        if (withStandin && !QTest::qWaitFor([this] { return Ctl<QToolButton>(form, "SpeedButtonNews")->isEnabled(); }, 15000))
            qWarning("no news arrived");
    }
    ~TSession()
    {
        // The window is destroyed first, while the servers it talks to are still running.
        form.reset();
        // Idle keep-alive connections would hold the stand-in's shutdown.
        ThreadNetworkManager().clearConnectionCache();
    }

    // A two-page manifest whose "@id" is its own address.
    QByteArray Book(const QString& path)
    {
        // Two pages from the image server, with the id the image server writes replaced by the
        // address the manifest is served from, so its @id equals its URL.
        QByteArray m = images.Manifest(2);
        m.replace("http://example.org/m", fx.server.Url(path).toUtf8());
        return m;
    }
    QString Serve(const QString& path, const QByteArray& body)
    {
        // Every later request for the path is answered 200 with the body; returns the full URL.
        fx.server.Reply(path, 200, body);
        return fx.server.Url(path);
    }
    QString ServeBook(const QString& path) { return Serve(path, Book(path)); }
    void Open(const QString& url)
    {
        Ctl<QLineEdit>(form, "Edit_DocUrl")->setText(url);
        // Calls the open button's handler directly and waits until the window is idle; callers
        // check the outcome with IsDocumentOpen.
        form->ButtonDocOpenClick();
        WaitIdle(*form);
    }
    // A control of the window, by its name.
    template <class T>
    T* Find(const char* name) const
    {
        // Looks the control up by object name among all the window's descendants; null when none
        // has that name.
        return form->findChild<T*>(QString::fromLatin1(name));
    }
    QLineEdit* UserEdit() const { return Find<QLineEdit>("LoginNameEdit"); }
    QLineEdit* PasswordEdit() const { return Find<QLineEdit>("Login_PWD_Edit"); }
    QPushButton* LoginButton() const { return Find<QPushButton>("SpeedButtonLogin"); }
    QListWidget* NewsList() const { return Find<QListWidget>("ListViewNews"); }
    QAction* RemoveAction() const { return Find<QAction>("ActionDeleteItemFromCollection"); }
    QToolButton* RemoveButton() const { return Find<QToolButton>("SpeedButtonDeleteItemFromCollection"); }
    QToolButton* SaveButton() const { return Find<QToolButton>("SpeedButtonSaveCollection"); }
    // Types the credentials into the sign-in box and presses "Log in".
    bool PressLogin(const QString& user, const QString& password)
    {
        // False only when one of the three controls is missing; it does not wait for the reply, so
        // callers needing the outcome wait themselves, as SignIn does.
        if (!UserEdit() || !PasswordEdit() || !LoginButton())
            return false;
        UserEdit()->setText(user);
        PasswordEdit()->setText(password);
        LoginButton()->click();
        return true;
    }
    // Signs in and waits until the collection has been fetched.
    bool SignIn(const QString& user, const QString& password)
    {
        // Done only when the user is signed in, the client has no request in flight and no
        // collection save runs, within 15 s; a refused sign-in returns false after that wait.
        return PressLogin(user, password)
            && QTest::qWaitFor([this] { return form->IsUserLoged() && !Ctl<TDlbRestClient>(form, "DlbRestClient")->IsBusy() && !form->CollectionSync().Saving(); }, 15000);
    }
    // Triggers the add action as the menu would, then waits until the window is idle.
    void AddOpenDocument()
    {
        Ctl<QAction>(form, "ActionAddUrlToCollection")->trigger();
        WaitIdle(*form);
    }
    QStringList Labels() const
    {
        // Each row's label in list order, read from the item's stored data rather than from the
        // painted text.
        QStringList labels;
        for (int i = 0; i < Ctl<QListWidget>(form, "ListViewCollection")->count(); ++i)
            labels << TCollectionItem::Value(Ctl<QListWidget>(form, "ListViewCollection")->item(i), TCollectionItem::Label);
        return labels;
    }
    TCurrentCollection StoredDemo() const { return Stored(standin.ApiUrl(), "demo", "demo"); }
};

// Waits until what was posted to the event loop before this call has been
// delivered: a marker posted now has run (a condition, not a time).
bool EverythingPostedDelivered()
{
    bool delivered = false;
    QTimer::singleShot(0, qApp, [&delivered] { delivered = true; });
    // Returns false only when the marker has not run within 5 s.
    return QTest::qWaitFor([&delivered] { return delivered; }, 5000);
}

// The side menu shown again through its button (collapsed first when it is up).
void ShowSideMenu(TMainForm& f)
{
    // When the menu is docked the first click collapses it, so the last click always leaves the
    // menu shown; tests read LabelUserName's text only after this.
    auto* toggle = Ctl<QToolButton>(f, "SpeedButton10");
    if (f.SideMenuDocked())
        toggle->click();
    toggle->click();
}

} // namespace

// Catches the addresses handed to the desktop's browser.
class TUrlCatcher : public QObject {
    Q_OBJECT
public:
    TUrlCatcher()
    {
        // From here QDesktopServices::openUrl hands http and https addresses to open instead of
        // the desktop; other schemes are not caught.
        QDesktopServices::setUrlHandler("http", this, "open");
        QDesktopServices::setUrlHandler("https", this, "open");
    }
    ~TUrlCatcher() override
    {
        // Both schemes are released, so the catcher works only within its own scope.
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
    }
    // Each caught address as text, in the order it was opened.
    QStringList urls;
public slots:
    void open(const QUrl& url) { urls << url.toString(); }
};

// Each test builds its own TSession, so service data, prompts and window state do not carry from
// one test to the next.
class TestSession : public QObject {
    Q_OBJECT

private slots:
    // Rows with sent false have a user name or password of blanks only, which the window refuses
    // before any request; the other two reach the service and are refused there.
    void signInRefused_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("sent");
        QTest::newRow("wrong password") << "demo" << "Demo" << true;
        QTest::newRow("unknown user") << "nobody" << "demo" << true;
        QTest::newRow("blank user name") << "   " << "demo" << false;
        QTest::newRow("blank password") << "demo" << " \t" << false;
    }
    void signInRefused()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, sent);
        TSession s;
        TMainForm& f = *s.form;
        QVERIFY(s.PressLogin(user, password));
        // Checked right after the press: a sent request is still in flight, while a blank field
        // sends none.
        QCOMPARE(Ctl<TDlbRestClient>(f, "DlbRestClient")->IsBusy(), sent);
        if (sent)
            QTRY_COMPARE_WITH_TIMEOUT(s.prompt.Messages(), QStringList{"Invalid user ID or password."}, 15000);
        QTRY_VERIFY(!Ctl<TDlbRestClient>(f, "DlbRestClient")->IsBusy());
        // One message for a refusal by the service, and none at all for the blank fields.
        QCOMPARE(s.prompt.Log().size(), sent ? 1 : 0);
        QVERIFY(!f.IsUserLoged());
        // The fields keep their text for a retry; the box stays in the menu.
        QCOMPARE(s.UserEdit()->text(), user);
        QCOMPARE(s.PasswordEdit()->text(), password);
        QCOMPARE(Ctl<TSignInPage>(f, "SignInPage")->Credentials().user, user);
        QCOMPARE(Ctl<TSignInPage>(f, "SignInPage")->Credentials().password, password);
        QVERIFY(!Ctl<TSignInPage>(f, "SignInPage")->SignInPending());
        QCOMPARE(Ctl<QWidget>(f, "LocCtrlLayout")->parentWidget(), Ctl<QWidget>(f, "MultiLogLayout"));
        QVERIFY(Ctl<QWidget>(f, "LocCtrlLayout")->isVisible());
        QVERIFY(Ctl<QToolButton>(f, "SpeedButtonLogout")->isHidden());
        QCOMPARE(Ctl<QLabel>(f, "LabelUserName")->text(), QString("Anonymous"));
        QCOMPARE(Ctl<QListWidget>(f, "ListViewCollection")->count(), 0);
    }

    // Starts signed out with no document; the steps share one window and depend on their order:
    // the sign-in, the list's layout, browsing, a failing open of the map and a working open of
    // the book.
    void signInWithoutDocumentAndOpenEntries()
    {
        TSession s;
        TMainForm& f = *s.form;
        QLineEdit* const userEdit = s.UserEdit();
        QLineEdit* const passwordEdit = s.PasswordEdit();
        auto* const eye = s.Find<QToolButton>("SpeedButton15");
        auto* const register_ = s.Find<QPushButton>("Button2");
        QVERIFY(userEdit && passwordEdit && eye && register_ && s.LoginButton());
        TUrlCatcher browser;
        // Registration page; the password shows only while the eye is held.
        register_->click();
        // The catcher is in place before the click, so the registration address is recorded
        // instead of opened.
        QCOMPARE(browser.urls, QStringList{"https://www.dalibra.cz/en/user/register"});
        passwordEdit->setText("demo");
        QTest::mousePress(eye, Qt::LeftButton);
        QCOMPARE(passwordEdit->echoMode(), QLineEdit::Normal);
        QTest::mouseRelease(eye, Qt::LeftButton);
        QCOMPARE(passwordEdit->echoMode(), QLineEdit::Password);
        QTest::mousePress(eye, Qt::LeftButton);
        QEvent leave(QEvent::Leave);
        // A Leave event while the eye is still pressed hides the password again, so moving off the
        // button does not leave it shown.
        QCoreApplication::sendEvent(eye, &leave);
        QCOMPARE(passwordEdit->echoMode(), QLineEdit::Password);

        // Enter in the user-name field signs in; a second press while the
        // request waits is ignored (the collection is fetched once).
        userEdit->setText("demo");
        QTest::keyClick(userEdit, Qt::Key_Return);
        // Enter has sent the request: the client is busy and the page marks the sign-in pending,
        // so the click below is a second press.
        QVERIFY(Ctl<TDlbRestClient>(f, "DlbRestClient")->IsBusy());
        QVERIFY(Ctl<TSignInPage>(f, "SignInPage")->SignInPending());
        s.LoginButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(f.IsUserLoged() && !Ctl<TDlbRestClient>(f, "DlbRestClient")->IsBusy(), 15000);
        QVERIFY2(s.prompt.Log().isEmpty(), qPrintable(s.prompt.Log().join('|')));
        QCOMPARE(s.Labels(), (QStringList{"Sample book", "Sample map"}));
        // The demo collection is stored at check number 1 with two entries, and the page holds
        // both.
        QCOMPARE(Ctl<TCollectionPage>(f, "CollectionPage")->CheckNum(), 1);
        QListWidgetItem* book = Ctl<QListWidget>(f, "ListViewCollection")->item(0);
        QCOMPARE(TCollectionItem::Value(book, TCollectionItem::Id), s.bookUrl);
        QCOMPARE(TCollectionItem::Value(book, TCollectionItem::Licence),
                 QString("https://creativecommons.org/publicdomain/zero/1.0/"));
        QCOMPARE(jsonutil::ReadArray(*Ctl<TCollectionPage>(s.form, "CollectionPage")->Json(), "manifests").size(), size_t(2));

        // The signed-in layout.
        QCOMPARE(Ctl<QTabWidget>(f, "TabControlDefault")->currentWidget(), Ctl<QWidget>(f, "TabItemDocument"));
        QVERIFY(!f.SideMenuDocked());
        QVERIFY(!Ctl<QToolButton>(f, "SpeedButtonLogout")->isHidden());
        QCOMPARE(Ctl<QWidget>(f, "LocCtrlLayout")->parentWidget(), Ctl<QWidget>(f, "LayoutLogin"));
        QVERIFY(Ctl<QWidget>(f, "LayoutLogin")->isHidden());
        QVERIFY(Ctl<QTabWidget>(f, "TabControlCollection")->isVisible());
        QCOMPARE(Ctl<QTabWidget>(f, "TabControlCollection")->currentWidget(), Ctl<QWidget>(f, "TabItemKolekce"));
        QVERIFY(!Ctl<QToolButton>(f, "SpeedButtonColection")->isHidden() && Ctl<QToolButton>(f, "SpeedButtonColection")->isEnabled() && Ctl<QToolButton>(f, "SpeedButtonColection")->isChecked());
        QVERIFY(Ctl<QToolButton>(f, "SpeedButtonBrowser")->isHidden());
        QVERIFY(Ctl<QToolButton>(f, "SpeedButtonAddDocToCollection")->isVisible() && !Ctl<QToolButton>(f, "SpeedButtonAddDocToCollection")->isEnabled());
        QCOMPARE(Ctl<QLabel>(f, "LabelUserName")->property("fullName").toString(), QString("Demo Reader"));
        ShowSideMenu(f);
        QCOMPARE(Ctl<QLabel>(f, "LabelUserName")->text(), QString("Demo Reader"));
        QLayout* menu = Ctl<QFrame>(f, "MultiView")->layout();
        QVERIFY(menu->indexOf(Ctl<QToolButton>(f, "SpeedButtonColection")) < menu->indexOf(Ctl<QToolButton>(f, "SpeedButtonNews")));

        // Item layout: each text's height with one extra line, summed.
        const double w = Ctl<QListWidget>(f, "ListViewCollection")->viewport()->width() - 30;
        const QFont font = Ctl<QListWidget>(f, "ListViewCollection")->font();
        // Each item is measured against the viewport width less 30, in the list's font.
        for (int i = 0; i < 2; ++i) {
            QListWidgetItem* item = Ctl<QListWidget>(f, "ListViewCollection")->item(i);
            const int label = GetTextHeight(TCollectionItem::LabelText(font), w, TCollectionItem::Value(item, TCollectionItem::Label));
            const int description = GetTextHeight(TCollectionItem::DescriptionText(font), w,
                                                  TCollectionItem::Value(item, TCollectionItem::Description));
            // Traced: an item's height is the label's height plus the description's, and its
            // description starts 9 above where the label's height ends.
            QCOMPARE(item->sizeHint().height(), label + description);
            QCOMPARE(item->data(TCollectionItem::DescriptionTop).toInt(), label - 9);
        }
        const TListTextObject plain = TCollectionItem::DescriptionText(font);
        // GetTextHeight adds one line to what the text needs, so one line of text measures two
        // lines, and half of that is one line.
        const int line = GetTextHeight(plain, w, "M") / 2;
        QVERIFY(line > 0);
        // The text's bounding height in a box 60 wide, rounded half to even, plus one line; at
        // least four lines means it wrapped onto three or more.
        QCOMPARE(GetTextHeight(plain, 60, "several words that wrap in a narrow box"),
                 RoundHalfEven(QFontMetricsF(font).boundingRect(QRectF(0, 0, 60, 65535), plain.Flags,
                                                                "several words that wrap in a narrow box").height()) + line);
        QVERIFY(GetTextHeight(plain, 60, "several words that wrap in a narrow box") >= 4 * line);

        // Browsing moves the selection without opening anything.
        Ctl<QToolButton>(f, "SpeedButtonCollectionPrev")->click();
        // With two entries the first Prev lands on row 0, the second wraps to the last row, and
        // Next from the last wraps back to row 0; none of it opens a document.
        QCOMPARE(Ctl<QListWidget>(f, "ListViewCollection")->currentRow(), 0);
        Ctl<QToolButton>(f, "SpeedButtonCollectionPrev")->click();
        QCOMPARE(Ctl<QListWidget>(f, "ListViewCollection")->currentRow(), 1);
        Ctl<QToolButton>(f, "SpeedButtonCollectionNext")->click();
        QCOMPARE(Ctl<QListWidget>(f, "ListViewCollection")->currentRow(), 0);
        QVERIFY(!f.IsDocumentOpen());

        // Enter on an entry that cannot be opened: its lines stay in the pane.
        Ctl<QToolButton>(f, "SpeedButtonCollectionNext")->click();
        // Next moved to row 1, the map, whose address the test server does not serve, so Enter
        // ends in the 404 notice.
        QTest::keyClick(Ctl<QListWidget>(f, "ListViewCollection"), Qt::Key_Return);
        QVERIFY(WaitIdle(f));
        // The notice is the only prompt; the map's entry data stays in the info pane, the overlay
        // is gone and removal stays enabled.
        QCOMPARE(s.prompt.Log(), QStringList{"notify: Invalid URL.\nHTTP 404 Not Found."});
        QCOMPARE(Ctl<QPlainTextEdit>(f, "MemoDocBaseicInfo")->toPlainText(),
                 QString("Label: Sample map\nDescription: A sample map for trying deep zoom.\n"
                         "License: https://creativecommons.org/licenses/by/4.0/"));
        QVERIFY(!Ctl<QWidget>(f, "LayoutAniIndicator")->isVisible());
        QVERIFY(s.RemoveButton()->isEnabled());
        // A click opens an entry through the open pipeline.
        QTest::mouseClick(Ctl<QListWidget>(f, "ListViewCollection")->viewport(), Qt::LeftButton, {},
                          Ctl<QListWidget>(f, "ListViewCollection")->visualItemRect(book).center());
        QVERIFY(WaitIdle(f));
        // The click, in the middle of the book's row in viewport coordinates, opened the book.
        QVERIFY(f.IsDocumentOpen());
        QCOMPARE(s.form->Document()->currentDocumentUrl(), s.bookUrl);
        QVERIFY(!Ctl<QWidget>(f, "LayoutAniIndicator")->isVisible());
        QVERIFY(Ctl<QToolButton>(f, "SpeedButtonColection")->isChecked());
        QVERIFY(Ctl<QToolButton>(f, "SpeedButtonAddDocToCollection")->isEnabled());
        // Still one prompt: the working open added none.
        QCOMPARE(s.prompt.Log().size(), 1);
    }

    // A document opened before sign-in stays open and can be added at once; each add or removal
    // saves immediately, and every save raises the check number by one, traced here from 1 to 5.
    void signInWithDocumentAddAndRemove()
    {
        TSession s;
        TMainForm& f = *s.form;
        const QString url = s.ServeBook("/other.json");
        s.Open(url);
        QVERIFY(f.IsDocumentOpen());
        QVERIFY(s.SignIn("demo", "demo"));
        // The document stays, beside the collection.
        QVERIFY(f.IsDocumentOpen());
        QCOMPARE(s.form->Document()->currentDocumentUrl(), url);
        QCOMPARE(Ctl<QTabWidget>(f, "TabControlDefault")->currentWidget(), Ctl<QWidget>(f, "TabItemDocument"));
        QVERIFY(Ctl<QTabWidget>(f, "TabControlCollection")->isVisible());
        QVERIFY(Ctl<QToolButton>(f, "SpeedButtonAddDocToCollection")->isVisible() && Ctl<QToolButton>(f, "SpeedButtonAddDocToCollection")->isEnabled());
        QVERIFY(Ctl<QToolButton>(f, "SpeedButtonBrowser")->isHidden());

        // Add (the address field is trimmed first): saved at once with the check number + 1.
        Ctl<QLineEdit>(f, "Edit_DocUrl")->setText("  " + url + " ");
        // The spaces around the address are removed from the field before the add compares it with
        // the open document.
        s.AddOpenDocument();
        QVERIFY2(s.prompt.Log().isEmpty(), qPrintable(s.prompt.Log().join('|')));
        QCOMPARE(Ctl<QLineEdit>(f, "Edit_DocUrl")->text(), url);
        QCOMPARE(s.Labels(), (QStringList{"Sample book", "Sample map", "Test <b>book</b>"}));
        QListWidgetItem* added = Ctl<QListWidget>(f, "ListViewCollection")->item(2);
        QCOMPARE(TCollectionItem::Value(added, TCollectionItem::Id), url);
        QCOMPARE(TCollectionItem::Value(added, TCollectionItem::Description), QString("A test book"));
        QVERIFY(!Ctl<TCollectionPage>(s.form, "CollectionPage")->Changed());
        QCOMPARE(Ctl<TCollectionPage>(f, "CollectionPage")->CheckNum(), 2);
        TCurrentCollection stored = s.StoredDemo();
        QCOMPARE(stored.updateCheckNum, 2);
        // The stored document keeps the fetched entries first and appends the new one after them,
        // followed by a folianneSaves array.
        QVERIFY(stored.manifest.startsWith("{\"manifests\":[{\"@id\":\"" + s.bookUrl + "\",\"label\":\"Sample book\",\"license\":"));
        QVERIFY(stored.manifest.contains("{\"@id\":\"" + url + "\",\"label\":\"Test <b>book</b>\",\"license\":\"CC0\","
                                         "\"description\":\"A test book\"}],\"folianneSaves\":[\""));

        // Twice: the message, nothing added, and the save runs all the same.
        s.AddOpenDocument();
        // The same address again: the message names it, the list stays at three, and the save
        // still goes out, making the number 3.
        QCOMPARE(s.prompt.Messages(), QStringList{"Document already exists in your collection.: " + url});
        QCOMPARE(Ctl<QListWidget>(f, "ListViewCollection")->count(), 3);
        QCOMPARE(s.StoredDemo().updateCheckNum, 3);

        // Remove: "No" keeps it; "Yes" removes and saves; with nothing selected
        // "Yes" saves the unchanged list.
        s.prompt.Clear();
        Ctl<QListWidget>(f, "ListViewCollection")->setCurrentItem(added);
        // Each trigger takes the next queued answer: false leaves three entries, true removes the
        // selected one and saves at number 4.
        s.prompt.QueueAnswer(false);
        s.RemoveAction()->trigger();
        QVERIFY(WaitIdle(*s.form, 60000));
        QCOMPARE(Ctl<QListWidget>(f, "ListViewCollection")->count(), 3);
        s.prompt.QueueAnswer(true);
        s.RemoveAction()->trigger();
        QVERIFY(WaitIdle(*s.form, 60000));
        QCOMPARE(s.prompt.Questions(), QStringList(2, "Are you sure to remove selected document?"));
        QCOMPARE(s.Labels(), (QStringList{"Sample book", "Sample map"}));
        stored = s.StoredDemo();
        QCOMPARE(stored.updateCheckNum, 4);
        QCOMPARE(StoredCount(stored), 2);
        // With nothing selected, Yes removes nothing yet still saves, so the number reaches 5 with
        // two entries stored.
        Ctl<QListWidget>(f, "ListViewCollection")->clearSelection();
        s.prompt.QueueAnswer(true);
        s.RemoveAction()->trigger();
        QVERIFY(WaitIdle(*s.form, 60000));
        QCOMPARE(Ctl<QListWidget>(f, "ListViewCollection")->count(), 2);
        QCOMPARE(s.StoredDemo().updateCheckNum, 5);
        QVERIFY(!Ctl<TCollectionPage>(s.form, "CollectionPage")->Changed());
        QCOMPARE(s.prompt.Messages().size(), 0);
    }

    void addressMismatchAsksFirst_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::newRow("cancel") << false;
        QTest::newRow("ok opens the address") << true;
    }
    // Whatever the answer, the add does not happen: the list stays at two and the stored number at
    // 1.
    void addressMismatchAsksFirst()
    {
        QFETCH(bool, answer);
        TSession s;
        TMainForm& f = *s.form;
        const QString open = s.ServeBook("/open.json");
        const QString typed = s.ServeBook("/typed.json");
        s.Open(open);
        QVERIFY(s.SignIn("demo", "demo"));
        Ctl<QLineEdit>(f, "Edit_DocUrl")->setText(typed);
        s.prompt.QueueAnswer(answer);
        s.AddOpenDocument();
        QCOMPARE(s.prompt.Log(), QStringList{"question: The URL in the address row does not match the URL of the current "
                                             "document. Should I open the URL in address row first? "});
        // True opens the typed address; false keeps the first document open.
        QCOMPARE(s.form->Document()->currentDocumentUrl(), answer ? typed : open);
        QCOMPARE(Ctl<QListWidget>(f, "ListViewCollection")->count(), 2);
        QCOMPARE(s.StoredDemo().updateCheckNum, 1);
    }

    // The add's save fails in two ways: the client's base URL on the failing address, or the
    // network probe reporting the network down.
    void saveFailureKeepsTheChange_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("messages");
        // Only the transport failure is reported; offline the change is kept without a message.
        QTest::newRow("service unreachable") << "transport" << QStringList{"DLB API server error due call function: collectionSet!" + kKeptBook};
        QTest::newRow("network down") << "offline" << QStringList{};
    }
    void saveFailureKeepsTheChange()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, messages);
        TSession s;
        TMainForm& f = *s.form;
        s.Open(s.ServeBook("/other.json"));
        QVERIFY(s.SignIn("demo", "demo"));
        // Transport: only the client's address changes. Offline: DeadProbe replaces the network
        // probe, and the window then reports itself offline.
        if (kind == "transport")
            Ctl<TDlbRestClient>(f, "DlbRestClient")->SetBaseURL(kNoService);
        else
            Environment().ProbeOverride = TAppFixture::DeadProbe();
        s.AddOpenDocument();
        QCOMPARE(s.prompt.Messages(), messages);
        QCOMPARE(Ctl<QListWidget>(f, "ListViewCollection")->count(), 3);
        QVERIFY(Ctl<TCollectionPage>(s.form, "CollectionPage")->Changed());
        // While the change waits, the save button is disabled, the check number stays at the
        // fetched 1, and the service still holds its two entries.
        QVERIFY(!s.SaveButton()->isEnabled());
        QCOMPARE(Ctl<TCollectionPage>(f, "CollectionPage")->CheckNum(), 1);
        QCOMPARE(f.Offline(), kind == "offline");
        const TCurrentCollection stored = s.StoredDemo();
        QCOMPARE(stored.updateCheckNum, 1);
        QCOMPARE(StoredCount(stored), 2);
        if (kind == "offline") {
            // The network comes back: the kept change is saved without waiting for another change or sign-in.
            Environment().ProbeOverride.clear();
            // Fires Timer1's timeout at once rather than waiting for its interval; the check it
            // runs finds the network again and the kept change is stored.
            QMetaObject::invokeMethod(Ctl<QTimer>(f, "Timer1"), "timeout");
            QTRY_VERIFY_WITH_TIMEOUT(!f.Offline(), 5000);
            QTRY_COMPARE_WITH_TIMEOUT(StoredCount(s.StoredDemo()), 3, 10000);
            QTRY_VERIFY(!Ctl<TCollectionPage>(s.form, "CollectionPage")->Changed());
        }
    }

    // Another client of the same user stores its own addition first at number 2, so this window's
    // add is refused, merged and saved at 3; later each side removes one entry and both removals
    // hold.
    void conflictMergesBothChanges()
    {
        // Another reader of the same user saves its own addition from the same
        // check number first: this reader's addition is refused, merged into
        // what the service holds and saved; both survive, and so does a member
        // of the document that only the other reader wrote.
        TSession s;
        TMainForm& f = *s.form;
        const QString url = s.ServeBook("/other.json");
        s.Open(url);
        QVERIFY(s.SignIn("demo", "demo"));
        QCOMPARE(Ctl<TCollectionPage>(f, "CollectionPage")->CheckNum(), 1);
        const TCurrentCollection before = s.StoredDemo();
        // The other client's document is the demo document plus an Elsewhere entry and a top-level
        // note member the reader does not know.
        json::object elsewhere = jsonutil::ParseObject(before.manifest);
        json::array manifests = jsonutil::ReadArray(elsewhere, "manifests");
        manifests.push_back(json::object{{"@id", "http://example.org/elsewhere.json"}, {"label", "Elsewhere"},
                                         {"license", ""}, {"description", ""}});
        elsewhere["manifests"] = manifests;
        elsewhere["note"] = "saved elsewhere";
        TDlbRestClient other;
        other.SetBaseURL(s.standin.ApiUrl());
        // An empty string from Set and error code 0 mean the other client's document is stored at
        // number 2.
        QCOMPARE(collectionexchange::Set(other, "demo", "demo", 2, "updateCheck",
                                         QString::fromStdString(jsonutil::WriteCompact(elsewhere))),
                 QString());
        QCOMPARE(other.ErrorCode(), 0);

        // The add goes out with number 2, which the service already holds, so it is refused; the
        // window merges and sends 3, listing the other entry before its own.
        s.AddOpenDocument();
        QVERIFY2(s.prompt.Log().isEmpty(), qPrintable(s.prompt.Log().join('|')));
        QCOMPARE(s.Labels(), (QStringList{"Sample book", "Sample map", "Elsewhere", "Test <b>book</b>"}));
        QVERIFY(!Ctl<TCollectionPage>(f, "CollectionPage")->Changed());
        QVERIFY(Ctl<TCollectionPage>(f, "CollectionPage")->Journal().IsEmpty());
        QCOMPARE(Ctl<TCollectionPage>(f, "CollectionPage")->CheckNum(), 3);
        TCurrentCollection stored = s.StoredDemo();
        QCOMPARE(stored.updateCheckNum, 3);
        QCOMPARE(StoredCount(stored), 4);
        // The unknown note member survives the merge.
        QVERIFY(stored.manifest.contains("\"note\":\"saved elsewhere\""));
        QVERIFY(stored.manifest.contains(url));

        // A removal elsewhere, then one here: both apply, without a message.
        other.collectionGet("demo", "demo", {});
        // The other client reads the current document and stores it at number 4 without the
        // Elsewhere entry.
        QTRY_VERIFY_WITH_TIMEOUT(!other.IsBusy(), 15000);
        json::object next = jsonutil::ParseObject(other.CurrentCollection().manifest);
        json::array kept;
        for (const json::value& e : jsonutil::ReadArray(next, "manifests"))
            if (jsonutil::ReadText(e.as_object(), "@id") != "http://example.org/elsewhere.json")
                kept.push_back(e);
        next["manifests"] = kept;
        QCOMPARE(collectionexchange::Set(other, "demo", "demo", 4, "updateCheck",
                                         QString::fromStdString(jsonutil::WriteCompact(next))),
                 QString());
        QCOMPARE(other.ErrorCode(), 0);
        // Removing row 0 here is again refused for its number, then merged with the removal
        // elsewhere and saved at 5; both removals hold with no message.
        Ctl<QListWidget>(f, "ListViewCollection")->setCurrentRow(0);
        s.prompt.QueueAnswer(true);
        s.RemoveAction()->trigger();
        WaitIdle(*s.form);
        QCOMPARE(s.prompt.Messages(), QStringList{});
        QCOMPARE(s.Labels(), (QStringList{"Sample map", "Test <b>book</b>"}));
        stored = s.StoredDemo();
        QCOMPARE(stored.updateCheckNum, 5);
        QCOMPARE(StoredCount(stored), 2);
    }

    void signInReplyDuringTheAddKeepsTheAddition()
    {
        // The add starts right after the sign-in, while the collection is on
        // its way; its probe is held until the collection's reply is in.
        TSession s;
        TMainForm& f = *s.form;
        const QString url = s.ServeBook("/other.json");
        s.Open(url);
        // From here the probe waits in 10 ms steps, at most 10 s, until release turns true;
        // release is set when the client emits exchangeEnded.
        auto release = std::make_shared<std::atomic<bool>>(false);
        s.fx.server.Handle("/probe", [release](const httplib::Request&, httplib::Response& res) {
            for (int i = 0; i < 1000 && !*release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.set_content("ok", "text/plain");
        });
        bool added = false;
        // Runs once, on signedIn, while the collection is still being fetched; the add triggered
        // here cannot pass the held probe before the fetch has ended.
        connect(Ctl<TSignInPage>(f, "SignInPage"), &TSignInPage::signedIn, this, [&] {
            QVERIFY(Ctl<TDlbRestClient>(f, "DlbRestClient")->IsBusy()); // the collection is still on its way
            connect(Ctl<TDlbRestClient>(f, "DlbRestClient"), &TDlbRestClient::exchangeEnded, this, [release] { *release = true; });
            Ctl<QAction>(f, "ActionAddUrlToCollection")->trigger();
            added = true;
        }, Qt::SingleShotConnection);
        QVERIFY(s.PressLogin("demo", "demo"));
        QTRY_VERIFY_WITH_TIMEOUT(added && !Ctl<TDlbRestClient>(f, "DlbRestClient")->IsBusy() && !f.CollectionSync().Saving(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(s.Labels(), (QStringList{"Sample book", "Sample map", "Test <b>book</b>"}), 5000);
        QVERIFY2(s.prompt.Log().isEmpty(), qPrintable(s.prompt.Log().join('|')));
        QVERIFY(!Ctl<TCollectionPage>(f, "CollectionPage")->Changed());
        const TCurrentCollection stored = s.StoredDemo();
        QCOMPARE(StoredCount(stored), 3);
        QVERIFY(stored.manifest.contains(url));
        // The window's check number equals the stored one after the add's save.
        QCOMPARE(Ctl<TCollectionPage>(f, "CollectionPage")->CheckNum(), stored.updateCheckNum);
    }

    void lateSignInReplyNeverUndoesASave()
    {
        // The sign-in's collection comes late, after a save of this session
        // has stored a newer state: the list keeps what was saved.
        TSession s(false);
        TMainForm& f = *s.form;
        // The handler plays the service with its own state: number 5, one Old entry, a count of
        // collectionGet requests, and whether a save has been stored.
        struct TService {
            std::mutex lock;
            int number = 5;
            std::string manifests = "{\"@id\":\"http://example.org/old.json\",\"label\":\"Old\",\"license\":\"\",\"description\":\"\"}";
            int gets = 0;
            std::atomic<bool> saved{false};
        };
        auto service = std::make_shared<TService>();
        s.fx.server.Handle("/api", [service](const httplib::Request& req, httplib::Response& res) {
            const std::string request = req.get_param_value("request");
            int code = 0;
            std::string result = "[]";
            if (request == "userAuthenticate") {
                result = kSignedInResult;
            } else if (request == "collectionGet") {
                // The snapshot is taken under the lock, and the lock is released before the wait,
                // so a collectionSet can take it and store meanwhile.
                std::unique_lock<std::mutex> guard(service->lock);
                // Only the first collectionGet, the sign-in's, waits up to 10 s for a stored save,
                // and its reply still carries the snapshot at number 5.
                const bool first = service->gets++ == 0;
                const std::string held = CollectionResult(service->number, "{\"manifests\":[" + service->manifests + "]}");
                guard.unlock();
                // The sign-in's fetch answers what was stored when it came, once a save has gone through.
                for (int i = 0; first && i < 1000 && !service->saved; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                result = held;
            } else if (request == "collectionSet") {
                std::lock_guard<std::mutex> guard(service->lock);
                // A save is taken only with the stored number plus one; any other number gets code
                // 4 and the current state.
                if (std::stoi(req.get_param_value("updateCheckNum")) != service->number + 1) {
                    code = 4;
                } else {
                    ++service->number;
                    const json::object sent = jsonutil::ParseObject(std::string_view(req.get_param_value("manifest")));
                    std::string entries;
                    for (const json::value& e : jsonutil::ReadArray(sent, "manifests"))
                        entries += (entries.empty() ? "" : ",") + json::serialize(e);
                    // The stored entries become exactly what was sent, each entry serialized and
                    // joined with commas.
                    service->manifests = entries;
                    service->saved = true;
                }
                result = CollectionResult(service->number, "{\"manifests\":[" + service->manifests + "]}");
            }
            res.set_content(ServiceReply(code, result), "application/json");
        });
        const QString url = s.ServeBook("/other.json");
        s.Open(url);
        bool added = false;
        connect(Ctl<TSignInPage>(f, "SignInPage"), &TSignInPage::signedIn, this, [&] {
            Ctl<QAction>(f, "ActionAddUrlToCollection")->trigger();
            added = true;
        }, Qt::SingleShotConnection);
        QVERIFY(s.PressLogin("tester", "secret"));
        // Also waits for a second collectionGet, so the late first reply has been taken before the
        // list is read.
        QTRY_VERIFY_WITH_TIMEOUT(added && service->gets >= 2 && !Ctl<TDlbRestClient>(f, "DlbRestClient")->IsBusy() && !f.CollectionSync().Saving(), 15000);
        QVERIFY2(s.prompt.Log().isEmpty(), qPrintable(s.prompt.Log().join('|')));
        // The late reply at number 5 did not replace the saved state: the list keeps Old and the
        // addition, and the number is 6.
        QCOMPARE(s.Labels(), (QStringList{"Old", "Test <b>book</b>"}));
        QCOMPARE(Ctl<TCollectionPage>(f, "CollectionPage")->CheckNum(), 6);
        QVERIFY(!Ctl<TCollectionPage>(f, "CollectionPage")->Changed());
    }

    void saveRunsUnderTheOverlay()
    {
        // The save keeps the window painting under the overlay; its Cancel
        // ends it with the change kept. Closing then saves first, and the
        // window goes once the save went through.
        TSession s;
        TMainForm& f = *s.form;
        const QString url = s.ServeBook("/other.json");
        s.Open(url);
        QVERIFY(s.SignIn("demo", "demo"));
        // From here the probe is held, so the save started by the add stays in progress and the
        // overlay stays up.
        auto release = std::make_shared<std::atomic<bool>>(false);
        s.fx.server.Handle("/probe", [release](const httplib::Request&, httplib::Response& res) {
            for (int i = 0; i < 1000 && !*release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.set_content("ok", "text/plain");
        });
        Ctl<QAction>(f, "ActionAddUrlToCollection")->trigger();
        QVERIFY(f.CollectionSync().Saving());
        QVERIFY(Ctl<QWidget>(f, "LayoutAniIndicator")->isVisible());
        QCOMPARE(Ctl<QLabel>(f, "LoaderLabel")->text(), QString("Saving ..."));
        // Either the action or the whole layout is disabled while saving; either one passes.
        QVERIFY(!Ctl<QAction>(f, "ActionAddUrlToCollection")->isEnabled() || !Ctl<QWidget>(f, "LayoutDefault")->isEnabled());
        // Cancel ends the save at once: the overlay goes, the status bar tells the change is kept,
        // the journal holds one operation and the service still has two entries.
        QTest::mouseClick(Ctl<QPushButton>(f, "ButtonLoaderCancel"), Qt::LeftButton);
        QVERIFY(!f.CollectionSync().Saving());
        QVERIFY(!Ctl<QWidget>(f, "LayoutAniIndicator")->isVisible());
        QCOMPARE(Ctl<QLabel>(f, "Label_statusBar")->text(), QString("Not saved yet; the change is kept and will be saved later."));
        QVERIFY(Ctl<TCollectionPage>(f, "CollectionPage")->Changed());
        QCOMPARE(Ctl<TCollectionPage>(f, "CollectionPage")->Journal().Operations().size(), 1);
        QCOMPARE(StoredCount(s.StoredDemo()), 2);

        *release = true;
        // The probe was just released, so the save that the close asks for can go through; the spy
        // counts saveEnded.
        QSignalSpy saved(&f.CollectionSync(), &TCollectionSync::saveEnded);
        s.prompt.Clear();
        s.prompt.QueueAnswer(true); // shut down
        s.prompt.QueueChoice(0); // save the collection
        bool upWhenSaved = false; // the window waits for the save
        // Records whether the window was still shown when the save ended, which shows the close
        // waited for it.
        connect(&f.CollectionSync(), &TCollectionSync::saveEnded, this, [&] { upWhenSaved = f.isVisible(); });
        QVERIFY(!f.close()); // not yet: the questions, then the save
        // What the window went through, should it still be up.
        const auto seen = [&] {
            return QStringLiteral("prompts: %1; saving %2, changed %3, saves ended %4")
                .arg(s.prompt.Log().join(QStringLiteral(" | ")))
                .arg(f.CollectionSync().Saving())
                .arg(Ctl<TCollectionPage>(f, "CollectionPage")->Changed())
                .arg(saved.size());
        };
        // Up to 30 s for the window to hide; on failure seen() tells the prompts asked and the
        // state of the save.
        QTRY_VERIFY2_WITH_TIMEOUT(!f.isVisible(), qPrintable(seen()), 30000);
        QCOMPARE(saved.size(), 1);
        QVERIFY(upWhenSaved);
        QCOMPARE(s.prompt.Questions(), (QStringList{"Shut Folianne down?", "Collection is changed. Do you want save it?"}));
        const TCurrentCollection stored = s.StoredDemo();
        QCOMPARE(StoredCount(stored), 3);
        QVERIFY(stored.manifest.contains(url));
    }

    void journalSurvivesARestart()
    {
        // Added while the network is down: the change waits in the user's
        // journal, also when the reader ends, and is saved at the next sign-in.
        const QString password = "s3cret-pw";
        // The account is added before start with an empty collection, so a stored count of 0
        // before the restart shows nothing was saved while offline.
        TSession s(true, {{"ann", password, "Ann Reader"}});
        const QString url = s.ServeBook("/other.json");
        s.Open(url);
        QVERIFY(s.SignIn("ann", password));
        Environment().ProbeOverride = TAppFixture::DeadProbe();
        s.AddOpenDocument();
        QVERIFY(Ctl<TCollectionPage>(s.form, "CollectionPage")->Changed());
        const QString file = Ctl<TCollectionPage>(s.form, "CollectionPage")->Collection().JournalFile();
        // The journal's path is derived from the journals folder in the application data, the API
        // address and the user name.
        QCOMPARE(file, TCollectionJournal::FileFor(QDir(Environment().ApplicationDataDir()).filePath("journals"), s.standin.ApiUrl(), "ann"));
        QFile journal(file);
        QVERIFY(journal.open(QIODevice::ReadOnly));
        const QByteArray written = journal.readAll();
        QVERIFY(written.contains(url.toUtf8()));
        // The journal holds the added address but not the password.
        QVERIFY(!written.contains(password.toUtf8()));
        journal.close();
        // The probe override is cleared only once the window is gone, so the new window starts
        // with the network up.
        s.form.reset();
        Environment().ProbeOverride.clear();
        QCOMPARE(StoredCount(Stored(s.standin.ApiUrl(), "ann", password)), 0);

        // A new window on the same prompt and configuration, as when the reader starts again.
        s.form = std::make_unique<TMainForm>(&s.prompt);
        s.form->CreateCompanions();
        s.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(s.form.get()));
        QVERIFY(WaitStartup(*s.form));
        QVERIFY(s.SignIn("ann", password));
        QTRY_VERIFY_WITH_TIMEOUT(!Ctl<TCollectionPage>(s.form, "CollectionPage")->Changed() && !Ctl<TDlbRestClient>(s.form, "DlbRestClient")->IsBusy(), 15000);
        QCOMPARE(s.Labels(), QStringList{"Test <b>book</b>"});
        const TCurrentCollection stored = Stored(s.standin.ApiUrl(), "ann", password);
        QCOMPARE(stored.updateCheckNum, 1);
        QVERIFY(stored.manifest.contains(url));
        // Once the kept change is stored, its journal file is deleted.
        QVERIFY(!QFile::exists(file));
        QVERIFY2(s.prompt.Log().isEmpty(), qPrintable(s.prompt.Log().join('|')));
    }

    // First row: every set refused at number 5, four sets in all, the first try and three merges.
    // Second row: the largest int, so there is no next number and no set goes out.
    void savesTheServiceKeepsRefusing_data()
    {
        QTest::addColumn<int>("heldNumber");
        QTest::addColumn<int>("sets");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused for its number, again and again") << 5 << 4
            << "The collection was changed elsewhere while it was being saved, 4 times in a row. Your changes are kept "
               "and will be saved with the next change or sign-in.";
        QTest::newRow("the highest number") << 2147483647 << 0
            << "An Error occured: unable to save collection. Its update check number has reached the highest value "
               "there is (2147483647). Your changes are kept.";
    }
    void savesTheServiceKeepsRefusing()
    {
        // A service that refuses every save for its check number: after three
        // merges the change is kept and the user told; sign-out then keeps the
        // user signed in. At the highest number nothing is sent at all.
        QFETCH(int, heldNumber);
        QFETCH(int, sets);
        QFETCH(QString, message);
        TSession s(false);
        TMainForm& f = *s.form;
        auto setCount = std::make_shared<std::atomic<int>>(0);
        // An empty document at heldNumber: fetches and every refused set answer the same, so each
        // merge retries with the same number.
        const std::string collection = CollectionResult(heldNumber, "");
        s.fx.server.Handle("/api", [setCount, collection](const httplib::Request& req, httplib::Response& res) {
            const std::string request = req.get_param_value("request");
            int code = 0;
            std::string result = "[]";
            if (request == "userAuthenticate") {
                result = kSignedInResult;
            } else if (request == "collectionGet") {
                result = collection;
            } else if (request == "collectionSet") {
                ++*setCount;
                code = 4;
                result = collection;
            }
            res.set_content(ServiceReply(code, result), "application/json");
        });
        s.Open(s.ServeBook("/other.json"));
        QVERIFY(s.SignIn("tester", "secret"));
        QCOMPARE(Ctl<TCollectionPage>(f, "CollectionPage")->CheckNum(), heldNumber);
        s.AddOpenDocument();
        // The refusal message is followed by what the journal keeps; the list shows only the
        // addition because the fetched document was empty.
        QCOMPARE(s.prompt.Messages(), QStringList{message + kKeptBook});
        QCOMPARE(int(*setCount), sets);
        QCOMPARE(s.Labels(), QStringList{"Test <b>book</b>"});
        QVERIFY(Ctl<TCollectionPage>(f, "CollectionPage")->Changed());
        QCOMPARE(Ctl<TCollectionPage>(f, "CollectionPage")->Journal().Operations().size(), 1);

        // Choosing Save at sign-out runs the same refused save: the message repeats and the user
        // stays signed in with the change.
        s.prompt.Clear();
        s.prompt.QueueChoice(0); // save
        Ctl<QToolButton>(f, "SpeedButtonLogout")->click();
        WaitIdle(*s.form);
        QCOMPARE(s.prompt.Messages(), QStringList{message + kKeptBook});
        QVERIFY(f.IsUserLoged());
        QVERIFY(Ctl<TCollectionPage>(f, "CollectionPage")->Changed());
    }

    // storedCount is the number of entries expected at the service; a negative value marks the
    // offline row and is made positive in the test.
    void signOutWithChangedCollection_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<bool>("serviceUp");
        QTest::addColumn<int>("storedCount");
        QTest::newRow("save") << true << true << 3;
        QTest::newRow("do not save") << false << true << 2;
        QTest::newRow("save fails: still signed in") << true << false << 2;
        QTest::newRow("offline: still signed in") << true << false << -2;
    }
    void signOutWithChangedCollection()
    {
        QFETCH(bool, save);
        QFETCH(bool, serviceUp);
        QFETCH(int, storedCount);
        const bool offline = storedCount < 0; // the network is down at the sign-out's save
        storedCount = qAbs(storedCount);
        TSession s;
        TMainForm& f = *s.form;
        const QString url = s.ServeBook("/other.json");
        s.Open(url);
        QVERIFY(s.SignIn("demo", "demo"));
        // The add's own save fails at transport, leaving the change unsaved before the sign-out
        // asks about it.
        Ctl<TDlbRestClient>(f, "DlbRestClient")->SetBaseURL(kNoService);
        s.AddOpenDocument();
        QVERIFY(Ctl<TCollectionPage>(s.form, "CollectionPage")->Changed());
        // For the sign-out's save the base URL is set back except in the save-fails row; offline
        // sets it back but the probe reports the network down.
        if (serviceUp || offline)
            Ctl<TDlbRestClient>(f, "DlbRestClient")->SetBaseURL(s.standin.ApiUrl());
        if (offline)
            Environment().ProbeOverride = TAppFixture::DeadProbe();
        s.prompt.Clear();
        // Not saving is Discard, confirmed.
        s.prompt.QueueChoice(save ? 0 : 2);
        // Choice 0 is Save and 2 is Discard, which asks once more and is confirmed here with true.
        if (!save)
            s.prompt.QueueAnswer(true);
        QSignalSpy ended(&f.CollectionSync(), &TCollectionSync::saveEnded);
        Ctl<QToolButton>(f, "SpeedButtonLogout")->click();
        QVERIFY(WaitIdle(*s.form));
        QCOMPARE(s.prompt.Questions(),
                 save ? QStringList{"Collection is changed. Do you want save it?"}
                      : (QStringList{"Collection is changed. Do you want save it?",
                                     "Discard your unsaved changes to the collection? They cannot be recovered."}));
        const TCurrentCollection stored = s.StoredDemo();
        // On a mismatch the message tells what was stored, the prompts asked and the last
        // saveEnded outcome and message, or -1 when no save ended.
        QVERIFY2(StoredCount(stored) == storedCount,
                 qPrintable(QStringLiteral("stored %1, expected %2; prompts: %3; saves ended %4, the last %5 (%6)")
                                .arg(StoredCount(stored))
                                .arg(storedCount)
                                .arg(s.prompt.Log().join(QStringLiteral(" | ")))
                                .arg(ended.size())
                                .arg(ended.isEmpty() ? -1 : int(ended.last().at(0).value<TCollectionSync::TResult>().outcome))
                                .arg(ended.isEmpty() ? QString() : ended.last().at(0).value<TCollectionSync::TResult>().message)));
        // Offline the kept notice stands alone and loses kKeptBook's leading newline; at transport
        // the error text comes before it. Either way the user stays signed in with three entries.
        if (!serviceUp) {
            // Offline the save says nothing of its own: the sign-out tells what is kept.
            QCOMPARE(s.prompt.Messages(),
                     QStringList{(offline ? QString() : QString("DLB API server error due call function: collectionSet!"))
                                 + kKeptBook.mid(offline ? 1 : 0)});
            QVERIFY(f.IsUserLoged());
            QVERIFY(Ctl<TCollectionPage>(s.form, "CollectionPage")->Changed());
            QCOMPARE(Ctl<QListWidget>(f, "ListViewCollection")->count(), 3);
            QCOMPARE(s.UserEdit()->text(), QString("demo"));
            // Asked again at the next sign-out, the save goes through.
            Environment().ProbeOverride.clear();
            // With the probe cleared and the base URL back, the next sign-out's Save stores the
            // third entry and signs out.
            Ctl<TDlbRestClient>(f, "DlbRestClient")->SetBaseURL(s.standin.ApiUrl());
            s.prompt.QueueChoice(0);
            Ctl<QToolButton>(f, "SpeedButtonLogout")->click();
            WaitIdle(*s.form);
            QVERIFY(!f.IsUserLoged());
            QCOMPARE(StoredCount(s.StoredDemo()), 3);
            return;
        }
        // A completed sign-out clears the user, the collection, both credential fields and the
        // check number, and puts the sign-in box back in the menu.
        QVERIFY(s.prompt.Messages().isEmpty());
        QVERIFY(!f.IsUserLoged());
        QVERIFY(!Ctl<TCollectionPage>(s.form, "CollectionPage")->Changed());
        QCOMPARE(Ctl<QListWidget>(f, "ListViewCollection")->count(), 0);
        QVERIFY(s.UserEdit()->text().isEmpty() && s.PasswordEdit()->text().isEmpty());
        QCOMPARE(s.PasswordEdit()->echoMode(), QLineEdit::Password);
        QCOMPARE(Ctl<QLabel>(f, "LabelUserName")->property("fullName").toString(), QString("anonymous"));
        QVERIFY(Ctl<TDlbRestClient>(f, "DlbRestClient")->UserInfo().userName.isEmpty());
        QVERIFY(Ctl<TDlbRestClient>(f, "DlbRestClient")->CurrentCollection().manifest.isEmpty());
        QCOMPARE(Ctl<TCollectionPage>(f, "CollectionPage")->CheckNum(), 0);
        QVERIFY(Ctl<TCollectionPage>(s.form, "CollectionPage")->Json()->empty());
        QCOMPARE(Ctl<QWidget>(f, "LocCtrlLayout")->parentWidget(), Ctl<QWidget>(f, "MultiLogLayout"));
        QVERIFY(Ctl<QToolButton>(f, "SpeedButtonLogout")->isHidden());
        QVERIFY(Ctl<QToolButton>(f, "SpeedButtonNews")->isEnabled());
        // The open document stays in view.
        QVERIFY(f.IsDocumentOpen());
        // The open document stays in view; the collection controls hide, and the browser button is
        // back and checked.
        QCOMPARE(Ctl<QTabWidget>(f, "TabControlDefault")->currentWidget(), Ctl<QWidget>(f, "TabItemDocument"));
        QVERIFY(!Ctl<QToolButton>(f, "SpeedButtonBrowser")->isHidden() && Ctl<QToolButton>(f, "SpeedButtonBrowser")->isChecked());
        QVERIFY(Ctl<QToolButton>(f, "SpeedButtonColection")->isHidden());
        QVERIFY(Ctl<QTabWidget>(f, "TabControlCollection")->isHidden());
        QVERIFY(Ctl<QToolButton>(f, "SpeedButtonAddDocToCollection")->isHidden());
        ShowSideMenu(f);
        QCOMPARE(Ctl<QLabel>(f, "LabelUserName")->text(), QString("anonymous"));
        QVERIFY(Ctl<QWidget>(f, "LocCtrlLayout")->isVisible());
        // The menu leaves room for the whole sign-in box.
        QVERIFY(Ctl<QWidget>(f, "MultiLogLayout")->height() >= Ctl<QWidget>(f, "LocCtrlLayout")->sizeHint().height());
    }

    // No choices means no queued choice, so the default Keep for later is taken; -1 is the close
    // box; confirm answers Discard's second question. proceeds tells whether the sign-out or close
    // goes on, kept whether the journal still holds the addition.
    void collectionQuestion_data()
    {
        QTest::addColumn<QString>("where");      // "sign-out" or "close"
        QTest::addColumn<QList<int>>("choices"); // none: Enter, the default button
        QTest::addColumn<QList<bool>>("confirm"); // Discard's second question
        QTest::addColumn<bool>("proceeds");
        QTest::addColumn<bool>("kept"); // the change is in the journal, and the next sign-in saves it
        QTest::newRow("sign-out, Enter keeps for later") << "sign-out" << QList<int>{} << QList<bool>{} << true << true;
        QTest::newRow("close, Enter keeps for later") << "close" << QList<int>{} << QList<bool>{} << true << true;
        QTest::newRow("sign-out, Discard, OK") << "sign-out" << QList<int>{2} << QList<bool>{true} << true << false;
        QTest::newRow("sign-out, Discard, Cancel") << "sign-out" << QList<int>{2} << QList<bool>{false} << false << true;
        QTest::newRow("close, Discard, Cancel") << "close" << QList<int>{2} << QList<bool>{false} << false << true;
        QTest::newRow("sign-out, close box") << "sign-out" << QList<int>{-1} << QList<bool>{} << false << true;
        QTest::newRow("close, close box") << "close" << QList<int>{-1} << QList<bool>{} << false << true;
    }
    void collectionQuestion()
    {
        // An addition the service did not take (it was down) waits in the
        // journal; the question at sign-out or close decides what becomes of it.
        QFETCH(QString, where);
        QFETCH(QList<int>, choices);
        QFETCH(QList<bool>, confirm);
        QFETCH(bool, proceeds);
        QFETCH(bool, kept);
        const QString password = "s3cret-pw";
        TSession s(true, {{"ann", password, "Ann Reader"}});
        const QString url = s.ServeBook("/other.json");
        s.Open(url);
        QVERIFY(s.SignIn("ann", password));
        // The base URL stays on the failing address, so the add's save fails and the change waits
        // in the journal file.
        Ctl<TDlbRestClient>(s.form, "DlbRestClient")->SetBaseURL(kNoService);
        s.AddOpenDocument();
        QCOMPARE(s.prompt.Messages(),
                 QStringList{"DLB API server error due call function: collectionSet!\nYour 1 unsaved change (added: "
                             "Test <b>book</b>) is kept and will be saved at your next sign-in."});
        QVERIFY(Ctl<TCollectionPage>(s.form, "CollectionPage")->Changed());
        const QString file = Ctl<TCollectionPage>(s.form, "CollectionPage")->Collection().JournalFile();
        QVERIFY(!file.isEmpty());
        QVERIFY(QFile::exists(file));

        // Answers are queued in the order they are asked: the shut-down question first when
        // closing, then the choice, then Discard's confirmation.
        s.prompt.Clear();
        if (where == "close")
            s.prompt.QueueAnswer(true); // shut down
        for (int c : choices)
            s.prompt.QueueChoice(c);
        for (bool c : confirm)
            s.prompt.QueueAnswer(c);
        if (where == "close")
            QVERIFY(!s.form->close());
        else
            Ctl<QToolButton>(s.form, "SpeedButtonLogout")->click();
        QVERIFY(WaitIdle(*s.form));
        QTRY_VERIFY(s.prompt.Idle());
        QStringList asked{"Collection is changed. Do you want save it? [Save|*Keep for later|Discard]"};
        QCOMPARE(s.prompt.Choices(), asked);
        // Traced: close with Discard and Cancel expects 1 + 1 + 1 = 3 questions; sign-out with
        // Enter expects 1.
        QCOMPARE(s.prompt.Questions().size(), 1 + confirm.size() + (where == "close" ? 1 : 0));
        QVERIFY(s.prompt.Messages().isEmpty());
        if (where == "close")
            QCOMPARE(s.form->isVisible(), !proceeds);
        else
            QCOMPARE(s.form->IsUserLoged(), !proceeds);
        // Nothing was sent, whatever the answer.
        QCOMPARE(StoredCount(Stored(s.standin.ApiUrl(), "ann", password)), 0);
        // Even without a save nothing was sent: the account's stored document still has no
        // entries.
        if (!proceeds) {
            QVERIFY(Ctl<TCollectionPage>(s.form, "CollectionPage")->Changed());
            QCOMPARE(Ctl<QListWidget>(s.form, "ListViewCollection")->count(), 1);
        }
        QFile journal(file);
        // Only Discard confirmed with OK takes the addition out of the journal; every other row
        // keeps it.
        QCOMPARE(journal.open(QIODevice::ReadOnly) && journal.readAll().contains(url.toUtf8()), kept);
        if (!proceeds)
            return;

        // The next sign-in (in a new window after a close) saves what was kept.
        if (where == "close") {
            // After a close the old window is destroyed and a new one made, as at a new start;
            // after a sign-out the same window signs in again.
            s.form.reset();
            s.form = std::make_unique<TMainForm>(&s.prompt);
            s.form->CreateCompanions();
            s.form->show();
            QVERIFY(QTest::qWaitForWindowExposed(s.form.get()));
            QVERIFY(WaitStartup(*s.form));
        } else {
            ShowSideMenu(*s.form);
        }
        QVERIFY(s.SignIn("ann", password));
        QTRY_VERIFY_WITH_TIMEOUT(!Ctl<TDlbRestClient>(s.form, "DlbRestClient")->IsBusy()
                                     && !s.form->CollectionSync().Saving(), 15000);
        const TCurrentCollection stored = Stored(s.standin.ApiUrl(), "ann", password);
        // kept decides both outcomes: the stored document holds the address and the list shows the
        // addition, or neither does.
        QCOMPARE(stored.manifest.contains(url), kept);
        QCOMPARE(s.Labels(), kept ? QStringList{"Test <b>book</b>"} : QStringList{});
    }

    void stalledSignInCancelled()
    {
        // A sign-in the service holds shows the overlay; its Cancel ends the
        // attempt, and the reply that comes later signs nobody in.
        TSession s(false);
        TMainForm& f = *s.form;
        // The handler holds only userAuthenticate, up to 10 s; answered counts the replies
        // actually sent.
        auto release = std::make_shared<std::atomic<bool>>(false);
        auto answered = std::make_shared<std::atomic<int>>(0);
        s.fx.server.Handle("/api", [release, answered](const httplib::Request& req, httplib::Response& res) {
            if (req.get_param_value("request") == "userAuthenticate")
                for (int i = 0; i < 1000 && !*release; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.set_content(ServiceReply(0, req.get_param_value("request") == "userAuthenticate" ? kSignedInResult
                                                                                                   : CollectionResult(1, "")),
                            "application/json");
            ++*answered;
        });
        QVERIFY(s.PressLogin("tester", "secret"));
        QTRY_VERIFY(Ctl<QWidget>(f, "LayoutAniIndicator")->isVisible());
        QCOMPARE(Ctl<QLabel>(f, "LoaderLabel")->text(), QString("Signing in ..."));
        // Cancel hides the overlay at once and clears the pending sign-in while the request is
        // still held.
        QTest::mouseClick(Ctl<QPushButton>(f, "ButtonLoaderCancel"), Qt::LeftButton);
        QVERIFY(!Ctl<QWidget>(f, "LayoutAniIndicator")->isVisible());
        QVERIFY(!Ctl<TSignInPage>(f, "SignInPage")->SignInPending());
        *release = true;
        // After release the held reply goes out; once its handling has run, still nobody is signed
        // in and nothing is shown.
        QTRY_COMPARE(int(*answered), 1);
        QVERIFY(EverythingPostedDelivered());
        QVERIFY(!f.IsUserLoged());
        // release stays true from here, so the next attempt's requests are answered at once.
        QVERIFY(s.prompt.Log().isEmpty());
        // The next attempt goes through.
        QVERIFY(s.SignIn("tester", "secret"));
        QVERIFY(!Ctl<QWidget>(f, "LayoutAniIndicator")->isVisible());
    }

    // For each operation, five replies that are not the service's envelope, all reported with one
    // message; a well-formed refusal envelope keeps its own message.
    void notTheServicesReply_data()
    {
        QTest::addColumn<QString>("operation"); // the one answered with body
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        const QString foreign = "The service answered something that is not its reply.";
        for (const char* operation : {"userAuthenticate", "collectionGet"}) {
            QTest::addRow("%s: HTML page", operation) << operation << 200 << QByteArray("<html><body>Log in</body></html>") << foreign;
            QTest::addRow("%s: empty body", operation) << operation << 200 << QByteArray() << foreign;
            QTest::addRow("%s: redirect to a page", operation) << operation << 302 << QByteArray("<html>moved</html>") << foreign;
            QTest::addRow("%s: no error object", operation) << operation << 200 << QByteArray("{\"result\":{}}") << foreign;
            QTest::addRow("%s: wrong types", operation) << operation << 200
                << QByteArray("{\"error\":{\"code\":\"0\"},\"result\":{\"userName\":1,\"updateCheckNum\":\"1\"}}") << foreign;
        }
        // A proper refusal is still one.
        QTest::newRow("userAuthenticate: refused") << "userAuthenticate" << 200
                                                   << QByteArray(ServiceReply(3, "null").c_str()) << "Invalid user ID or password.";
    }
    void notTheServicesReply()
    {
        QFETCH(QString, operation);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        TSession s(false);
        TMainForm& f = *s.form;
        const std::string answer = body.toStdString();
        const std::string answered = operation.toStdString();
        // Only the named operation gets the odd reply; the other requests get valid ones, the
        // collection at number 2 with no entries.
        s.fx.server.Handle("/api", [answer, answered, status](const httplib::Request& req, httplib::Response& res) {
            const std::string request = req.get_param_value("request");
            if (request == answered) {
                res.status = status;
                if (status == 302)
                    res.set_header("Location", "/login");
                // An empty body or one starting with < is served as HTML, any other as JSON.
                res.set_content(answer, answer.empty() || answer[0] == '<' ? "text/html" : "application/json");
                return;
            }
            res.set_content(ServiceReply(0, request == "userAuthenticate" ? kSignedInResult
                                                                           : CollectionResult(2, "{\"manifests\":[]}")),
                            "application/json");
        });
        s.Open(s.ServeBook("/other.json"));
        QVERIFY(s.PressLogin("tester", "secret"));
        QTRY_COMPARE_WITH_TIMEOUT(s.prompt.Messages(), QStringList{message}, 15000);
        QTRY_VERIFY(!Ctl<TDlbRestClient>(f, "DlbRestClient")->IsBusy());
        QVERIFY(!Ctl<QWidget>(f, "LayoutAniIndicator")->isVisible());
        // A bad userAuthenticate reply leaves the user signed out; a bad collectionGet reply comes
        // after the sign-in, so the user stays signed in.
        QCOMPARE(f.IsUserLoged(), operation == "collectionGet");
        if (operation != "collectionGet")
            return;
        // Signed in, but the list says that nothing was fetched, and nothing
        // can be added or removed until a fetch reads the collection.
        QCOMPARE(Ctl<QListWidget>(f, "ListViewCollection")->count(), 0);
        // The hint says the collection was not fetched, and add and remove stay disabled until a
        // fetch reads it.
        auto* hint = Ctl<QLabel>(f, "ListViewCollectionEmptyHint");
        QVERIFY2(hint->text().contains("not fetched"), qPrintable(hint->text()));
        QVERIFY(!Ctl<QAction>(f, "ActionAddUrlToCollection")->isEnabled());
        QVERIFY(!s.RemoveAction()->isEnabled());
        // The add, while disabled, changes nothing and marks nothing changed.
        s.AddOpenDocument();
        QCOMPARE(Ctl<QListWidget>(f, "ListViewCollection")->count(), 0);
        QVERIFY(!Ctl<TCollectionPage>(f, "CollectionPage")->Changed());
    }

    void unreadableEntriesShownAndRemovable()
    {
        // An entry the reader cannot read is shown as such, opens nothing,
        // and can be removed; the readable ones around it stay as they are.
        TSession s(false);
        TMainForm& f = *s.form;
        const QString book = s.ServeBook("/book.json");
        // The odd entry has an array id, a label keyed by language and a note of 300 characters,
        // so its JSON is longer than the tooltip keeps.
        const std::string odd = "{\"@id\":[7],\"label\":{\"cs\":[\"Kniha\"]},\"note\":\"" + std::string(300, 'x') + "\"}";
        const std::string document = "{\"manifests\":[{\"@id\":\"" + book.toStdString()
            + "\",\"label\":\"Book\",\"license\":\"\",\"description\":\"\"}," + odd + "]}";
        // Sets are recorded under a lock because the handler runs on the server's thread while the
        // test reads them.
        auto sets = std::make_shared<std::vector<std::string>>();
        auto lock = std::make_shared<std::mutex>();
        s.fx.server.Handle("/api", [document, sets, lock](const httplib::Request& req, httplib::Response& res) {
            const std::string request = req.get_param_value("request");
            std::string result = "[]";
            if (request == "userAuthenticate") {
                result = kSignedInResult;
            } else if (request == "collectionGet") {
                result = CollectionResult(1, document);
            } else if (request == "collectionSet") {
                std::lock_guard<std::mutex> guard(*lock);
                sets->push_back(req.get_param_value("manifest"));
                result = CollectionResult(2, req.get_param_value("manifest"));
            }
            res.set_content(ServiceReply(0, result), "application/json");
        });
        QVERIFY(s.SignIn("tester", "secret"));
        auto* list = Ctl<QListWidget>(f, "ListViewCollection");
        QCOMPARE(s.Labels(), (QStringList{"Book", "Unreadable entry"}));
        const QString tip = list->item(1)->toolTip();
        // The tooltip is the entry's JSON cut to 200 characters plus an ellipsis, 201 in all.
        QCOMPARE(tip.size(), 201);
        QVERIFY(tip.startsWith("{\"@id\":[7],"));
        QVERIFY(tip.endsWith(QChar(0x2026)));
        // Chosen, it opens nothing; its basic info says what it is.
        QSignalSpy chosen(Ctl<TCollectionPage>(f, "CollectionPage"), &TCollectionPage::entryChosen);
        // Enter on the unreadable row emits no entryChosen, so nothing opens, and its basic info
        // is the single line that names it.
        list->setCurrentRow(1);
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(chosen.size(), 0);
        QStringList lines;
        Ctl<TCollectionPage>(f, "CollectionPage")->FillLinesByDocBaseicInfo(lines);
        QCOMPARE(lines, QStringList{"Unreadable entry"});
        // Removed, the readable entry is saved as it was.
        QVERIFY(s.RemoveAction()->isEnabled());
        // The unreadable entry can still be removed; the remove is confirmed with the queued true.
        s.prompt.QueueAnswer(true);
        s.RemoveAction()->trigger();
        QVERIFY(WaitIdle(*s.form));
        QCOMPARE(s.Labels(), QStringList{"Book"});
        std::lock_guard<std::mutex> guard(*lock);
        // Exactly one set, holding the readable entry and not the removed one; the lock keeps the
        // handler from writing while it is read.
        QCOMPARE(int(sets->size()), 1);
        QVERIFY(QString::fromStdString(sets->back()).contains(book));
        QVERIFY(!QString::fromStdString(sets->back()).contains("Kniha"));
    }

    // The document's manifests is an object, not a list, so the collection gives a reason, the
    // hint shows it, and adding and removing stay disabled.
    void unreadableCollectionIsNeverSavedOver()
    {
        // A collection document the reader cannot read: the list says why and
        // nothing can be added or removed, so nothing is saved over it.
        TSession s(false);
        TMainForm& f = *s.form;
        auto sets = std::make_shared<std::atomic<int>>(0);
        s.fx.server.Handle("/api", [sets](const httplib::Request& req, httplib::Response& res) {
            const std::string request = req.get_param_value("request");
            std::string result = "[]";
            if (request == "userAuthenticate")
                result = kSignedInResult;
            else if (request == "collectionGet")
                result = CollectionResult(3, "{\"manifests\":{\"not\":\"a list\"}}");
            else if (request == "collectionSet")
                ++*sets;
            res.set_content(ServiceReply(0, result), "application/json");
        });
        s.Open(s.ServeBook("/other.json"));
        QVERIFY(s.SignIn("tester", "secret"));
        const QString why = Ctl<TCollectionPage>(f, "CollectionPage")->Collection().Unreadable();
        QVERIFY(!why.isEmpty());
        QCOMPARE(Ctl<QListWidget>(f, "ListViewCollection")->count(), 0);
        QVERIFY(Ctl<QLabel>(f, "ListViewCollectionEmptyHint")->text().contains(why));
        QVERIFY(!Ctl<QAction>(f, "ActionAddUrlToCollection")->isEnabled());
        QVERIFY(!Ctl<QToolButton>(f, "SpeedButtonAddDocToCollection")->isEnabled());
        QVERIFY(!s.RemoveAction()->isEnabled());
        s.AddOpenDocument();
        QVERIFY(WaitIdle(*s.form));
        // The add, asked for anyway, sent no collectionSet.
        QCOMPARE(int(*sets), 0);
    }

    void secondUserSeesOnlyTheirOwnCollection()
    {
        // A password with blanks and form delimiters arrives as typed.
        const QString password = " p&ss=w+rd ";
        TSession s(true, {{"ann", password, "Ann Reader"}});
        TMainForm& f = *s.form;
        // Signed out while the collection is still on its way: it is not shown.
        QVERIFY(s.PressLogin("demo", "demo"));
        QTRY_VERIFY_WITH_TIMEOUT(f.IsUserLoged(), 15000);
        QVERIFY(Ctl<TDlbRestClient>(f, "DlbRestClient")->IsBusy());
        Ctl<QToolButton>(f, "SpeedButtonLogout")->click();
        WaitIdle(*s.form);
        QVERIFY(!f.IsUserLoged());
        QTRY_VERIFY_WITH_TIMEOUT(!Ctl<TDlbRestClient>(f, "DlbRestClient")->IsBusy(), 15000);
        QCOMPARE(Ctl<QListWidget>(f, "ListViewCollection")->count(), 0);
        ShowSideMenu(f);

        // This account starts with no entries at number 0, and its first add stores number 1.
        QVERIFY(s.SignIn("ann", password));
        QCOMPARE(Ctl<QLabel>(f, "LabelUserName")->property("fullName").toString(), QString("Ann Reader"));
        QCOMPARE(Ctl<QListWidget>(f, "ListViewCollection")->count(), 0);
        QCOMPARE(Ctl<TCollectionPage>(f, "CollectionPage")->CheckNum(), 0);
        // Her first entry makes a document of its own, check number 1.
        const QString url = s.ServeBook("/ann.json");
        s.Open(url);
        s.AddOpenDocument();
        QVERIFY2(s.prompt.Log().isEmpty(), qPrintable(s.prompt.Log().join('|')));
        const TCurrentCollection ann = Stored(s.standin.ApiUrl(), "ann", password);
        QCOMPARE(ann.updateCheckNum, 1);
        // The save's id follows the entries.
        QVERIFY2(ann.manifest.startsWith("{\"manifests\":[{\"@id\":\"" + url
                                         + "\",\"label\":\"Test <b>book</b>\",\"license\":\"CC0\",\"description\":\"A test book\"}],"
                                           "\"folianneSaves\":[\"")
                     && ann.manifest.endsWith("\"]}"),
                 qPrintable(ann.manifest));
        // The demo account is untouched: still at 1 with two entries.
        const TCurrentCollection demo = s.StoredDemo();
        QCOMPARE(demo.updateCheckNum, 1);
        QCOMPARE(StoredCount(demo), 2);
    }

    void newsListedWithMarkers()
    {
        TSession s;
        TMainForm& f = *s.form;
        QListWidget* list = s.NewsList();
        QVERIFY(list);
        // Without a document the news tab is current at start; the titles are the service's posts
        // in order.
        QCOMPARE(Ctl<QTabWidget>(f, "TabControlDefault")->currentWidget(), Ctl<QWidget>(f, "TabItemDLBnews"));
        QStringList titles;
        for (int i = 0; i < list->count(); ++i)
            titles << TNewsItem::Value(list->item(i), TNewsItem::Title);
        QCOMPARE(titles, (QStringList{"Welcome to Dalibra", "A sample book to try", "Maps in the collection",
                                      "Letters from the archive"}));
        QCOMPARE(TNewsItem::Value(list->item(0), TNewsItem::Summary),
                 QString("This is the local stand-in of the Dalibra service. Sign in with the demo account "
                         "(demo / demo) to keep a personal collection."));
        QCOMPARE(TNewsItem::Value(list->item(0), TNewsItem::Date), QString("2024-05-20"));
        QCOMPARE(TNewsItem::Value(list->item(1), TNewsItem::Url), s.bookUrl);

        // Item height and its marker: one bitmap per height, shared.
        const double w = list->viewport()->width() - 10 - 10 - 24;
        QMap<int, qint64> markerOfHeight;
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem* item = list->item(i);
            const int title = GetTextHeight(TNewsItem::TitleText(list->font()), w, TNewsItem::Value(item, TNewsItem::Title));
            const int summary = GetTextHeight(TNewsItem::SummaryText(list->font()), w, TNewsItem::Value(item, TNewsItem::Summary));
            const int height = item->data(TNewsItem::ItemHeight).toInt();
            // Traced: an item's height is summary + 5 + title, and its summary starts at 10 +
            // title - 15.
            QCOMPARE(height, summary + 5 + title);
            QCOMPARE(item->data(TNewsItem::SummaryTop).toInt(), 10 + title - 15);
            const QPixmap marker = item->data(TNewsItem::Marker).value<QPixmap>();
            QCOMPARE(marker.size(), QSize(24, height));
            // The item's marker is the very pixmap the page caches for that height, with the same
            // cache key.
            QCOMPARE(marker.cacheKey(), Ctl<TNewsPage>(f, "NewsPage")->HeightMarkerBitmap(height, 24).cacheKey()); // the page's own
            if (markerOfHeight.contains(height))
                QCOMPARE(marker.cacheKey(), markerOfHeight.value(height));
            markerOfHeight.insert(height, marker.cacheKey());
        }
        QVERIFY(markerOfHeight.size() < list->count()); // some posts share a height
        // A marker is made once per height, whatever the width asked later.
        const QPixmap hundred = Ctl<TNewsPage>(f, "NewsPage")->HeightMarkerBitmap(100.7, 24);
        // 100.7 gives a marker 100 high, and 100.2 with width 40 returns the same pixmap: the
        // cache is keyed by the height cut to a whole number, and a later width is ignored.
        QCOMPARE(hundred.size(), QSize(24, 100));
        QCOMPARE(Ctl<TNewsPage>(f, "NewsPage")->HeightMarkerBitmap(100.2, 40).cacheKey(), hundred.cacheKey());
        const QImage image = hundred.toImage();
        // Gray in the middle column near the top, transparent at the left edge, and more than ten
        // inked pixels in rows 38 to 61, where the digits are drawn.
        QCOMPARE(image.pixelColor(12, 2), QColor(0xA9, 0xA9, 0xA9));
        QCOMPARE(image.pixelColor(0, 2).alpha(), 0);
        int inked = 0;
        for (int y = 38; y < 62; ++y)
            for (int x = 0; x < 24; ++x)
                inked += image.pixelColor(x, y).alpha() > 0 ? 1 : 0;
        QVERIFY(inked > 10); // the digits in the middle

        // Browsing, then a double click opens the post.
        auto* const up = s.Find<QToolButton>("SpeedButton7");
        auto* const down = s.Find<QToolButton>("SpeedButton1");
        QVERIFY(up && down);
        // With four posts, Up from the start lands on row 0, then wraps to row 3, and Down from
        // the last wraps back to row 0.
        up->click();
        QCOMPARE(list->currentRow(), 0);
        up->click();
        QCOMPARE(list->currentRow(), 3);
        down->click();
        QCOMPARE(list->currentRow(), 0);
        TUrlCatcher browser;
        const QPoint at = list->visualItemRect(list->item(1)).center();
        // The click selects row 1 and the double click opens its address; only that address is
        // caught and the selection stays on the row.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(browser.urls, QStringList{s.bookUrl});
        QCOMPARE(SelectedItem(list), list->item(1));
    }

    void serviceEndpoint()
    {
        TSession s(false);
        TMainForm& f = *s.form;
        QCOMPARE(Ctl<TDlbRestClient>(f, "DlbRestClient")->BaseURL(), s.fx.server.Url("/api"));
        // Without a configuration the built-in address applies.
        s.form->State().appConfig.reset();
        // With the configuration gone, the next aboutToSignIn sets the built-in address as the
        // client's base URL.
        emit Ctl<TSignInPage>(f, "SignInPage")->aboutToSignIn();
        QCOMPARE(Ctl<TDlbRestClient>(f, "DlbRestClient")->BaseURL(), QString("https://www.dalibra.cz/apis/iiif/index.php"));
    }

    void newsReplies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<bool>("newsEnabled");
        // Only an empty array keeps news enabled; a result that is not an array or a body that is
        // not JSON lists nothing and disables it; with an element that is not an object, First and
        // an untitled row are listed and news is disabled.
        QTest::newRow("no posts") << J("{'error':{'code':0,'msg':'OK'},'result':[]}") << QStringList{} << true;
        QTest::newRow("result not an array") << J("{'error':{'code':0,'msg':'OK'},'result':{'title':'x'}}") << QStringList{} << false;
        QTest::newRow("not JSON") << QByteArray("<html>busy</html>") << QStringList{} << false;
        QTest::newRow("element not an object")
            << J("{'error':{'code':0,'msg':'OK'},'result':[{'title':'First','summary':'<p>a <b>b</b></p>'},7,{'title':'Third'}]}")
            << QStringList{"First", ""} << false;
    }
    void newsReplies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, titles);
        QFETCH(bool, newsEnabled);
        TAppFixture probe; // replaced below; keeps the environment reset order simple
        Q_UNUSED(probe);
        TSession s(false);
        // Every /api request gets this same reply, including the news request the refresh sends.
        s.fx.server.Reply("/api", 200, reply);
        TMainForm& f = *s.form;
        QListWidget* const list = s.NewsList();
        auto* const refresh = s.Find<QToolButton>("SpeedButton6");
        QVERIFY(list && refresh);
        refresh->click(); // hidden, but wired
        QTRY_VERIFY(!Ctl<TDlbRestClient>(f, "DlbRestClient")->IsBusy());
        QStringList shown;
        for (int i = 0; i < list->count(); ++i)
            shown << TNewsItem::Value(list->item(i), TNewsItem::Title);
        QCOMPARE(shown, titles);
        // The summary's HTML is shown as plain text: the markup is dropped and "a b" remains.
        if (!titles.isEmpty())
            QCOMPARE(TNewsItem::Value(list->item(0), TNewsItem::Summary), QString("a b"));
        QCOMPARE(Ctl<QToolButton>(f, "SpeedButtonNews")->isEnabled(), newsEnabled);
        QVERIFY(s.prompt.Log().isEmpty());
    }

    void newsLinksOpenOnlyWebAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://news.example.org/post/1" << true;
        QTest::newRow("http") << "http://news.example.org/post/2" << true;
        // Only http and https addresses are handed on; the file address, the script address and
        // the program path are not.
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        QTest::newRow("program") << "C:\\Windows\\System32\\calc.exe" << false;
    }
    void newsLinksOpenOnlyWebAddresses()
    {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        TSession s(false);
        TMainForm& f = *s.form;
        json::object post;
        post["date"] = "2024-06-01";
        post["title"] = "A post";
        post["url"] = url.toStdString();
        json::object body;
        body["error"] = json::object{{"code", 0}, {"msg", "OK"}};
        body["result"] = json::array{post};
        s.fx.server.Reply("/api", 200, QByteArray::fromStdString(json::serialize(body)));
        QListWidget* const list = s.NewsList();
        QVERIFY(list);
        Ctl<TNewsPage>(f, "NewsPage")->SpeedButton6Click();
        QTRY_COMPARE(list->count(), 1);
        TUrlCatcher browser;
        list->setCurrentRow(0);
        Ctl<TNewsPage>(f, "NewsPage")->ListViewNewsDblClick();
        // A refused address reaches no handler, and the status bar starts with "Not opened".
        QCOMPARE(browser.urls, opened ? QStringList{url} : QStringList{});
        QCOMPARE(Ctl<QLabel>(f, "Label_statusBar")->text().startsWith("Not opened"), !opened);
    }
};

FOLIANNE_TEST(TestSession)
#include "tst_session.moc"
