// The window's menu: the documents opened last, saving the picture at full
// size, the full view's context menu, full screen and its keys, the list of
// keys, and opening a manifest file.
#include "TestWindow.h"
#include "app/FullImagePage.h"
#include "app/MainForm.h"
#include "app/RecentDocuments.h"
#include "support/TestMain.h"
#include "viewer/ImageViewerTarnix.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <QSemaphore>
#include <QThread>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QTimer>
#include <chrono>
#include <thread>

namespace {

// No test of this program writes into the settings of the user running it.
struct TTestSettings {
    // The temporary folder holds the settings file for the whole test process and is removed when
    // the process ends.
    QTemporaryDir dir;
    TTestSettings()
    {
        const QString file = dir.filePath(QStringLiteral("Folianne.ini"));
        // The store is a factory: each call opens a fresh QSettings on the INI file, so every
        // reader sees what is on disk.
        SetSettingsStore([file] { return std::make_unique<QSettings>(file, QSettings::IniFormat); });
    }
};
// As a namespace-scope object, it is built before any test case runs, so every test, including
// those that make no store of their own, uses the temporary file.
const TTestSettings testSettings;

// A store of its own for one test; the program's again when it goes.
struct TOwnStore {
    QTemporaryDir dir;
    // Members are initialised in declaration order, so dir exists before its path is taken here.
    QString file = dir.filePath(QStringLiteral("recent.ini"));
    // The lambda captures a copy of the path, not this, so the store still works after it has been
    // copied elsewhere.
    TSettingsStore store = [f = file] { return std::make_unique<QSettings>(f, QSettings::IniFormat); };
    TOwnStore() { SetSettingsStore(store); }
    // The destructor switches back to the process-wide file before the member dir is destroyed, so
    // no later store call points into a deleted folder.
    ~TOwnStore()
    {
        const QString file = testSettings.dir.filePath(QStringLiteral("Folianne.ini"));
        SetSettingsStore([file] { return std::make_unique<QSettings>(file, QSettings::IniFormat); });
    }
};

// A route that sends the first half of its body, then holds the rest until
// released (at the latest when it goes away, or after 30 s).
class THalfHeldRoute {
public:
    // The route replies 200 with a body of known length. The content provider first sends half of
    // the body and then holds back the rest, which keeps a download in flight with some bytes
    // already received.
    THalfHeldRoute(TTestServer& server, const QString& path, const QByteArray& body)
    {
        // The shared state is copied into the handlers, so it stays alive as long as the server
        // may call them, even after this object has gone.
        auto state = FState;
        const std::string b = body.toStdString();
        server.Handle(path, [state, b](const httplib::Request&, httplib::Response& res) {
            res.status = 200;
            // The provider is called again with the count of bytes written so far as offset. A
            // zero offset means the first call, and any later call sends from offset to the end.
            res.set_content_provider(b.size(), "image/jpeg", [state, b](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset == 0) {
                    state->sent.store(true);
                    // Half is found by integer division; for a 5-byte body, 2 bytes go first and 3
                    // later.
                    return sink.write(b.data(), b.size() / 2);
                }
                // The wait polls every 10 ms for at most 3000 rounds, that is 30 s, before the
                // rest is sent anyway.
                for (int i = 0; i < 3000 && !state->released.load(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return sink.write(b.data() + offset, b.size() - offset);
            });
        });
    }
    // Releasing on destruction lets the server's thread finish the reply instead of waiting out
    // the 30 s.
    ~THalfHeldRoute() { FState->released.store(true); }
    // Copies would share the state, and the first copy destroyed would release the route for all
    // of them, so copying is disabled.
    THalfHeldRoute(const THalfHeldRoute&) = delete;
    THalfHeldRoute& operator=(const THalfHeldRoute&) = delete;
    bool Sent() const { return FState->sent.load(); }

private:
    struct TState {
        std::atomic<bool> sent{false};
        std::atomic<bool> released{false};
    };
    std::shared_ptr<TState> FState = std::make_shared<TState>();
};

// The test window's manifest of n pictures, with its own title.
QByteArray TitledManifest(const TTestWindow& w, int n, const QByteArray& title)
{
    QByteArray m = w.images.Manifest(n);
    // QByteArray::replace leaves the manifest unchanged if the test title is not in it.
    m.replace("Test <b>book</b>", title);
    return m;
}

// A new window in place of the test window's (same folder, server and prompt).
void Renew(TTestWindow& w)
{
    // The old window is destroyed before the new one is built, so the two never exist at the same
    // time with the same store.
    w.form.reset();
    w.form = std::make_unique<TMainForm>(&w.prompt);
    w.form->CreateCompanions();
    // The fixed size gives the renewed window a stable layout, as the waits below assume.
    w.form->resize(1156, 636);
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    QVERIFY(WaitStartup(*w.form));
}

// The Recent entries the window's menu lists: their addresses, newest first.
QStringList MenuAddresses(TMainForm& f)
{
    // Emitting aboutToShow stands in for opening the menu, so whatever the window fills in on that
    // signal is in place without showing the menu.
    emit Ctl<QMenu>(f, "MainMenu")->aboutToShow();
    QStringList urls;
    // Only actions carrying an address in their data count; Clear list and separators have empty
    // data and are skipped.
    for (QAction* a : Ctl<QMenu>(f, "MenuRecent")->actions())
        if (!a->data().toString().isEmpty())
            urls << a->data().toString();
    return urls;
}

// Returns null when no Recent entry has exactly this address.
QAction* MenuEntry(TMainForm& f, const QString& url)
{
    for (QAction* a : Ctl<QMenu>(f, "MenuRecent")->actions())
        if (a->data().toString() == url)
            return a;
    return nullptr;
}

void KeyTo(TMainForm& form, Qt::Key key)
{
    // The key goes to the window handle, so it passes through the window's shortcut handling as a
    // real key press would.
    QTest::keyClick(form.windowHandle(), key);
}

bool Activate(TMainForm& f)
{
    f.activateWindow();
    // Keys sent through the window handle act only once the window is active, so callers verify
    // this result first.
    return QTest::qWaitForWindowActive(f.windowHandle());
}

// A file dialog that answers path and remembers what it was asked.
struct TChooser {
    QString path;
    QStringList asked; // caption | suggested | filter
    // The hook records each request as "caption|suggested|filter". It then calls the continuation
    // synchronously with the set path, or not at all when the path is empty.
    TMainForm::TFileChooser Hook()
    {
        return [this](const QString& caption, const QString& suggested, const QString& filter, TMainForm::TChosen then) {
            asked << caption + '|' + suggested + '|' + filter;
            if (!path.isEmpty()) // an empty path: the dialog cancelled
                then(path);
        };
    }
};

} // namespace

// Qt Test suite for the window's menu and file commands. File dialogs are replaced through the
// ChooseOpenFile and ChooseSaveFile hooks, except in fileDialogsDoNotWait.
class TestMenu : public QObject {
    Q_OBJECT

private slots:
    // The menu has no menu bar. It hangs from a button that shares the address field's parent, and
    // it opens below that button.
    void menuButtonBesideTheAddressBar()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        auto* button = w.Find<QToolButton>("ButtonMainMenu");
        QVERIFY(button);
        QCOMPARE(button->toolTip(), QString("Menu"));
        QCOMPARE(button->parentWidget(), Ctl<QLineEdit>(f, "Edit_DocUrl")->parentWidget());
        // A click opens the menu below the button; the window goes on meanwhile.
        QTest::mouseClick(button, Qt::LeftButton);
        // The menu pops up through the event loop, so the test waits for it to be visible rather
        // than checking right after the click.
        QVERIFY(QTest::qWaitFor([&] { return Ctl<QMenu>(f, "MainMenu")->isVisible(); }, 5000));
        // The menu's top is compared with the button's bottom edge in global coordinates, so the
        // menu opens below the button and not over it.
        QVERIFY(Ctl<QMenu>(f, "MainMenu")->geometry().top() >= button->mapToGlobal(QPoint(0, button->height())).y());
        Ctl<QMenu>(f, "MainMenu")->hide();
        QVERIFY(!f.menuWidget()); // no menu bar
        QStringList texts;
        for (QAction* a : Ctl<QMenu>(f, "MainMenu")->actions())
            if (!a->isSeparator())
                texts << a->text();
        // Separators are left out of the list, so only the order of the named items is fixed.
        QCOMPARE(texts, QStringList({"Open...", "Recent", "Save picture...", "Save view as...", "Full screen", "Keys..."}));
    }

