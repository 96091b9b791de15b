// The open of a document without a window: the controller's stages and
// reports, in order, against a loopback server; how a failure, a Cancel, a
// stopped fill and a second open end it.
#include "app/HeldAnswer.h" // tests/app: the held route of the fill tests
#include "document/Document.h"
#include "document/OpenController.h"
#include "support/TestMain.h"
#include "support/TestServer.h"

#include <QTest>

namespace {

const QByteArray kApi1 = "http://iiif.io/api/image/1/context.json";
const QByteArray kApi2 = "http://iiif.io/api/image/2/context.json";

QByteArray Canvas(const QString& serviceId, const QByteArray& context)
{
    return "{\"label\":\"p\",\"width\":700,\"height\":1000,\"images\":[{\"@type\":\"oa:Annotation\","
           "\"motivation\":\"sc:painting\",\"resource\":{\"@id\":\"" + serviceId.toUtf8() + "/full/full/0/default.jpg\","
           "\"service\":{\"@context\":\"" + context + "\",\"@id\":\"" + serviceId.toUtf8() + "\"}}}]}";
}

QByteArray Manifest(const QByteArrayList& canvases)
{
    return "{\"@context\":\"http://iiif.io/api/presentation/2/context.json\",\"@type\":\"sc:Manifest\","
           "\"@id\":\"http://example.org/m\",\"label\":\"Book\",\"sequences\":[{\"canvases\":[" + canvases.join(',') + "]}]}";
}

QString CommandName(TOpenCommand command)
{
    switch (command) {
    case TOpenCommand::None:
        return QStringLiteral("none");
    case TOpenCommand::AddressBar:
        return QStringLiteral("address bar");
    case TOpenCommand::Collection:
        return QStringLiteral("collection");
    }
    return QString();
}

QString StageName(TOpenStage stage)
{
    switch (stage) {
    case TOpenStage::None:
        return QStringLiteral("None");
    case TOpenStage::Validating:
        return QStringLiteral("Validating");
    case TOpenStage::Loading:
        return QStringLiteral("Loading");
    case TOpenStage::Filling:
        return QStringLiteral("Filling");
    }
    return QString();
}

// A document and its controller, with the controller's reports in order.
struct TOpening {
    TDocument document{QImage(4, 4, QImage::Format_RGB32)};
    bool shown = false; // what the window would show
    TOpenController open{document, [this] { return shown; }};
    QStringList reports;
    TValidation validation;
    TLoadFailure failure;
    QString outcome;

    TOpening()
    {
        QObject::connect(&open, &TOpenController::started, [this](TOpenStage s) { reports << "started " + StageName(s); });
        QObject::connect(&open, &TOpenController::validated, [this](const TValidation& v) {
            reports << "validated";
            validation = v;
        });
        QObject::connect(&open, &TOpenController::unreachable, [this] { reports << "unreachable"; });
        QObject::connect(&open, &TOpenController::documentStarted, [this] { reports << "documentStarted"; });
        QObject::connect(&open, &TOpenController::documentOpened, [this] { reports << "documentOpened"; });
        QObject::connect(&open, &TOpenController::firstRowsReady, [this] { reports << "firstRowsReady"; });
        QObject::connect(&open, &TOpenController::rowsReady, [this] { reports << "rowsReady"; });
        QObject::connect(&open, &TOpenController::loaded, [this] { reports << "loaded"; });
        QObject::connect(&open, &TOpenController::collectionOpened, [this] { reports << "collectionOpened"; });
        QObject::connect(&open, &TOpenController::failed, [this](const TLoadFailure& f) {
            reports << "failed";
            failure = f;
        });
        QObject::connect(&open, &TOpenController::discarded, [this](const QString& o) {
            reports << "discarded";
            outcome = o;
        });
        QObject::connect(&open, &TOpenController::cancelled, [this](bool kept) { reports << (kept ? "cancelled, kept" : "cancelled"); });
        QObject::connect(&open, &TOpenController::fillStopped, [this] { reports << "fillStopped"; });
        QObject::connect(&open, &TOpenController::commandEnded,
                         [this](TOpenCommand c) { reports << "commandEnded " + CommandName(c); });
        QObject::connect(&open, &TOpenController::finished, [this] { reports << "finished"; });
    }
    // The reports from the first rows on collapse their repeats (rows come in any grouping).
    QStringList Reports() const
    {
        QStringList r;
        for (const QString& s : reports)
            if (r.isEmpty() || r.last() != s || s != "rowsReady")
                r << s;
        return r;
    }
};

} // namespace

class TestOpenController : public QObject {
    Q_OBJECT
    // Held answers keep a worker each until released.
    TTestServer server{16};

