// Real published manifests (../shared/fixtures) through the whole open
// pipeline: each one opens, or ends in one of the pipeline's failure paths;
// none crashes or hangs. Their image servers are not reachable from here.
// The Presentation 3 documents of the IIIF Cookbook (../shared/fixtures/p3)
// open for real: their image hosts are answered from loopback.
#include "AppFixture.h"
#include "Controls.h"
#include "LoopbackHosts.h"
#include "app/DocumentPage.h"
#include "app/FullImagePage.h"
#include "app/GalleryPage.h"
#include "app/MainForm.h"
#include "support/ScriptedPrompt.h"
#include "support/TestMain.h"
#include "viewer/ImageViewerTarnix.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>

namespace {

// What a Cookbook document opens as.
enum class TOpensAs { Unknown, Pictures, NoPictures, SoundOrVideo, Collection };

// One expected outcome for a Cookbook file, looked up by its file name. A file in the directory
// with no entry here gets the Unknown outcome and fails.
struct TP3Expectation {
    const char* file;
    TOpensAs opensAs;
    int count;      // pictures (canvases painting an image), or collection entries
    int apiVersion; // Image API version of the first picture row; 0: a plain image
};

// Read off each file: its canvases that paint an image, and the service of
// the first one's image.
const TP3Expectation kP3Expectations[] = {
    {"cookbook-0001-manifest.json", TOpensAs::Pictures, 1, 0},
    {"cookbook-0002-manifest.json", TOpensAs::SoundOrVideo, 1, 0}, // sound only
    {"cookbook-0004-manifest.json", TOpensAs::Pictures, 1, 0},
    {"cookbook-0005-manifest.json", TOpensAs::Pictures, 1, 3},
    {"cookbook-0006-manifest.json", TOpensAs::Pictures, 1, 3},
    {"cookbook-0009-manifest.json", TOpensAs::Pictures, 5, 3},
    {"cookbook-0011-manifest-continuous.json", TOpensAs::Pictures, 4, 3},
    {"cookbook-0011-manifest-individuals.json", TOpensAs::Pictures, 4, 3},
    {"cookbook-0024-manifest.json", TOpensAs::Pictures, 6, 3},
    {"cookbook-0029-manifest.json", TOpensAs::Pictures, 2, 3},
    {"cookbook-0030-collection.json", TOpensAs::Collection, 2, 0},
    {"cookbook-0030-manifest_v1.json", TOpensAs::Pictures, 5, 3},
    {"cookbook-0030-manifest_v2.json", TOpensAs::Pictures, 5, 3},
    {"cookbook-0032-collection.json", TOpensAs::Collection, 2, 0},
    {"cookbook-0032-manifest-01.json", TOpensAs::Pictures, 1, 3},
    {"cookbook-0032-manifest-02.json", TOpensAs::Pictures, 1, 3},
    {"cookbook-0046-manifest.json", TOpensAs::Pictures, 5, 3},
    {"cookbook-0057-manifest-v3.json", TOpensAs::Pictures, 1, 0},
    {"cookbook-0117-manifest.json", TOpensAs::Pictures, 1, 3},
    {"cookbook-0118-manifest.json", TOpensAs::Pictures, 1, 0},
    {"cookbook-0283-manifest.json", TOpensAs::Pictures, 4, 3}, // its second canvas paints nothing: a page without a picture
    {"cookbook-0540-manifest.json", TOpensAs::Pictures, 2, 0},
};

// Returns the decoded path part of an absolute URL. A row's ResId or ThumbUrl points at the
// loopback server once the document has been rewritten, so its path can be compared directly with
// the request paths the loopback hosts record.
QString LocalPath(const QString& url) { return QUrl(url).path(QUrl::FullyDecoded); }

} // namespace

// Lets QTest::addColumn<TOpensAs> and QFETCH carry the enum in the Presentation 3 data table.
Q_DECLARE_METATYPE(TOpensAs)