    void recentList_data()
    {
        // Steps: an address ("a"), an address with its title ("a=Title"), or "-" for Clear list.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QString>("firstTitle");

        QTest::newRow("newest first") << QStringList{"a", "b", "c"} << QStringList{"c", "b", "a"} << "Title c";
        // Twelve addresses, 0 to 11, are opened; with at most ten kept, the list is 11 down to 2,
        // and 0 and 1 are dropped.
        QStringList twelve, lastTen;
        for (int i = 0; i < 12; ++i)
            twelve << QString::number(i);
        for (int i = 11; i >= 2; --i)
            lastTen << QString::number(i);
        QTest::newRow("ten at most") << twelve << lastTen << "Title 11";
        // Opening an address again moves it to the top without making a second entry.
        QTest::newRow("opened again moves to the top") << QStringList{"a", "b", "c", "a"} << QStringList{"a", "c", "b"} << "Title a";
        // A reopened address takes the title from its last open.
        QTest::newRow("the title of the last open") << QStringList{"a=Old", "b", "a=New"} << QStringList{"a", "b"} << "New";
        QTest::newRow("clear list") << QStringList{"a", "b", "-", "c"} << QStringList{"c"} << "Title c";
        QTest::newRow("cleared") << QStringList{"a", "-"} << QStringList{} << "";
        // A 300-character title is stored cut to MaxTitleChars.
        QTest::newRow("a long title is kept to 200 characters")
            << QStringList{"a=" + QString(300, 'x')} << QStringList{"a"} << QString(TRecentDocuments::MaxTitleChars, 'x');
    }

