// What the window tells after a failure: the message names the reason on a
// line of its own (with the error icon), and the status line shows the
// outcome of the last action instead of a stale "Loading ...".
#include "TestWindow.h"
#include "app/CollectionPage.h"
#include "app/DialogForm.h"
#include "app/FullImagePage.h"
#include "app/UiHelpers.h"
#include "document/Document.h"
#include "support/HostileServer.h"
#include "support/TestMain.h"
#include "viewer/ImageViewerTarnix.h"

#include <QAction>
#include <QLabel>
#include <QTest>
#include <atomic>
#include <chrono>
#include <httplib.h>
#include <memory>
#include <thread>

// Qt Test runs each private slot below as a test function, and a slot named X_data supplies the
// rows for X. The one hostile server member lives as long as the test object, so every row of
// every test uses the same instance.
class TestMessages : public QObject {
    Q_OBJECT
    THostileServer hostile;

private slots:
    // Qt Test calls initTestCase once, before the first test function, so this runs before any row
    // asks the hostile server for a URL.
    void initTestCase() { THostileServer::GzipBomb(); }

    void reasonLine_data()
    {
        // Each row gives a message and a reason, the text expected once they are joined, and
        // whether that text should count as a failure.
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("error");
        // The reason gains a capital letter and a full stop and goes on its own line: "the reply
        // is larger than 256 MB" becomes "\nThe reply is larger than 256 MB.".
        QTest::newRow("transfer") << "Invalid URL." << "the reply is larger than 256 MB"
                                  << "Invalid URL.\nThe reply is larger than 256 MB." << true;
        // A reason that already ends with a full stop gets no second one.
        QTest::newRow("ends with a stop") << "An Error occured: unable to open image." << "the picture is damaged."
                                          << "An Error occured: unable to open image.\nThe picture is damaged." << true;
        // A reason of only spaces counts as no reason, so the message is left unchanged.
        QTest::newRow("no reason") << "Invalid URL." << "  " << "Invalid URL." << true;
        // With an empty reason this message is expected to get the information icon, not the error
        // icon.
        QTest::newRow("information") << "Document already exists in your collection.: x" << ""
                                     << "Document already exists in your collection.: x" << false;
    }
    void reasonLine()
    {
        QFETCH(QString, message);
        QFETCH(QString, reason);
        QFETCH(QString, shown);
        QFETCH(bool, error);
        QCOMPARE(WithReason(message, reason), shown);
        // The icon is judged from the joined text alone, so the joined text must still show
        // whether the message was a failure.
        QCOMPARE(MessageBoxIcon(shown), error ? QMessageBox::Critical : QMessageBox::Information);
        // The question window puts the error icon beside a failure's message.
        TDialogForm dialog;
        dialog.Fill(shown);
        // isVisibleTo is used because the dialog is never shown; plain isVisible would be false in
        // every row.
        QCOMPARE(dialog.Icon->isVisibleTo(&dialog), error);
        QCOMPARE(dialog.Msg->text(), shown);
    }