class TestFixturePipeline : public QObject {
    Q_OBJECT

private slots:
    // Adds one row per .json file in the shared manifests directory, named after the file. When
    // the directory is not found, no rows are added at all.
    void everyManifestOpensOrFailsCleanly_data()
    {
        QTest::addColumn<QString>("file");
        const QString dir = testmain::SharedFixture("manifests");
        if (dir.isEmpty())
            return;
        // Sorting by name keeps the row order and row names the same on every machine.
        for (const QString& f : QDir(dir).entryList({"*.json"}, QDir::Files, QDir::Name))
            QTest::newRow(qPrintable(f)) << dir + "/" + f;
    }
    // Opens one published manifest through the whole form and accepts any of three endings: a
    // collection showing its contents, a closed document whose prompt log holds a known failure,
    // or an open document with at least one picture.
    void everyManifestOpensOrFailsCleanly()
    {
        QFETCH(QString, file);
        if (file.isEmpty())
            QSKIP("../shared/fixtures is not available");
        // The fixture's server serves the manifest and also answers, through the loopback hosts,
        // every image address that the manifest names.
        TAppFixture fx;
        // The image hosts the manifest names are answered from loopback.
        TLoopbackHosts hosts(fx.server);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Rewrite points every address in the document at the loopback server. The empty
        // ForeignAddresses list then proves no address still leads to another host, so the run
        // never needs the network.
        const QByteArray served = hosts.Rewrite(f.readAll());
        QCOMPARE(hosts.ForeignAddresses(served), QStringList());
        fx.server.Reply("/m.json", 200, served);
        // Fixes the screen height the form sees at 600, so the layout does not depend on the
        // machine running the test.
        Environment().ScreenHeight = 600;
        // Every question the form asks is answered yes, and every notice is kept in the prompt's
        // Log for the failure check below.
        TScriptedPrompt prompt;
        prompt.SetDefaultAnswer(true);
        {
            // The form lives in its own block, so it is destroyed before the host and request
            // checks at the end. Anything it asks for while closing is therefore counted too.
            TMainForm form(&prompt);
            form.CreateCompanions();
            form.show();
            QVERIFY(WaitStartup(form));
            // Times the whole open, from setting the address to the form going idle.
            QElapsedTimer t;
            t.start();
            Ctl<QLineEdit>(form, "Edit_DocUrl")->setText(fx.server.Url("/m.json"));
            form.ButtonDocOpenClick();
            // The result of WaitIdle is not checked here. It may wait up to 120 s, and the
            // elapsed-time check below is what fails a run that takes 60 s or more.
            WaitIdle(form, 120000);
            // Stops loading thumbnails, so the gallery stops fetching while the form is checked
            // and then destroyed.
            Ctl<TGalleryPage>(form, "GalleryPage")->StopThumbnailLoader();
            QVERIFY(t.elapsed() < 60000);
            // Whatever the outcome, the busy indicator must be hidden and the main layout usable
            // again.
            QVERIFY(!Ctl<QWidget>(form, "LayoutAniIndicator")->isVisible());
            QVERIFY(Ctl<QWidget>(form, "LayoutDefault")->isEnabled());
            const QStringList log = prompt.Log();
            // Only the first line of a log entry is compared with these, because an entry can
            // carry more lines after it, such as the reason for the failure.
            static const QStringList failures{"notify: Manifest not valid!",
                                              "notify: An Error occured: unable to open service JSON ",
                                              "message: An Error occured: unable to open image."};
            // A collection is tested first, since it counts as a valid outcome whether or not
            // IsDocumentOpen reports true for it.
            if (form.Document()->Kind() == TDocumentKind::Collection) {
                // A collection opens as its contents.
                QVERIFY(!form.Document()->Collection().entries.isEmpty());
                QVERIFY(Ctl<QTabWidget>(form, "TabControlDocDetail")->isTabVisible(Ctl<QTabWidget>(form, "TabControlDocDetail")->indexOf(Ctl<TDocumentPage>(form, "DocumentPage")->ContentsTab())));
            } else if (!form.IsDocumentOpen()) {
                // The failure is known when any log entry starts with one of the listed notices,
                // or is any "message: " entry. When none matches, the whole log is printed, joined
                // with " | ".
                bool known = false;
                for (const QString& line : log)
                    known = known || failures.contains(line.section('\n', 0, 0)) || line.startsWith("message: "); // the reason follows
                QVERIFY2(known, qPrintable(log.join(" | ")));
            } else {
                // An open manifest must have produced at least one picture row.
                QVERIFY(form.Document()->PictureCount() > 0);
            }
        }
        // Nothing was asked of any other host, nor anything the document did not name.
        QCOMPARE(hosts.Unexpected(), QStringList());
        // Each request the server saw is the startup "/probe", the manifest itself, or a path
        // under the loopback hosts' prefix.
        for (const TRecordedRequest& r : fx.server.Requests())
            QVERIFY2(r.path == "/probe" || r.path == "/m.json" || r.path.startsWith(TLoopbackHosts::Prefix), qPrintable(r.path));
    }