    // Runs the steps on a list with its own store. It then reads the entries back twice: through a
    // new list on the same store, and straight from the INI array once the background writes are
    // done.
    void recentList()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, urls);
        QFETCH(QString, firstTitle);
        TOwnStore own;
        TRecentDocuments recent(own.store);
        for (const QString& step : steps) {
            if (step == "-") {
                recent.Clear();
                continue;
            }
            // section('=', 0, 0) takes the part before the first '=', and section('=', 1) the
            // rest. For "a=Old", the address ends in /a with title "Old"; for "b", the title is
            // "Title b".
            const QString url = "http://example.org/" + step.section('=', 0, 0);
            const QString title = step.contains('=') ? step.section('=', 1) : "Title " + step;
            recent.Add(title, url);
        }
        // Read back through a store opened anew, as another window would.
        const QList<TRecentDocument> entries = TRecentDocuments(own.store).Entries();
        QStringList got;
        for (const TRecentDocument& e : entries)
            got << e.url.section('/', -1);
        QCOMPARE(got, urls);
        // An empty list is compared as an empty title, which matches the "cleared" row.
        QCOMPARE(entries.isEmpty() ? QString() : entries.first().title, firstTitle);

        // And in the file, once the writes have landed.
        TRecentDocuments::WaitForWrites();
        QSettings file(own.file, QSettings::IniFormat);
        QStringList written;
        // beginReadArray returns the number of elements stored in the "RecentDocuments" array,
        // which drives the loop.
        const int count = file.beginReadArray("RecentDocuments");
        for (int i = 0; i < count; ++i) {
            file.setArrayIndex(i);
            written << file.value("url").toString().section('/', -1);
        }
        file.endArray();
        QCOMPARE(written, urls);
    }

    // The list is written off the calling thread (a write waits on the disk);
    // until it has landed, the lists of the process read what is being written.
    void recentListWrittenOffTheCallingThread()
    {
        TOwnStore own;
        QSemaphore release;
        std::atomic<bool> openedElsewhere{false};
        QThread* const caller = QThread::currentThread();
        const QString file = own.file;
        // The store blocks only when it is opened from a thread other than the test's, holding
        // there for at most 20 s or until released. A blocked Add would therefore show up as a
        // slow call.
        TSettingsStore held = [&, file] {
            if (QThread::currentThread() != caller) {
                openedElsewhere = true;
                release.tryAcquire(1, 20000); // the write waits here, as on a slow disk
            }
            return std::make_unique<QSettings>(file, QSettings::IniFormat);
        };
        {
            TRecentDocuments recent(held);
            // The second list reads the plain store without blocking, as another window would.
            TRecentDocuments another(own.store); // as another window's
            QElapsedTimer t;
            t.start();
            recent.Add("Book", "http://example.org/book.json");
            // Add must return well within 5 s, although its write is held for up to 20 s.
            QVERIFY(t.elapsed() < 5000);
            // This confirms the write really runs on another thread, because only that thread
            // trips the flag.
            QVERIFY(QTest::qWaitFor([&] { return openedElsewhere.load(); }, 5000));
            // Before anything is on disk, the other list already reads the new entry, because
            // lists of the process see the write in progress.
            QCOMPARE(another.Entries().value(0).url, QString("http://example.org/book.json"));
            QVERIFY(QSettings(file, QSettings::IniFormat).childGroups().isEmpty()); // not written yet
            // Releasing the semaphore lets the held write go on to the file.
            release.release();
        } // a list waits for the writes when it goes
        // Read after the lists are gone, the file holds exactly one entry with the opened address.
        QSettings written(file, QSettings::IniFormat);
        QCOMPARE(written.beginReadArray("RecentDocuments"), 1);
        written.setArrayIndex(0);
        QCOMPARE(written.value("url").toString(), QString("http://example.org/book.json"));
        written.endArray();
    }

    // Checks the Recent list through a real window. It covers the order, skipped failed opens,
    // entry labels, reading the list from a new window, opening an entry, and clearing the list.
    void recentDocumentsOfTheWindow()
    {
        TOwnStore own;
        TTestWindow w;
        const QString a = w.Serve("/a.json", TitledManifest(w, 2, "Book A"));
        const QString b = w.Serve("/b.json", TitledManifest(w, 2, "Book B"));
        w.Open(a);
        w.Open(b);
        // Opening a, then b, then a again leaves a first and b second.
        w.Open(a);
        QVERIFY(w.form->IsDocumentOpen());
        // An open that fails is not recorded.
        w.fx.server.Reply("/missing.json", 404, "no");
        // The 404 open fails, so the menu still lists only a and b.
        w.Open(w.fx.server.Url("/missing.json"));
        QCOMPARE(MenuAddresses(*w.form), QStringList({a, b}));
        QVERIFY(MenuEntry(*w.form, a)->text().startsWith("Book A"));
        QVERIFY(MenuEntry(*w.form, a)->text().contains(a));
        // Clear list is the last action of the Recent submenu.
        QCOMPARE(Ctl<QMenu>(w.form, "MenuRecent")->actions().last()->text(), QString("Clear list"));

        // A new window with the same store lists them; an entry chosen opens through the address bar.
        Renew(w);
        TMainForm& f = *w.form;
        QCOMPARE(MenuAddresses(f), QStringList({a, b}));
        QSignalSpy finished(&f.Opening(), &TOpenController::finished);
        // Choosing an entry puts its address into the field and opens it through the same path as
        // the address bar, which the finished spy counts once.
        MenuEntry(f, b)->trigger();
        QVERIFY(WaitIdle(f));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(Ctl<QLineEdit>(f, "Edit_DocUrl")->text(), b);
        QCOMPARE(f.Document()->currentDocumentUrl(), b);
        // The reopened entry b moves to the top.
        QCOMPARE(MenuAddresses(f), QStringList({b, a}));

        f.findChild<QAction*>("ActionClearRecent")->trigger();
        QCOMPARE(MenuAddresses(f), QStringList());
        // Clear list disables itself once the list is empty, and the store is emptied too.
        QVERIFY(!f.findChild<QAction*>("ActionClearRecent")->isEnabled());
        QVERIFY(TRecentDocuments(own.store).Entries().isEmpty());
    }

    // A document's label and address can be any length: the menu shortens
    // them, the entry still opens the whole address.
    void recentMenuShortensLongEntries()
    {
        TOwnStore own;
        TTestWindow w;
        // The path is 150 'p' characters plus .json, far longer than a menu entry should be.
        const QString path = "/" + QString(150, 'p') + ".json";
        const QString url = w.Serve(path, TitledManifest(w, 1, QByteArray(500, 'L') + " & more"));
        w.Open(url);
        QVERIFY(w.form->IsDocumentOpen());
        QCOMPARE(MenuAddresses(*w.form), QStringList{url});
        QAction* entry = MenuEntry(*w.form, url);
        // The label is at most 145 characters: 60 for the title, 5 for what joins the two parts,
        // and 80 for the address.
        QVERIFY2(entry->text().size() <= 60 + 5 + 80, qPrintable(entry->text()));
        // The title is cut to 59 characters followed by the ellipsis U+2026, so it takes 60
        // characters in all.
        QVERIFY(entry->text().startsWith(QString(59, 'L') + QChar(0x2026)));
        // The address is shortened so that its end, with the file name, stays in view.
        QVERIFY(entry->text().endsWith(".json"));
        // The full address remains available in the entry's tooltip.
        QCOMPARE(entry->toolTip(), url);
        // The stored title is cut to MaxTitleChars, independently of the shorter menu label.
        QCOMPARE(TRecentDocuments(own.store).Entries().value(0).title.size(), TRecentDocuments::MaxTitleChars);
    }

    // Each row sets the manifest's image service version (0 for a plain image), the chosen file
    // name, the address the full picture must be fetched from, the format written, and whether the
    // file keeps the server's exact bytes.
    void savePicture_data()
    {
        QTest::addColumn<int>("version"); // 0: a plain image
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("asked");  // the address the picture is fetched from
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<bool>("asItCame"); // the file holds the bytes as the server sent them

        // A .jpg target keeps the JPEG as served.
        QTest::newRow("image service, JPEG file") << 2 << "p.jpg" << "/iiif/page0/full/full/0/default.jpg" << QByteArray("jpeg") << true;
        // A .png target makes the picture decoded and written again as PNG, so the bytes differ
        // from those served.
        QTest::newRow("image service, PNG file") << 2 << "p.png" << "/iiif/page0/full/full/0/default.jpg" << QByteArray("png") << false;
        // With version 3, the full size is asked for with "max" instead of "full", as version 3 of
        // the IIIF Image API names it.
        QTest::newRow("version 3 service asks max") << 3 << "p.jpeg" << "/iiif/page0/full/max/0/default.jpg" << QByteArray("jpeg") << true;
        QTest::newRow("plain image as it is") << 0 << "p.jpg" << "/iiif/page0/full/full/0/default.jpg" << QByteArray("jpeg") << true;
    }

    // Saves picture 0 through a chooser hook. It checks the suggested name, the fetch address, the
    // status line, the hidden progress controls, and the written file's format, size and bytes.
    void savePicture()
    {
        QFETCH(int, version);
        QFETCH(QString, file);
        QFETCH(QString, asked);
        QFETCH(QByteArray, format);
        QFETCH(bool, asItCame);
        TTestWindow w;
        TMainForm& f = *w.form;
        // For version 0, picture 0 is passed in the set, which the DumbImg check below shows
        // arrives as a plain image.
        const QByteArray manifest = version == 3 ? w.images.Manifest3(2) : w.images.Manifest(2, {}, version == 0 ? QSet<int>{0} : QSet<int>{});
        w.Open(w.Serve("/m.json", manifest));
        QVERIFY(f.IsDocumentOpen());
        QCOMPARE(f.Document()->CurrentPictureIndex(), 0);
        QCOMPARE(f.Document()->Picture(0).DumbImg, version == 0);

        // The full picture with bytes after its end (readers skip them; a
        // picture decoded and written again has none).
        const QByteArray served = TImageServer::Jpeg("page0", 400) + "\nthe full picture as served\n";
        w.fx.server.Reply(asked, 200, served, "image/jpeg");
        QTemporaryDir dir;
        TChooser chooser{dir.filePath(file), {}};
        f.ChooseSaveFile = chooser.Hook();
        // Clearing the log makes Hits count only the request made by the save.
        w.fx.server.ClearLog();
        f.findChild<QAction*>("ActionSavePicture")->trigger();
        QCOMPARE(chooser.asked.size(), 1);
        // The suggested name ends in "Page 1.jpg" or "Leaf 1.jpg"; either label is accepted, with
        // the number being the first picture.
        QVERIFY(chooser.asked.first().section('|', 1, 1).endsWith("Page 1.jpg")
                || chooser.asked.first().section('|', 1, 1).endsWith("Leaf 1.jpg"));
        // The dialog starts in a folder that is there (no Pictures folder: the home folder).
        QVERIFY(QFileInfo(QFileInfo(chooser.asked.first().section('|', 1, 1)).path()).isDir());
        // The save runs in the background, so the test waits up to 20 s for it to end.
        QVERIFY(QTest::qWaitFor([&] { return !f.PictureSaving(); }, 20000));
        QCOMPARE(Ctl<QLabel>(f, "Label_statusBar")->text(), "Saved: " + QDir::toNativeSeparators(chooser.path));
        QVERIFY(Ctl<QProgressBar>(f, "ProgressBarSave")->isHidden());
        QVERIFY(Ctl<QPushButton>(f, "ButtonSaveCancel")->isHidden());
        // The full picture is fetched exactly once, from the address of the row.
        QCOMPARE(w.fx.server.Hits(asked), 1);

        QImageReader reader(chooser.path);
        QCOMPARE(reader.format(), format);
        QCOMPARE(reader.size(), QSize(280, 400)); // the server's full picture
        QFile written(chooser.path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll() == served, asItCame);
    }

    void saveEndsWithoutFile_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel in the status line") << "cancel";
        QTest::newRow("the window closes") << "close";
    }

    // Starts a save that stops at half of its data. It then ends the save either through the
    // Cancel button or by closing the window, and checks that no file is left behind, hidden ones
    // included.
    void saveEndsWithoutFile()
    {
        QFETCH(QString, how);
        TTestWindow w;
        TMainForm& f = *w.form;
        w.Open(w.Serve("/m.json", w.images.Manifest(2)));
        QVERIFY(f.IsDocumentOpen());
        // Many times the picture, so that the first half is not all there is.
        QByteArray big = TImageServer::Jpeg("page0", 400);
        // Adding 4 << 20 bytes, 4 MiB of zeros, makes the first half about 2 MiB, so the download
        // is surely still unfinished when half has arrived.
        big.append(QByteArray(4 << 20, '\0'));
        THalfHeldRoute held(w.fx.server, "/iiif/page0/full/full/0/default.jpg", big);
        QTemporaryDir dir;
        TChooser chooser{dir.filePath("p.jpg"), {}};
        f.ChooseSaveFile = chooser.Hook();
        Ctl<QAction>(f, "ActionSavePicture")->trigger();
        // The save starts synchronously with the trigger, showing the progress bar and its Cancel
        // button.
        QVERIFY(f.PictureSaving());
        QVERIFY(Ctl<QProgressBar>(f, "ProgressBarSave")->isVisible());
        QVERIFY(Ctl<QPushButton>(f, "ButtonSaveCancel")->isVisible());
        QCOMPARE(Ctl<QPushButton>(f, "ButtonSaveCancel")->text(), QString("Cancel"));
        // Part of the picture has arrived.
        QVERIFY(QTest::qWaitFor([&] { return held.Sent() && Ctl<QProgressBar>(f, "ProgressBarSave")->value() > 0; }, 20000));
        if (how == "cancel") {
            QTest::mouseClick(Ctl<QPushButton>(f, "ButtonSaveCancel"), Qt::LeftButton);
            // Cancel reports in the status line and hides the save controls.
            QCOMPARE(Ctl<QLabel>(f, "Label_statusBar")->text(), QString("Not saved: cancelled"));
            QVERIFY(Ctl<QProgressBar>(f, "ProgressBarSave")->isHidden());
            QVERIFY(Ctl<QPushButton>(f, "ButtonSaveCancel")->isHidden());
            QVERIFY(f.isVisible());
        } else {
            QVERIFY(!f.close()); // the question is up
            QTRY_VERIFY(f.isHidden());
        }
        // Either way, nothing remains at the chosen path and the folder holds no leftover files.
        QVERIFY(!f.PictureSaving());
        QVERIFY(!QFile::exists(chooser.path));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void copyFromTheFullView_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("expected"); // "manifest" or "picture"
        QTest::newRow("manifest address") << "ActionCopyManifestAddress" << "manifest";
        QTest::newRow("picture address") << "ActionCopyPictureAddress" << "picture";
    }

    // Opens three pictures and moves to the second one. It then opens the full view's context menu
    // with a synthetic right-click and checks its items and what each copy action puts on the
    // clipboard.
    void copyFromTheFullView()
    {
        QFETCH(QString, action);
        QFETCH(QString, expected);
        TTestWindow w;
        TMainForm& f = *w.form;
        const QString manifest = w.Serve("/m.json", w.images.Manifest(3));
        w.Open(manifest);
        Ctl<QTabWidget>(f, "TabControlDocDetail")->setCurrentWidget(Ctl<QWidget>(f, "GalleryTabItem"));
        Ctl<QToolButton>(f, "SpeedButton_ImgNext")->click();
        QVERIFY(WaitIdle(f));
        // The picture index must be 1, so a picture address taken from index 0 would not match.
        QCOMPARE(f.Document()->CurrentPictureIndex(), 1);

        // The right button opens the menu over the view.
        QWidget* viewport = Ctl<TImageViewerTarnix>(f, "FullImageNew")->viewport();
        // The event carries both a local and a global position: the viewport's centre, and that
        // point mapped to the screen.
        QContextMenuEvent event(QContextMenuEvent::Mouse, viewport->rect().center(), viewport->mapToGlobal(viewport->rect().center()));
        QApplication::sendEvent(viewport, &event);
        // The menu is a child of the viewer, named MenuFullView.
        auto* menu = Ctl<TImageViewerTarnix>(f, "FullImageNew")->findChild<QMenu*>("MenuFullView");
        QVERIFY(menu);
        QVERIFY(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
        QStringList texts;
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                texts << a->text();
        QCOMPARE(texts, QStringList({"Copy manifest address", "Copy picture address", "Save picture...", "Save view as..."}));

        // Seeding the clipboard with other text makes the copy show up as a change.
        QApplication::clipboard()->setText("before");
        menu->findChild<QAction*>(action)->trigger();
        menu->hide();
        // The expected picture address is the service id of picture 1 followed by the full-size
        // JPEG path.
        const QString want = expected == "manifest" ? manifest : w.images.ServiceId(1) + "/full/full/0/default.jpg";
        QCOMPARE(QApplication::clipboard()->text(), want);
    }

    void saveView_data()
    {
        QTest::addColumn<bool>("shown"); // the gallery tab, with the full view, is in front
        QTest::newRow("the full view shown") << true;
        QTest::newRow("the full view hidden") << false;
    }

    // Saving the view works only while the full view is visible. Otherwise the status line
    // explains why, and no file is written.
    void saveView()
    {
        QFETCH(bool, shown);
        TTestWindow w;
        TMainForm& f = *w.form;
        w.Open(w.Serve("/m.json", w.images.Manifest(1)));
        Ctl<QTabWidget>(f, "TabControlDocDetail")->setCurrentWidget(shown ? Ctl<QWidget>(f, "GalleryTabItem") : Ctl<QWidget>(f, "TabItemMetadata"));
        // Visibility follows the tab change through layout events, so the test waits for it
        // instead of checking at once.
        QVERIFY(QTest::qWaitFor([&] { return Ctl<TImageViewerTarnix>(f, "FullImageNew")->isVisible() == shown; }, 5000));
        QTemporaryDir dir;
        TChooser chooser{dir.filePath("view.png"), {}};
        f.ChooseSaveFile = chooser.Hook();
        f.findChild<QAction*>("ActionSaveView")->trigger();
        if (!shown) {
            QCOMPARE(Ctl<QLabel>(f, "Label_statusBar")->text(), QString("Not saved: the full view is not shown"));
            QVERIFY(!QFile::exists(chooser.path));
            return;
        }
        QCOMPARE(Ctl<QLabel>(f, "Label_statusBar")->text(), "Saved: " + QDir::toNativeSeparators(chooser.path));
        QImageReader reader(chooser.path);
        QCOMPARE(reader.format(), QByteArray("png"));
        // The PNG is the size of the viewport times the device pixel ratio, so the view is grabbed
        // in device pixels.
        QCOMPARE(reader.size(), Ctl<TImageViewerTarnix>(f, "FullImageNew")->viewport()->size() * Ctl<TImageViewerTarnix>(f, "FullImageNew")->devicePixelRatio());
    }

    void fullScreen_data()
    {
        QTest::addColumn<int>("leaveKey");
        QTest::newRow("F11 again") << int(Qt::Key_F11);
        QTest::newRow("Esc") << int(Qt::Key_Escape);
    }

    void fullScreen()
    {
        QFETCH(int, leaveKey);
        TTestWindow w;
        TMainForm& f = *w.form;
        // Keys sent to the window act only while it is active, so activation is confirmed first.
        QVERIFY(Activate(f));
        QVERIFY(!f.isFullScreen());
        KeyTo(f, Qt::Key_F11);
        QVERIFY(f.isFullScreen());
        // The switch to full screen can change activation, so the window is activated again before
        // the leave key.
        QVERIFY(Activate(f));
        KeyTo(f, Qt::Key(leaveKey));
        QVERIFY(!f.isFullScreen());
    }

    // Esc normally leaves full screen, as fullScreen shows. With the open overlay up, Esc only
    // cancels the open, and the window stays full screen.
    void escWithTheOverlayUpCancelsTheOpenOnly()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        QVERIFY(Activate(f));
        KeyTo(f, Qt::Key_F11);
        QVERIFY(f.isFullScreen());
        QVERIFY(Activate(f));
        // The half-held manifest keeps the open in flight while Esc is pressed.
        THalfHeldRoute held(w.fx.server, "/slow.json", w.images.Manifest(2));
        w.StartOpen(w.fx.server.Url("/slow.json"));
        // Both conditions are needed: the request has been answered in part and the overlay is up,
        // so Esc arrives during the open.
        QVERIFY(QTest::qWaitFor([&] { return held.Sent() && Ctl<QWidget>(f, "LayoutAniIndicator")->isVisible(); }, 20000));
        KeyTo(f, Qt::Key_Escape);
        QVERIFY(WaitIdle(f));
        QCOMPARE(Ctl<QLabel>(f, "Label_statusBar")->text(), QString("Cancelled."));
        QVERIFY(!f.IsDocumentOpen());
        QVERIFY(f.isFullScreen());
    }

    void keysWindow()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        f.findChild<QAction*>("ActionKeys")->trigger();
        QVERIFY(f.KeysWindow());
        QVERIFY(QTest::qWaitFor([&] { return f.KeysWindow()->isVisible(); }, 5000));
        // The keys window is not modal; no modal widget is active while it is shown.
        QVERIFY(!QApplication::activeModalWidget());
        // The window is a QMessageBox, and its text must name each listed key or gesture.
        const QString text = qobject_cast<QMessageBox*>(f.KeysWindow())->text();
        for (const char* key : {"Ctrl+O", "Ctrl+S", "F11", "Esc", "Wheel", "+ - =", "Page Up", "Home", "R / Shift+R", "Enter", "Ctrl+Q"})
            QVERIFY2(text.contains(QLatin1String(key)), key);
        // Asked again, the same window comes up.
        QWidget* first = f.KeysWindow();
        Ctl<QAction>(f, "ActionKeys")->trigger();
        QCOMPARE(f.KeysWindow(), first);
    }

    void openFile()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        QTemporaryDir dir;
        const QString path = dir.filePath("book.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(w.images.Manifest(1));
        file.close();
        TChooser chooser{path, {}};
        f.ChooseOpenFile = chooser.Hook();
        // The spy counts the end of the open command that the chosen file starts.
        QSignalSpy ended(&f.Opening(), &TOpenController::commandEnded);
        f.findChild<QAction*>("ActionOpenFile")->trigger();
        QCOMPARE(chooser.asked.size(), 1);
        // The filter offered to the dialog includes *.json manifests.
        QVERIFY(chooser.asked.first().contains("*.json"));
        // The chosen path is shown in the address bar as a file URL before the open completes.
        QCOMPARE(Ctl<QLineEdit>(f, "Edit_DocUrl")->text(), QUrl::fromLocalFile(path).toString());
        QVERIFY(QTest::qWaitFor([&] { return ended.count() == 1; }, 20000));
        QVERIFY(WaitIdle(f));
    }

    // The reader's own file dialogs are window-modal and run no event loop of
    // their own: the action returns with the dialog up; one dialog at a time;
    // the file chosen in it is where the picture goes, or what is opened.
    void fileDialogsDoNotWait()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        w.Open(w.Serve("/m.json", w.images.Manifest(2)));
        QVERIFY(f.IsDocumentOpen());
        w.fx.server.Reply("/iiif/page0/full/full/0/default.jpg", 200, TImageServer::Jpeg("page0", 400), "image/jpeg");

        // A dialog with a loop of its own would keep the trigger from returning:
        // a watchdog then ends it, and the test fails instead of hanging.
        bool returned = false;
        bool blocked = false;
        // After 3 s the timer checks whether the trigger has returned. If not, it flags the block
        // and rejects the dialog so that the trigger can return.
        QTimer::singleShot(3000, &f, [&] {
            if (returned)
                return;
            blocked = true;
            if (auto* d = f.findChild<QFileDialog*>("FileDialog"))
                d->reject();
        });
        f.findChild<QAction*>("ActionSavePicture")->trigger(); // returns with the dialog up
        returned = true;
        QVERIFY(!blocked);
        auto* dialog = f.findChild<QFileDialog*>("FileDialog");
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitFor([&] { return dialog->isVisible(); }, 5000));
        // The dialog is window-modal and in save mode.
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        // The dialog may or may not register as the active modal widget; if any modal widget is
        // active, it must be this dialog.
        QVERIFY(!QApplication::activeModalWidget() || QApplication::activeModalWidget() == dialog);
        f.findChild<QAction*>("ActionSaveView")->trigger();
        // A second save command while the dialog is up adds no second dialog.
        QCOMPARE(f.findChildren<QFileDialog*>().size(), 1);

        QTemporaryDir dir;
        const QString path = dir.filePath("chosen.jpg");
        dialog->selectFile(path);
        // QDialog::accept is reached through the base-class pointer, in the same way as the
        // dialog's own button.
        static_cast<QDialog*>(dialog)->accept(); // as the dialog's own button does
        QVERIFY(QTest::qWaitFor([&] { return !f.PictureSaving() && Ctl<QLabel>(f, "Label_statusBar")->text().startsWith("Saved"); }, 20000));
        QCOMPARE(Ctl<QLabel>(f, "Label_statusBar")->text(), "Saved: " + QDir::toNativeSeparators(path));
        // The saved file is the server's full 280×400 picture.
        QCOMPARE(QImageReader(path).size(), QSize(280, 400));
        // The dialog goes away once it has been answered.
        QVERIFY(QTest::qWaitFor([&] { return f.findChildren<QFileDialog*>().isEmpty(); }, 5000));

        // Cancelled: nothing happens. Open: the file chosen is opened.
        f.findChild<QAction*>("ActionOpenFile")->trigger();
        dialog = f.findChild<QFileDialog*>("FileDialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
        const QString before = Ctl<QLineEdit>(f, "Edit_DocUrl")->text();
        dialog->reject();
        QVERIFY(QTest::qWaitFor([&] { return f.findChildren<QFileDialog*>().isEmpty(); }, 5000));
        // A cancelled open dialog leaves the address field as it was.
        QCOMPARE(Ctl<QLineEdit>(f, "Edit_DocUrl")->text(), before);
        const QString manifest = dir.filePath("book.json");
        QFile file(manifest);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(w.images.Manifest(1));
        file.close();
        f.findChild<QAction*>("ActionOpenFile")->trigger();
        dialog = f.findChild<QFileDialog*>("FileDialog");
        QVERIFY(dialog);
        dialog->selectFile(manifest);
        static_cast<QDialog*>(dialog)->accept(); // as the dialog's own button does
        // Accepting the open dialog puts the file's URL into the address bar and opens it, showing
        // one picture.
        QTRY_COMPARE(Ctl<QLineEdit>(f, "Edit_DocUrl")->text(), QUrl::fromLocalFile(manifest).toString());
        QVERIFY(WaitIdle(f));
        QVERIFY(f.IsDocumentOpen());
        QCOMPARE(f.Document()->PictureCount(), 1);
    }

    void shortcuts_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("open") << "ActionOpenFile" << QKeySequence(Qt::CTRL | Qt::Key_O);
        QTest::newRow("save picture") << "ActionSavePicture" << QKeySequence(Qt::CTRL | Qt::Key_S);
        QTest::newRow("full screen") << "ActionFullScreen" << QKeySequence(Qt::Key_F11);
    }

    // Checks each action's shortcut and that pressing it, with the menu closed, triggers the
    // action exactly once. The none chooser keeps any dialog these actions raise from doing
    // anything.
    void shortcuts()
    {
        QFETCH(QString, action);
        QFETCH(QKeySequence, keys);
        TTestWindow w;
        TMainForm& f = *w.form;
        TChooser none; // every file dialog is closed without a choice
        f.ChooseOpenFile = none.Hook();
        f.ChooseSaveFile = none.Hook();
        auto* a = f.findChild<QAction*>(action);
        QVERIFY(a);
        // The shortcut is compared as a QKeySequence, so Ctrl+O, Ctrl+S and F11 must be bound
        // exactly.
        QCOMPARE(a->shortcut(), keys);
        QSignalSpy triggered(a, &QAction::triggered);
        QVERIFY(Activate(f));
        // With the menu closed, the keys act.
        QTest::keySequence(f.windowHandle(), keys);
        // One key sequence must trigger the action exactly once.
        QCOMPARE(triggered.count(), 1);
    }
};

FOLIANNE_TEST(TestMenu)
#include "tst_menu.moc"
