// The busy overlay's Cancel: its button and Esc end the network operation in
// progress (validation, loading, opening from the collection, the full-size
// image) in its failure path, and nothing else gets through while the overlay
// is up. The start-up probe runs in a window already on the screen, bounded.
#include "TestWindow.h"
#include "ImageServer.h"
#include "app/CollectionList.h"
#include "app/FullImagePage.h"
#include "app/MainForm.h"
#include "support/ScriptedPrompt.h"
#include "support/TestMain.h"
#include "viewer/ImageViewerTarnix.h"
#include "viewer/LayoutGrid.h"

#include <httplib.h>

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// A route that answers its first `fast` requests at once and holds every
// later one until released (at the latest when it goes away).
class THeldRoute {
public:
    THeldRoute(TTestServer& server, const QString& path, const QByteArray& body, const QByteArray& type, int fast = 0)
    {
        auto state = FState;
        const std::string b = body.toStdString();
        const std::string t = type.toStdString();
        server.Handle(path, [state, b, t, fast](const httplib::Request&, httplib::Response& res) {
            if (state->arrivals.fetch_add(1) >= fast) {
                state->held.fetch_add(1);
                for (int i = 0; i < 3000 && !state->released.load(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            res.status = 200;
            res.set_content(b, t.c_str());
        });
    }
    ~THeldRoute() { Release(); }
    THeldRoute(const THeldRoute&) = delete;
    THeldRoute& operator=(const THeldRoute&) = delete;

    void Release() { FState->released.store(true); }
    // A request is held now.
    bool Holding() const { return FState->held.load() > 0 && !FState->released.load(); }

private:
    struct TState {
        std::atomic<int> arrivals{0};
        std::atomic<int> held{0};
        std::atomic<bool> released{false};
    };
    std::shared_ptr<TState> FState = std::make_shared<TState>();
};

// Counts the events of one type a control receives.
class TEventCounter : public QObject {
public:
    TEventCounter(QObject* target, QEvent::Type type, int* count)
        : FType(type)
        , FCount(count)
    {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == FType)
            ++*FCount;
        return false;
    }

private:
    QEvent::Type FType;
    int* FCount;
};

// Input as the window system delivers it, to the window at a control's place.
void ClickAt(TMainForm& form, QWidget* control)
{
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, Qt::NoModifier, control->mapTo(&form, control->rect().center()));
}

void KeyTo(TMainForm& form, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(form.windowHandle(), key, modifiers);
}

// Runs `act` once, from the event loop, as soon as `ready` holds while the
// overlay is up (the operation is then waiting for its held reply).
class TWhileOverlayUp {
public:
    TWhileOverlayUp(TMainForm& form, std::function<bool()> ready, std::function<void()> act)
    {
        QObject::connect(&FTimer, &QTimer::timeout, [this, &form, ready, act] {
            if (FDone || !ready() || !Ctl<QWidget>(form, "LayoutAniIndicator")->isVisible())
                return;
            FDone = true;
            FTimer.stop();
            act();
        });
        FTimer.start(10);
    }
    bool Done() const { return FDone; }

private:
    QTimer FTimer;
    bool FDone = false;
};


} // namespace