    // The loopback hosts themselves: what a rewritten document names is
    // answered, anything else is recorded.
    void loopbackHostsAnswerWhatTheDocumentNames_data()
    {
        // Each row asks the loopback server for one path directly and gives the status and the
        // kind of body it must return.
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("answer"); // image format, "info<version>", or empty
        // A named Image API 3 service answers any size under its base, such as ",150" here, with a
        // JPEG, even though the document names only "max".
        QTest::newRow("service size") << "/h/a.example/img/p1/full/,150/0/default.jpg" << 200 << "JPEG";
        QTest::newRow("named image") << "/h/a.example/img/p1/full/max/0/default.jpg" << 200 << "JPEG";
        QTest::newRow("version 3 info") << "/h/a.example/img/p1/info.json" << 200 << "info3";
        // The version 2 service is named with a trailing slash, yet its info.json is answered at
        // the base followed by "/info.json".
        QTest::newRow("version 2 info") << "/h/b.example/iiif/p2/info.json" << 200 << "info2";
        QTest::newRow("version 2 region") << "/h/b.example/iiif/p2/0,0,100,100/!90,90/0/default.jpg" << 200 << "JPEG";
        QTest::newRow("plain png") << "/h/c.example/plain.png" << 200 << "PNG";
        // These four paths were never named by the document. Each gets a 404 and is recorded as
        // Unexpected.
        QTest::newRow("unnamed image") << "/h/c.example/other.png" << 404 << "";
        QTest::newRow("unnamed service") << "/h/a.example/img/p9/info.json" << 404 << "";
        QTest::newRow("named, not a picture") << "/h/c.example/notes.pdf" << 404 << "";
        // The plain image is not a service, so Image API paths below it are not answered.
        QTest::newRow("below a plain image") << "/h/c.example/plain.png/full/max/0/default.jpg" << 404 << "";
    }
    // Rewrites a small document with three items, then fetches one path from the server the way
    // the app would, and checks the body and what the hosts recorded.
    void loopbackHostsAnswerWhatTheDocumentNames()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, answer);
        TTestServer server;
        TLoopbackHosts hosts(server);
        // The three items are a version 3 image with an ImageService3, an http version 2 image
        // whose service uses "@id", and a plain PNG written with JSON-escaped slashes that also
        // names a PDF rendering.
        const QByteArray served = hosts.Rewrite(
            "{\"@context\":\"http://iiif.io/api/presentation/3/context.json\",\"items\":["
            "{\"id\":\"https://a.example/img/p1/full/max/0/default.jpg\","
            "\"service\":[{\"id\":\"https://a.example/img/p1\",\"type\":\"ImageService3\",\"profile\":\"level1\"}]},"
            "{\"@id\":\"http://b.example/iiif/p2/full/full/0/default.jpg\","
            "\"service\":{\"@context\":\"http://iiif.io/api/image/2/context.json\",\"@id\":\"http://b.example/iiif/p2/\","
            "\"profile\":\"http://iiif.io/api/image/2/level1.json\"}},"
            "{\"id\":\"https:\\/\\/c.example\\/plain.png\",\"rendering\":{\"id\":\"https://c.example/notes.pdf\"}}]}");
        // Identifiers stay, every address leads to the loopback server.
        QVERIFY(served.contains("\"@context\":\"http://iiif.io/api/presentation/3/context.json\""));
        // The context and profile URLs identify specifications and are not addresses, so they must
        // come through unchanged.
        QVERIFY(served.contains("\"@context\":\"http://iiif.io/api/image/2/context.json\""));
        QVERIFY(served.contains("\"profile\":\"http://iiif.io/api/image/2/level1.json\""));
        // The escaped address of the plain image comes out as an unescaped loopback URL, found
        // byte for byte.
        QVERIFY(served.contains(server.Url("/h/c.example/plain.png").toUtf8()));
        QCOMPARE(hosts.ForeignAddresses(served), QStringList());

        // Calls the server directly with httplib, without the app, on the port the test server
        // listens on.
        httplib::Client client("127.0.0.1", server.Port());
        const httplib::Result res = client.Get(path.toStdString());
        QVERIFY(res);
        QCOMPARE(res->status, status);
        const QByteArray body = QByteArray::fromStdString(res->body);
        // For "info3", version is "3", so the context must end in "image/3/context.json" and the
        // key is "id". For "info2" the key is "@id". chopped(10) drops "/info.json", so
        // "/h/a.example/img/p1/info.json" must give the identifier "/h/a.example/img/p1".
        if (answer.startsWith(QLatin1String("info"))) {
            const QJsonObject info = QJsonDocument::fromJson(body).object();
            const QString version = answer.mid(4);
            QCOMPARE(info.value("@context").toString(), "http://iiif.io/api/image/" + version + "/context.json");
            QCOMPARE(info.value(version == "3" ? "id" : "@id").toString(), server.Url(path.chopped(10)));
            QVERIFY(info.value("width").toInt() > 0 && info.value("height").toInt() > 0);
            // The info request is recorded as exactly this one path and nothing else.
            QCOMPARE(hosts.InfoRequests(), QStringList{path});
        } else if (!answer.isEmpty()) {
            QImage image;
            // The body must decode in the format named by the row, "JPEG" or "PNG", and stay
            // within 400 x 400.
            QVERIFY(image.loadFromData(body, qPrintable(answer)));
            QVERIFY(image.width() <= 400 && image.height() <= 400);
            QCOMPARE(hosts.PictureRequests(), QStringList{path});
        }
        // A path is in Unexpected exactly when it was answered with 404.
        QCOMPARE(hosts.Unexpected(), status == 404 ? QStringList{path} : QStringList());
    }

    // When the p3 directory is missing, a single "none" row with an empty file is added, so the
    // test skips instead of running with no rows. Otherwise each file gets the expectation entry
    // with its name.
    void presentation3FixturesOpen_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<TOpensAs>("opensAs");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("apiVersion");
        const QString dir = testmain::SharedFixture("p3");
        if (dir.isEmpty()) {
            QTest::newRow("none") << QString() << TOpensAs::Unknown << 0 << 0;
            return;
        }
        for (const QString& f : QDir(dir).entryList({"*.json"}, QDir::Files, QDir::Name)) {
            // The null file name is never read. Only the matched entry's file name is compared.
            TP3Expectation e{nullptr, TOpensAs::Unknown, 0, 0}; // a new file fails until it is described
            for (const TP3Expectation& known : kP3Expectations)
                if (f == QLatin1String(known.file))
                    e = known;
            QTest::newRow(qPrintable(f)) << dir + "/" + f << e.opensAs << e.count << e.apiVersion;
        }
    }
    // Opens one Cookbook document against loopback image hosts and checks that it ends up in the
    // state its expectation names. For picture documents, it also checks which images were
    // fetched.
    void presentation3FixturesOpen()
    {
        QFETCH(QString, file);
        QFETCH(TOpensAs, opensAs);
        QFETCH(int, count);
        QFETCH(int, apiVersion);
        if (file.isEmpty())
            QSKIP("../shared/fixtures is not available");
        // QVERIFY2 returns from the test on failure, so a file without an expectation stops here.
        // This is also why the Unknown case below is never reached.
        QVERIFY2(opensAs != TOpensAs::Unknown, "no expectation written for this file");
        TAppFixture fx;
        TLoopbackHosts hosts(fx.server);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray served = hosts.Rewrite(f.readAll());
        QCOMPARE(hosts.ForeignAddresses(served), QStringList());
        // The space after the colon matches how the fixture files are written, so this also shows
        // that Rewrite left the context untouched.
        QVERIFY(served.contains("\"@context\": \"http://iiif.io/api/presentation/3/context.json\""));
        fx.server.Reply("/m.json", 200, served);
        Environment().ScreenHeight = 600;
        TScriptedPrompt prompt;
        prompt.SetDefaultAnswer(true);
        {
            TMainForm form(&prompt);
            form.CreateCompanions();
            // A fixed window size gives the gallery and the full view the same layout on every
            // run.
            form.resize(1156, 636);
            form.show();
            QVERIFY(WaitStartup(form));
            Ctl<QLineEdit>(form, "Edit_DocUrl")->setText(fx.server.Url("/m.json"));
            form.ButtonDocOpenClick();
            // Unlike the manifest sweep, the open must reach idle within 60 s.
            QVERIFY(WaitIdle(form, 60000));
            const QStringList log = prompt.Log();

            switch (opensAs) {
            case TOpensAs::Unknown:
                break;
            // A document with no pictures must stay closed, end its log with the no-pictures
            // notice, and ask for no images.
            case TOpensAs::NoPictures:
                QVERIFY(!form.IsDocumentOpen());
                QVERIFY(!log.isEmpty());
                QCOMPARE(log.last(), QStringLiteral("notify: This document has no pictures to show."));
                QCOMPARE(hosts.PictureRequests(), QStringList());
                break;
            // The text starts with the count of sound or video items; the one sound file in the
            // table gives "1 items". No picture may be asked for.
            case TOpensAs::SoundOrVideo:
                // Open with its texts, the note in place of the gallery, nothing asked for.
                QVERIFY2(form.IsDocumentOpen(), qPrintable(log.join(" | ")));
                QCOMPARE(form.Document()->PictureCount(), count);
                QVERIFY(form.Document()->SoundAndVideo().startsWith(
                    QStringLiteral("This document holds sound or video (1 items), which this reader does not play.")));
                QCOMPARE(hosts.PictureRequests(), QStringList());
                break;
            // A collection's entry count is compared with count, and its contents tab must be
            // visible.
            case TOpensAs::Collection: {
                QCOMPARE(form.Document()->Kind(), TDocumentKind::Collection);
                QCOMPARE(form.Document()->Collection().entries.size(), count);
                QTabWidget* tabs = Ctl<QTabWidget>(form, "TabControlDocDetail");
                QVERIFY(tabs->isTabVisible(tabs->indexOf(Ctl<TDocumentPage>(form, "DocumentPage")->ContentsTab())));
                break;
            }
            case TOpensAs::Pictures: {
                QVERIFY2(form.IsDocumentOpen(), qPrintable(log.join(" | ")));
                QCOMPARE(form.Document()->Kind(), TDocumentKind::Manifest3);
                QCOMPARE(form.Document()->PictureCount(), count);
                QCOMPARE(form.Document()->Picture(0).ImageApiVersion, apiVersion);
                // The full view's bitmap for picture 0 loads asynchronously, so the test polls for
                // up to 20 s.
                QTRY_VERIFY_WITH_TIMEOUT(!Ctl<TImageViewerTarnix>(form, "FullImageNew")->Bitmap().isNull(), 20000);
                // Polls for up to 30 s until no row is still loading. A row counts as loading
                // while it is Dirty and has neither a ThumbError nor a Missing note.
                QTRY_VERIFY_WITH_TIMEOUT(
                    [&form] {
                        for (const TPictureRow& row : form.Document()->Pictures().Rows())
                            if (row.Dirty && row.ThumbError.isEmpty() && row.Missing.isEmpty()) // still on its way
                                return false;
                        return true;
                    }(),
                    30000);
                // Every thumbnail and picture 0 came from the loopback hosts:
                // a row with an image service is asked for a size of its image,
                // a row with a thumbnail for that, and a plain image without
                // one shows a placeholder in the gallery.
                const QStringList pictures = hosts.PictureRequests();
                // Counts the recorded picture requests whose path starts with the given prefix.
                const auto asked = [&pictures](const QString& prefix) {
                    int n = 0;
                    for (const QString& path : pictures)
                        n += path.startsWith(prefix) ? 1 : 0;
                    return n;
                };
                // Counts rows marked Missing, meaning canvases that paint nothing.
                int withoutPicture = 0;
                for (int i = 0; i < form.Document()->PictureCount(); ++i) {
                    const TPictureRow& row = form.Document()->Picture(i);
                    QVERIFY2(row.ThumbError.isEmpty(), qPrintable(row.ThumbError));
                    // A row without a picture has no resource id and is skipped before the bitmap
                    // and request checks.
                    if (!row.Missing.isEmpty()) {
                        // A page without a picture: nothing to ask for, counted with the others.
                        QVERIFY(row.ResId.isEmpty());
                        ++withoutPicture;
                        continue;
                    }
                    QVERIFY(!row.Dirty);
                    QVERIFY(!row.Bitmap.isNull());
                    // With an Image API version, the prefix below drops the last four path
                    // segments, region/size/rotation/quality, so
                    // "/h/a.example/img/p1/full/max/0/default.jpg" gives "/h/a.example/img/p1/"
                    // and matches any size requested from that service.
                    const QString image = LocalPath(row.ResId);
                    // A service's sizes, or the plain image itself.
                    const QString prefix =
                        row.ImageApiVersion ? image.section(QLatin1Char('/'), 0, -5) + QLatin1Char('/') : image;
                    // Picture 0 must have been asked for at least once for the full view. A row
                    // with its own thumbnail must have that exact path requested. A row without
                    // one but with a service adds one more request for its thumbnail size. A plain
                    // image adds nothing.
                    int expected = i == 0 ? 1 : 0; // the picture shown
                    if (row.IsThumb)
                        QVERIFY2(pictures.contains(LocalPath(row.ThumbUrl)), qPrintable(row.ThumbUrl));
                    else if (row.ImageApiVersion)
                        ++expected; // its thumbnail
                    // At least, not exactly: the same prefix may be asked for more than once.
                    QVERIFY2(asked(prefix) >= expected,
                             qPrintable(QStringLiteral("%1 asked %2 times; asked: %3").arg(prefix).arg(asked(prefix)).arg(pictures.join(' '))));
                }
                // Only cookbook-0283 has a canvas without a picture, and it has exactly one.
                QCOMPARE(withoutPicture, file.endsWith(QLatin1String("cookbook-0283-manifest.json")) ? 1 : 0);
                break;
            }
            }
            // Stops the thumbnail loader and waits for idle before the indicator check, whatever
            // the outcome was.
            Ctl<TGalleryPage>(form, "GalleryPage")->StopThumbnailLoader();
            QVERIFY(WaitIdle(form));
            QVERIFY(!Ctl<QWidget>(form, "LayoutAniIndicator")->isVisible());
        }
        // Nothing was asked of the hosts that the document did not name (a
        // plain image is fetched as it is, never at an Image API size).
        const QStringList unexpected = hosts.Unexpected();
        // Unexpected lists the paths the hosts answered with 404; any entry is printed on failure.
        QVERIFY2(unexpected.isEmpty(), qPrintable("unexpected: " + unexpected.join(' ')));
        // Each request the server saw is the startup "/probe", the manifest itself, or a path
        // under the loopback prefix.
        for (const TRecordedRequest& r : fx.server.Requests())
            QVERIFY2(r.path == "/probe" || r.path == "/m.json" || r.path.startsWith(TLoopbackHosts::Prefix),
                     qPrintable(r.path));
    }
};

FOLIANNE_TEST(TestFixturePipeline)
#include "tst_fixturepipeline.moc"