    // A book of three canvases whose second waits for its information
    // document (held): picture 0 can be shown while the fill waits.
    QString ServeHeldBook(const QString& path, THold& hold)
    {
        const QString held = server.Url(path + "/held");
        hold.Serve(server, path + "/held/info.json",
                   "{\"@context\":\"" + kApi2 + "\",\"@id\":\"" + held.toUtf8()
                       + "\",\"width\":700,\"height\":1000,\"profile\":[\"http://iiif.io/api/image/2/level1.json\"]}");
        server.Reply(path + "/manifest.json", 200,
                     Manifest({Canvas(server.Url(path + "/a"), kApi1), Canvas(held, kApi2), Canvas(server.Url(path + "/c"), kApi1)}));
        return server.Url(path + "/manifest.json");
    }

    // Opens url as the address bar does and waits until picture 0 could be
    // shown while the fill waits; then says it is.
    static bool StartFill(TOpening& o, const QString& url, const THold& hold)
    {
        o.open.Open(url);
        if (!QTest::qWaitFor([&] { return o.reports.contains("firstRowsReady"); }, 15000) || !hold.Holding())
            return false;
        o.shown = true; // the window built its gallery
        o.open.PictureShown();
        return o.open.Stage() == TOpenStage::Filling;
    }

private slots:
    // Validating, Loading, Filling and the end, each reported as it comes;
    // the command ends with picture 0, the open with the last row.
    void aValidManifestGoesThroughItsStages()
    {
        TOpening o;
        THold hold;
        const QString url = ServeHeldBook("/stages", hold);
        o.open.Open("  " + url + " ");
        QCOMPARE(o.open.Stage(), TOpenStage::Validating);
        QVERIFY(o.open.HoldsWindow());
        QCOMPARE(o.open.Url(), url);
        QTRY_COMPARE_WITH_TIMEOUT(o.open.Stage(), TOpenStage::Loading, 15000);
        QVERIFY(o.open.HoldsWindow());
        QVERIFY(o.open.Validated());
        QTRY_VERIFY_WITH_TIMEOUT(o.reports.contains("firstRowsReady"), 15000);
        QCOMPARE(o.reports, (QStringList{"started Validating", "started Loading", "validated", "documentStarted",
                                         "documentOpened", "firstRowsReady"}));
        QCOMPARE(o.validation.outcome, TValidation::Valid);
        QCOMPARE(o.document.PictureCount(), 1);

        o.open.PictureShown();
        QCOMPARE(o.open.Stage(), TOpenStage::Filling);
        QVERIFY(!o.open.HoldsWindow());
        hold.Release();
        QTRY_VERIFY_WITH_TIMEOUT(o.reports.contains("finished"), 15000);
        QCOMPARE(o.Reports(), (QStringList{"started Validating", "started Loading", "validated", "documentStarted",
                                           "documentOpened", "firstRowsReady", "commandEnded address bar",
                                           "started Filling", "rowsReady", "loaded", "finished"}));
        QCOMPARE(o.open.Stage(), TOpenStage::None);
        QCOMPARE(o.document.PictureCount(), 3);
        QVERIFY(!o.document.Stopped());

        // The open document again: the command ends, nothing is read.
        o.reports.clear();
        server.ClearLog();
        o.open.Open(url);
        QCOMPARE(o.reports, QStringList{"commandEnded none"});
        QCOMPARE(o.open.Stage(), TOpenStage::None);
        QCOMPARE(server.Hits("/stages/manifest.json"), 0);
    }

    // A manifest that is not there: the open ends with why, and no document.
    void aMissingManifestFails_data()
    {
        QTest::addColumn<bool>("validated");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("validated first") << true << QStringList{"started Validating", "validated", "commandEnded address bar"};
        QTest::newRow("loaded at once") << false
                                        << QStringList{"started Loading", "documentStarted", "failed", "discarded",
                                                       "commandEnded none", "finished"};
    }
    void aMissingManifestFails()
    {
        QFETCH(bool, validated);
        QFETCH(QStringList, expected);
        TOpening o;
        server.Reply("/missing.json", 404, "not here", "text/plain");
        const QString url = server.Url("/missing.json");
        if (validated)
            o.open.Open(url);
        else
            o.open.Reopen(url);
        QTRY_VERIFY_WITH_TIMEOUT(o.reports.filter("commandEnded").size() == 1, 15000);
        QTRY_COMPARE(o.reports, expected);
        QCOMPARE(o.open.Stage(), TOpenStage::None);
        if (validated) {
            QCOMPARE(o.validation.outcome, TValidation::DownloadFailed);
            QCOMPARE(o.validation.status, 404);
        } else {
            // The load reads what came as the document: it has no pictures.
            QCOMPARE(o.failure.message, QString("The document has no pictures."));
            QCOMPARE(o.outcome, QString("Not opened: the document has no pictures"));
        }
        QVERIFY(!o.document.HasManifest());
        QCOMPARE(o.document.PictureCount(), 0);
    }