    // Each way an open fails: the prompt names the reason, the status line
    // says the open's outcome once it has ended.
    void openFailureTold_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QString>("status");
        // The status line takes the reason in lower case without its full stop, after "Not opened:
        // ", while the prompt keeps the capitalised line.
        QTest::newRow("gzip bomb") << "hostile:/bomb"
                                   << QStringList{"notify: Invalid URL.\nThe reply is larger than 256 MB."}
                                   << "Not opened: the reply is larger than 256 MB";
        QTest::newRow("not found") << "/none.json" << QStringList{"notify: Invalid URL.\nHTTP 404 Not Found."}
                                   << "Not opened: HTTP 404 Not Found";
        // An unreachable manifest goes through "message:" rather than "notify:", and the "%url" in
        // the expected text is filled in with the real address before comparing.
        QTest::newRow("unreachable") << "dead:/m.json"
                                     << QStringList{"message: An Error occured: unable to open given IIIF manifest "
                                                    "%url\nConnection refused."}
                                     << "Not opened: connection refused";
        // The served manifest has an empty canvases list, which the validator rejects.
        QTest::newRow("not valid") << "/empty.json" << QStringList{"notify: Manifest not valid!"}
                                   << "Not opened: the manifest is not valid (see the validator's messages)";
        // The address answers well until validation ends, so the failure only shows when the
        // document is loaded.
        QTest::newRow("no pictures when loaded")
            << "/gone.json"
            << QStringList{"notify: An Error occured: unable to open service JSON \nThe document has no pictures."}
            << "Not opened: the document has no pictures";
    }
    void openFailureTold()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, log);
        QFETCH(QString, status);
        TTestWindow w;
        TMainForm& f = *w.form;
        // A document that validates and then answers the load with no document.
        auto validated = std::make_shared<std::atomic<bool>>(false);
        connect(f.Document(), &TDocument::validated, this, [validated] { *validated = true; });
        const QByteArray manifest = w.images.Manifest(2);
        // Before validated is emitted this serves the real two-picture manifest; after that it
        // serves an error reply with code 3, which the row expects to be reported as "no
        // pictures".
        w.fx.server.Handle("/gone.json", [validated, manifest](const httplib::Request&, httplib::Response& res) {
            if (!*validated)
                res.set_content(manifest.toStdString(), "application/json");
            else
                res.set_content("{\"error\":{\"code\":3,\"msg\":\"Gone\"}}", "application/json"); // no pictures
        });
        QByteArray empty = manifest;
        // The original canvases move under an unused key, so "canvases" is left as an empty array
        // while the rest of the manifest stays the same.
        empty.replace(QByteArray("\"canvases\":["), QByteArray("\"canvases\":[],\"unused\":["));
        w.Serve("/empty.json", empty);

        QString url = w.fx.server.Url(path);
        // "hostile:" is eight characters long, so mid(8) keeps only the path for the hostile
        // server, and "dead:" points at a local port that the row expects to refuse the
        // connection.
        if (path.startsWith("hostile:"))
            url = hostile.Url(path.mid(8));
        else if (path.startsWith("dead:"))
            url = "http://127.0.0.1:9" + path.mid(5);
        // The status line is set to "Ready" first, so the final check proves that the failed open
        // replaced it.
        emit Ctl<TFullImagePage>(f, "FullImagePage")->statusMessage("Ready");
        w.Open(url);
        QVERIFY(!f.IsDocumentOpen());
        // replaceInStrings changes the expected log in place; both sides are joined with '|' so
        // that one comparison covers their order and count.
        QCOMPARE(w.prompt.Log().join('|'), log.replaceInStrings("%url", url).join('|'));
        QCOMPARE(Ctl<QLabel>(f, "Label_statusBar")->text(), status.replace("%url", url));
    }

    // A picture that fails says why in the status line, and a picture shown
    // after all leaves no "Loading ..." behind.
    void pictureFailureTold_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("first picture missing") << "first" << "Picture not loaded: HTTP 404 Not Found" << QStringList{};
        QTest::newRow("next picture missing") << "next" << "Picture not loaded: HTTP 404 Not Found" << QStringList{};
        // When only the sized address is missing, the picture is still expected to show, with no
        // status text and no prompt.
        QTest::newRow("sized address missing") << "fallback" << "" << QStringList{};
        QTest::newRow("not a picture") << "junk" << "Picture not loaded: the answer is not a picture"
                                       << QStringList{"message: An Error occured: unable to open image.\nThe answer is not a picture."};
    }
    void pictureFailureTold()
    {
        QFETCH(QString, failure);
        QFETCH(QString, status);
        QFETCH(QStringList, log);
        TTestWindow w;
        TMainForm& f = *w.form;
        // Picture 2 a plain image for the junk: it is fetched as it is.
        QByteArray manifest = w.images.Manifest(3, {}, failure == "junk" ? QSet<int>{1} : QSet<int>{});
        // Each failure breaks a different request: "first" and "next" make picture 0 or 1 missing
        // by id, "fallback" removes the ",600" sized path of picture 1, and "junk" points picture
        // 1's full-size address at served bytes that are not an image.
        if (failure == "first")
            w.images.SetMissingId("page0");
        else if (failure == "next")
            w.images.SetMissingId("page1");
        else if (failure == "fallback")
            w.images.SetMissing(w.images.SizedPath(1, ",600"));
        else if (failure == "junk")
            manifest.replace((w.images.ServiceId(1) + "/full/full/0/default.jpg").toUtf8(),
                             w.Serve("/junk.jpg", "no picture here").toUtf8());
        w.Open(w.Serve("/m.json", manifest));
        QVERIFY(f.IsDocumentOpen());
        // In every case except "first" the first picture loads cleanly, so the status line starts
        // empty before the test steps to picture 1 and waits for the loading to end.
        if (failure != "first") {
            QCOMPARE(Ctl<QLabel>(f, "Label_statusBar")->text(), QString());
            Ctl<QToolButton>(f, "SpeedButton_ImgNext")->click();
            QVERIFY(WaitIdle(f));
            QCOMPARE(f.Document()->CurrentPictureIndex(), 1);
        }
        QCOMPARE(Ctl<QLabel>(f, "Label_statusBar")->text(), status);
        // A picture is on screen exactly when the status line is empty: a failure leaves no bitmap
        // behind.
        QCOMPARE(Ctl<TImageViewerTarnix>(f, "FullImageNew")->Bitmap().isNull(), !status.isEmpty());
        // Only the non-image answer writes to the prompt; a missing picture is told only in the
        // status line.
        QCOMPARE(w.prompt.Log(), log);
    }

    // Cancel while the service holds the save's reply: the change is kept
    // for a later save, and that is all the window says.
    void cancelledSaveKeepsTheChange()
    {
        TTestWindow w(true, true);
        TMainForm& f = *w.form;
        auto release = std::make_shared<std::atomic<bool>>(false);
        auto held = std::make_shared<std::atomic<bool>>(false);
        // The fake API picks its answer from the "request" parameter, and any other request gets
        // an empty list as its result.
        w.fx.server.Handle("/api", [release, held](const httplib::Request& req, httplib::Response& res) {
            const std::string request = req.get_param_value("request");
            std::string result = "[]";
            if (request == "userAuthenticate") {
                result = "{\"userId\":\"7\",\"userName\":\"Tester\",\"userEmail\":\"\",\"userRoles\":[]}";
            } else if (request == "collectionGet") {
                result = "{\"updateCheckNum\":1,\"manifest\":\"\"}";
            } else if (request == "collectionSet") {
                *held = true;
                // The save's reply is held for up to 1000 × 10 ms = 10 s, unless it is released
                // sooner, which matches the 10 000 ms waits in the test.
                for (int i = 0; i < 1000 && !*release; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                result = "{\"updateCheckNum\":2,\"manifest\":\"\"}";
            }
            // Every answer, including the held one, is wrapped in an envelope with error code 0.
            res.set_content("{\"error\":{\"code\":0,\"msg\":\"OK\"},\"result\":" + result + "}", "application/json");
        });
        w.Open(w.Serve("/book.json", w.images.Manifest(2)));
        QVERIFY(f.IsDocumentOpen());
        QVERIFY(w.SignIn());
        // The prompt log is cleared after sign-in, so the final check sees only what the save and
        // its cancel produce.
        w.prompt.Clear();
        Ctl<QAction>(f, "ActionAddUrlToCollection")->trigger();
        // Waiting until the handler holds the reply makes sure the cancel hits a save that is
        // still running.
        QTRY_VERIFY_WITH_TIMEOUT(*held, 10000);
        QVERIFY(f.CollectionSync().Saving());
        QCOMPARE(Ctl<QLabel>(f, "LoaderLabel")->text(), QString("Saving ..."));
        QTest::mouseClick(Ctl<QPushButton>(f, "ButtonLoaderCancel"), Qt::LeftButton);
        // The cancel ends the save state at once, before the server has answered.
        QVERIFY(!f.CollectionSync().Saving());
        *release = true;
        // The held reply's end, and anything that follows from it, tell nothing more.
        QTRY_VERIFY_WITH_TIMEOUT(!Ctl<TDlbRestClient>(f, "DlbRestClient")->IsBusy(), 10000);
        QCOMPARE(Ctl<QLabel>(f, "Label_statusBar")->text(), QString("Not saved yet; the change is kept and will be saved later."));
        QVERIFY2(w.prompt.Log().isEmpty(), qPrintable(w.prompt.Log().join('|')));
        // The collection page still counts as changed, so a later save will send the change again.
        QVERIFY(Ctl<TCollectionPage>(f, "CollectionPage")->Changed());
        QVERIFY(!Ctl<QWidget>(f, "LayoutAniIndicator")->isVisible());
    }
};

FOLIANNE_TEST(TestMessages)
#include "tst_messages.moc"