class TestCancel : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { Environment() = TEnvironment(); }

    void cancelEndsTheOperation_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("escape"); // Esc instead of the button
        QTest::newRow("validation: reachability") << "reachability" << false;
        QTest::newRow("validation: download") << "download" << true;
        QTest::newRow("validation over an open document") << "over open" << false;
        QTest::newRow("loading: reachability") << "reachable" << true;
        QTest::newRow("loading: manifest") << "manifest" << false;
        QTest::newRow("loading: information document") << "info" << false;
        QTest::newRow("loading: first picture") << "picture" << true;
        QTest::newRow("opening from the collection") << "collection" << false;
        QTest::newRow("full-size image") << "full size" << true;
    }
    void cancelEndsTheOperation()
    {
        QFETCH(QString, operation);
        QFETCH(bool, escape);
        TTestWindow w(false);
        TMainForm& f = *w.form;
        TTestServer& server = w.fx.server;

        // Requests to the manifest: validation's probe and download, then the
        // loading's probe and the fill's fetch.
        QByteArray manifest = w.images.Manifest(3);
        QString path = "/m.json";
        QString heldPath = path;
        int fast = 0;
        if (operation == "download" || operation == "over open")
            fast = 1;
        else if (operation == "reachable")
            fast = 2;
        else if (operation == "manifest" || operation == "collection")
            fast = 3;
        if (operation == "info") {
            // The first picture's service has an information document to fetch.
            manifest = TImageServer::WithInfoDocument(manifest);
            heldPath = "/iiif/page0"; // its information document is read at the service's address
        } else if (operation == "picture") {
            heldPath = w.images.SizedPath(0, ",600");
        } else if (operation == "full size") {
            heldPath = "/iiif/open0/full/full/0/default.jpg"; // the open document's first picture
        }
        QString previousUrl;
        if (operation == "over open" || operation == "full size") {
            previousUrl = w.Serve("/open.json", w.Manifest(2, "open"));
            w.Open(previousUrl);
            QVERIFY(f.IsDocumentOpen());
        }
        if (heldPath != path)
            w.Serve(path, manifest);
        THeldRoute held(server, heldPath, heldPath == path ? manifest : QByteArray("{}"), "application/json", fast);
        const QString url = server.Url(path);
        const QString shownImage = Ctl<TFullImagePage>(f, "FullImagePage")->CurrentImageUrl();
        w.prompt.Clear();

        bool overlayWithCancel = false;
        TWhileOverlayUp cancel(f, [&] { return held.Holding(); }, [&] {
            overlayWithCancel = Ctl<QPushButton>(f, "ButtonLoaderCancel")->isVisible();
            if (escape)
                KeyTo(f, Qt::Key_Escape);
            else
                ClickAt(f, Ctl<QPushButton>(f, "ButtonLoaderCancel"));
        });
        QElapsedTimer took;
        took.start();
        if (operation == "collection") {
            auto* item = new QListWidgetItem(Ctl<QListWidget>(f, "ListViewCollection"));
            item->setData(TCollectionItem::Id, url);
            item->setSelected(true);
            QTest::keyClick(Ctl<QListWidget>(f, "ListViewCollection"), Qt::Key_Return);
            WaitIdle(f);
        } else if (operation == "full size") {
            Ctl<QToolButton>(f, "SpeedButton3")->click();
            WaitIdle(f);
        } else {
            w.Open(url);
        }
        // Ended by the Cancel, long before the held reply would come.
        QVERIFY(cancel.Done());
        QVERIFY(overlayWithCancel);
        QVERIFY2(took.elapsed() < 10000, qPrintable(QString::number(took.elapsed())));

        QCOMPARE(Ctl<QLabel>(f, "Label_statusBar")->text(), QString("Cancelled."));
        QVERIFY2(w.prompt.Log().isEmpty(), qPrintable(w.prompt.Log().join('|'))); // no message box
        QVERIFY(!f.Offline());
        QVERIFY(Ctl<QLabel>(f, "GlyphConnection")->toolTip().isEmpty());
        QVERIFY(!Ctl<QWidget>(f, "LayoutAniIndicator")->isVisible());
        QVERIFY(Ctl<QWidget>(f, "LayoutDefault")->isEnabled());

        if (!previousUrl.isEmpty()) {
            // The document that was open stays, as it was.
            QVERIFY(f.IsDocumentOpen());
            QCOMPARE(f.Document()->currentDocumentUrl(), previousUrl);
            QCOMPARE(f.Document()->PictureCount(), 2);
            QCOMPARE(Ctl<TFullImagePage>(f, "FullImagePage")->CurrentImageUrl(), shownImage);
            QCOMPARE(Ctl<TImageViewerTarnix>(f, "FullImageNew")->Bitmap().height(), 600);
            QCOMPARE(Ctl<QListWidget>(f, "ListBoxDocHist")->count(), 1);
        } else {
            // Nothing of the cancelled document stays.
            QVERIFY(!f.IsDocumentOpen());
            QVERIFY(f.Document()->currentDocumentUrl().isEmpty());
            QCOMPARE(f.Document()->PictureCount(), 0);
            
            QCOMPARE(Ctl<TwwLayoutGrid>(f, "lgImages")->RecordCount(), 0);
            QCOMPARE(Ctl<QListWidget>(f, "ListBoxDocHist")->count(), 0);
            QCOMPARE(f.ThumbnailPassCount(), 0);
            QVERIFY(!f.Document()->HasManifest());
            QVERIFY(Ctl<QPlainTextEdit>(f, "MemoDocDetail")->toPlainText().isEmpty());
            QVERIFY(f.findChild<QPlainTextEdit*>("wwMemoEdit_JSONView")->toPlainText().isEmpty());
            QVERIFY(Ctl<TFullImagePage>(f, "FullImagePage")->CurrentImageUrl().isEmpty());
            QVERIFY(!Ctl<QTabWidget>(f, "TabControlDocDetail")->isTabVisible(Ctl<QTabWidget>(f, "TabControlDocDetail")->indexOf(Ctl<QWidget>(f, "GalleryTabItem"))));
        }

        // A good document opens as usual afterwards.
        const QString good = w.Serve("/good.json", w.Manifest(4, "good"));
        w.Open(good);
        QVERIFY2(w.prompt.Log().isEmpty(), qPrintable(w.prompt.Log().join('|')));
        QVERIFY(f.IsDocumentOpen());
        QCOMPARE(f.Document()->currentDocumentUrl(), good);
        QCOMPARE(f.Document()->PictureCount(), 4);
        QCOMPARE(Ctl<TImageViewerTarnix>(f, "FullImageNew")->Bitmap().height(), 600);
        QVERIFY(Ctl<QLabel>(f, "Label_statusBar")->text().isEmpty());
        QVERIFY(!f.Offline());
    }

    void overlayTakesNoOtherInput()
    {
        TTestWindow w(false, true);
        TMainForm& f = *w.form;
        w.prompt.SetDefaultAnswer(false); // "Shut Folianne down?" is answered Cancel
        f.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.windowHandle()));
        QAction* quit = f.findChild<QAction*>("ActionQuit");
        QVERIFY(quit);
        // The platform's Quit keys; the offscreen platform has none, a desktop has Ctrl+Q.
        if (quit->shortcut().isEmpty())
            quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        // Signed in with a document open, Ctrl+D adds the document to the collection.
        QVERIFY(w.SignIn());
        w.Open(w.Serve("/open.json", w.Manifest(2, "open")));
        QVERIFY(f.IsDocumentOpen());
        QVERIFY(Ctl<QAction>(f, "ActionAddUrlToCollection")->isEnabled());
        QSignalSpy added(Ctl<QAction>(f, "ActionAddUrlToCollection"), &QAction::triggered);
        QSignalSpy quits(quit, &QAction::triggered);
        // The messages button sits in the status line, beside the overlay.
        Ctl<QToolButton>(f, "SpeedButtonValidMsgs")->setEnabled(true);
        f.findChild<QWidget*>("MemoValidator")->hide();

        THeldRoute held(w.fx.server, "/m.json", w.images.Manifest(2), "application/json");
        TWhileOverlayUp inputs(f, [&] { return held.Holding(); }, [&] {
            ClickAt(f, Ctl<QToolButton>(f, "SpeedButtonValidMsgs"));
            KeyTo(f, Qt::Key_D, Qt::ControlModifier);
            KeyTo(f, Qt::Key_Q, Qt::ControlModifier);
            KeyTo(f, Qt::Key_Tab);
            ClickAt(f, Ctl<QPushButton>(f, "ButtonLoaderCancel"));
        });
        w.Open(w.fx.server.Url("/m.json"));
        QVERIFY(inputs.Done());
        QCOMPARE(Ctl<QLabel>(f, "Label_statusBar")->text(), QString("Cancelled."));
        QVERIFY(Ctl<QAction>(f, "ActionAddUrlToCollection")->isEnabled());
        QCOMPARE(added.count(), 0);
        QCOMPARE(quits.count(), 0);
        QVERIFY(w.prompt.Log().isEmpty());
        QVERIFY(f.findChild<QWidget*>("MemoValidator")->isHidden());
        QVERIFY(!Ctl<QToolButton>(f, "SpeedButtonValidMsgs")->isChecked());

        // With the overlay down the same input acts.
        Ctl<QToolButton>(f, "SpeedButtonValidMsgs")->setEnabled(true);
        ClickAt(f, Ctl<QToolButton>(f, "SpeedButtonValidMsgs"));
        QVERIFY(!f.findChild<QWidget*>("MemoValidator")->isHidden());
        KeyTo(f, Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(added.count(), 1);
        KeyTo(f, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(quits.count(), 1);
        // (the address row holds another URL than the open document's: the add asks first)
        QCOMPARE(w.prompt.Questions().size(), 2);
        QVERIFY(w.prompt.Questions().first().startsWith("The URL in the address row does not match"));
        QCOMPARE(w.prompt.Questions().last(), QString("Shut Folianne down?"));
        QVERIFY(f.isVisible());
        // Esc without the overlay cancels nothing: the status line keeps its text.
        Ctl<QLabel>(f, "Label_statusBar")->setText("Ready");
        KeyTo(f, Qt::Key_Escape);
        QCOMPARE(Ctl<QLabel>(f, "Label_statusBar")->text(), QString("Ready"));
    }

    void startupProbeRunsInTheShownWindow()
    {
        TAppFixture fx;
        THeldRoute probe(fx.server, "/slow-probe", "ok", "text/plain");
        fx.WriteConfig(fx.server.Url("/slow-probe"));
        TScriptedPrompt prompt;
        TMainForm form(&prompt);
        form.CreateCompanions();
        int overlayPaints = 0;
        TEventCounter paints(Ctl<QLabel>(form, "LoaderLabel"), QEvent::Paint, &overlayPaints);
        bool exposedWithOverlay = false;
        bool paintedWhileProbing = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!probe.Holding())
                return;
            exposedWithOverlay = form.isVisible() && form.windowHandle() && form.windowHandle()->isExposed()
                && Ctl<QWidget>(form, "LayoutAniIndicator")->isVisible() && Ctl<QPushButton>(form, "ButtonLoaderCancel")->isVisible();
            paintedWhileProbing = overlayPaints > 0;
            if (paintedWhileProbing) {
                watch.stop();
                probe.Release();
            }
        });
        watch.start(10);
        QSignalSpy ended(&form, &TMainForm::startupEnded);
        form.show(); // returns at once; the start-up goes on from the probe's answer
        QVERIFY(!form.StartupDone());
        QVERIFY(Ctl<QWidget>(form, "LayoutAniIndicator")->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
        QVERIFY(form.StartupDone());
        QVERIFY(exposedWithOverlay);
        QVERIFY(paintedWhileProbing);
        QVERIFY(prompt.Log().isEmpty());
        QVERIFY(!form.State().offlineAtStart);
        QVERIFY(!Ctl<QWidget>(form, "LayoutAniIndicator")->isVisible());
        QVERIFY(Ctl<QWidget>(form, "LayoutDefault")->isEnabled());
        QCOMPARE(Ctl<QTabWidget>(form, "TabControlDefault")->currentWidget(), Ctl<QWidget>(form, "TabItemDLBnews"));
        QVERIFY(form.isVisible());
    }

    // While the probe waits for its answer the window's thread goes on: a
    // timer fires, a document given on the command line waits for the end,
    // and a click on the overlay's Cancel ends the start-up and the program.
    void startupProbeDoesNotHoldTheWindow()
    {
        TAppFixture fx;
        THeldRoute probe(fx.server, "/held-probe", "ok", "text/plain");
        fx.WriteConfig(fx.server.Url("/held-probe"));
        fx.server.Reply("/given.json", 200, "{}", "application/json");
        TScriptedPrompt prompt;
        prompt.SetDefaultAnswer(false);
        TMainForm form(&prompt);
        form.CreateCompanions();
        QSignalSpy ended(&form, &TMainForm::startupEnded);
        form.show();
        form.OpenOnStart(fx.server.Url("/given.json"));
        QTRY_VERIFY(probe.Holding());
        bool fired = false;
        QTimer::singleShot(0, &form, [&fired] { fired = true; });
        QTRY_VERIFY(fired);
        QVERIFY(probe.Holding());
        QVERIFY(!form.StartupDone());
        QVERIFY(ended.isEmpty());
        QVERIFY(Ctl<QWidget>(form, "LayoutAniIndicator")->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        ClickAt(form, Ctl<QPushButton>(form, "ButtonLoaderCancel"));
        QTRY_COMPARE(ended.count(), 1);
        QVERIFY(probe.Holding()); // ended by the Cancel, not by an answer
        QCOMPARE(Ctl<QLabel>(form, "Label_statusBar")->text(), QString("Cancelled."));
        QTRY_VERIFY(!form.isVisible()); // closes without the shut-down question
        QVERIFY(prompt.Log().isEmpty());
        QCOMPARE(fx.server.Hits("/given.json"), 0); // nothing opens once the start-up ended the program
        QCOMPARE(form.Opening().Stage(), TOpenStage::None);
    }

    // No answer within the limit: the reader starts offline. Cancelled: the
    // user did not want to wait, and the program ends.
    void startupProbeThatFails_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("ends");
        QTest::newRow("no answer within the limit") << "silent" << "Connection lost." << false;
        QTest::newRow("cancelled") << "cancel" << "Cancelled." << true;
    }
    void startupProbeThatFails()
    {
        QFETCH(QString, kind);
        QFETCH(QString, status);
        QFETCH(bool, ends);
        TAppFixture fx;
        THeldRoute probe(fx.server, "/silent-probe", "ok", "text/plain");
        fx.WriteConfig(fx.server.Url("/silent-probe"));
        if (kind == "silent")
            Environment().StartupProbeDeadlineMs = 300;
        TScriptedPrompt prompt;
        prompt.SetDefaultAnswer(false); // a shut-down question would keep the window open
        TMainForm form(&prompt);
        QVERIFY(prompt.Log().isEmpty()); // nothing is decided before the window is shown
        form.CreateCompanions();
        std::unique_ptr<TWhileOverlayUp> cancel;
        if (kind == "cancel")
            cancel = std::make_unique<TWhileOverlayUp>(form, [&] { return probe.Holding(); }, [&] { KeyTo(form, Qt::Key_Escape); });
        QElapsedTimer took;
        took.start();
        QSignalSpy ended(&form, &TMainForm::startupEnded);
        form.show();
        QVERIFY(!form.StartupDone()); // the probe is under way
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
        // Well within the held reply's 30 s, and for the limit within its 10 s default.
        QVERIFY2(took.elapsed() < 5000, qPrintable(QString::number(took.elapsed())));
        QVERIFY(prompt.Log().isEmpty());
        QCOMPARE(Ctl<QLabel>(form, "Label_statusBar")->text(), status);
        QCOMPARE(form.State().offlineAtStart, kind != "cancel");
        if (ends) {
            QTRY_VERIFY(!form.isVisible()); // closes without the shut-down question
        } else {
            QVERIFY(Ctl<QTimer>(form, "Timer1")->isActive()); // the watchdog probes
            QVERIFY(form.isVisible());
        }
        QVERIFY(prompt.Log().isEmpty());
    }
};

FOLIANNE_TEST(TestCancel)
#include "tst_cancel.moc"