    // A Cancel before the document's address has answered (while it is
    // validated, or loaded without validation): the open ends at once, the
    // document open before stays, and nothing of the cancelled one comes later.
    void cancelBeforeTheAddressAnswers_data()
    {
        QTest::addColumn<bool>("validate");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("validating") << true << QStringList{"started Validating", "cancelled, kept", "commandEnded address bar"};
        QTest::newRow("loading") << false << QStringList{"started Loading", "cancelled, kept", "commandEnded none"};
    }
    void cancelBeforeTheAddressAnswers()
    {
        QFETCH(bool, validate);
        QFETCH(QStringList, expected);
        TOpening o;
        o.shown = true;
        THold hold;
        const QString path = validate ? "/slowvalid.json" : "/slowload.json";
        hold.Serve(server, path, Manifest({Canvas(server.Url("/v/a"), kApi1)}));
        if (validate)
            o.open.Open(server.Url(path));
        else
            o.open.Reopen(server.Url(path));
        QTRY_VERIFY_WITH_TIMEOUT(hold.Holding(), 15000);
        o.open.Cancel();
        QCOMPARE(o.reports, expected);
        QCOMPARE(o.open.Stage(), TOpenStage::None);
        QVERIFY(o.open.WasOpen());

        // The held answer comes now; the next open's reports are the only ones.
        hold.Release();
        o.reports.clear();
        server.Reply("/next.json", 200, Manifest({Canvas(server.Url("/n/a"), kApi1)}));
        o.open.Open(server.Url("/next.json"));
        QTRY_VERIFY_WITH_TIMEOUT(o.reports.contains("firstRowsReady"), 15000);
        o.open.PictureShown();
        QTRY_VERIFY_WITH_TIMEOUT(o.reports.contains("finished"), 15000);
        QCOMPARE(o.reports.count("validated"), 1);
        QCOMPARE(o.reports.count("started Loading"), 1);
        QCOMPARE(o.document.currentDocumentUrl(), server.Url("/next.json"));
    }

    // Stopping the fill (or a Cancel while it runs) keeps the rows read.
    void stopFillKeepsTheRowsRead_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("StopFill") << false;
        QTest::newRow("Cancel") << true;
    }
    void stopFillKeepsTheRowsRead()
    {
        QFETCH(bool, cancel);
        TOpening o;
        THold hold;
        const QString url = ServeHeldBook(cancel ? "/cancelfill" : "/stopfill", hold);
        QVERIFY(StartFill(o, url, hold));
        o.reports.clear();
        if (cancel)
            o.open.Cancel();
        else
            o.open.StopFill();
        QCOMPARE(o.reports, (QStringList{"fillStopped", "finished"}));
        QCOMPARE(o.open.Stage(), TOpenStage::None);
        QVERIFY(o.document.Stopped());
        QVERIFY(!o.document.Filling());
        QCOMPARE(o.document.currentDocumentUrl(), url);
        QCOMPARE(o.document.PictureCount(), 1);
        QCOMPARE(o.document.CanvasCount(), 3);
        // The held row comes no more.
        hold.Release();
        o.open.StopFill(); // no fill: nothing to stop
        QCOMPARE(o.reports, (QStringList{"fillStopped", "finished"}));

        // Stopped, the same address opens again, whole.
        o.reports.clear();
        o.open.Open(url);
        QCOMPARE(o.open.Stage(), TOpenStage::Validating);
        QTRY_VERIFY_WITH_TIMEOUT(o.reports.contains("firstRowsReady"), 15000);
        o.open.PictureShown();
        QTRY_VERIFY_WITH_TIMEOUT(o.reports.contains("finished"), 15000);
        QCOMPARE(o.document.PictureCount(), 3);
        QVERIFY(!o.document.Stopped());
    }

    // A new open while pictures fill in stops the fill first; the same
    // address while its fill goes on is left to go on.
    void aSecondOpenStopsTheFillFirst()
    {
        TOpening o;
        THold hold;
        const QString url = ServeHeldBook("/first", hold);
        QVERIFY(StartFill(o, url, hold));
        o.reports.clear();
        o.open.Open(url);
        QVERIFY(o.reports.isEmpty());
        QCOMPARE(o.open.Stage(), TOpenStage::Filling);

        server.Reply("/second.json", 200, Manifest({Canvas(server.Url("/s/a"), kApi1)}));
        o.open.Open(server.Url("/second.json"));
        QCOMPARE(o.reports, (QStringList{"fillStopped", "finished", "started Validating"}));
        QVERIFY(o.document.Stopped());
        QCOMPARE(o.document.PictureCount(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(o.reports.contains("firstRowsReady"), 15000);
        o.open.PictureShown();
        QTRY_VERIFY_WITH_TIMEOUT(o.reports.count("finished") == 2, 15000);
        QCOMPARE(o.document.currentDocumentUrl(), server.Url("/second.json"));
        QCOMPARE(o.document.PictureCount(), 1);
        QVERIFY(!o.document.Stopped());
        QVERIFY(o.open.WasOpen()); // the first was shown when the second began to load
    }
};

FOLIANNE_TEST(TestOpenController)
#include "tst_opencontroller.moc"
