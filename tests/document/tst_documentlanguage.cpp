// The document's texts in another language: what it offers, and what it reads
// again when the language is chosen.
#include "document/Document.h"
#include "iiif/LanguageValue.h"
#include "support/TestMain.h"
#include "support/TestServer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <httplib.h>
#include <thread>

namespace {

const QByteArray kApi1 = "http://iiif.io/api/image/1/context.json";
const QByteArray kApi2 = "http://iiif.io/api/image/2/context.json";

QByteArray Tagged(const QByteArray& en, const QByteArray& de)
{
    return "[{\"@value\":\"" + en + "\",\"@language\":\"en\"},{\"@value\":\"" + de + "\",\"@language\":\"de\"}]";
}

// label: the label's JSON.
QByteArray Canvas(const QString& serviceId, const QByteArray& label, const QByteArray& context = kApi1)
{
    return "{\"label\":" + label + ",\"width\":700,\"height\":1000,\"images\":[{\"@type\":\"oa:Annotation\","
           "\"motivation\":\"sc:painting\",\"resource\":{\"@id\":\"" + serviceId.toUtf8() + "/full/full/0/default.jpg\","
           "\"service\":{\"@context\":\"" + context + "\",\"@id\":\"" + serviceId.toUtf8() + "\"}}}]}";
}

// A manifest whose label, description and one metadata text come in English
// and German (the metadata text as two entries under one label).
QByteArray Manifest(const QByteArrayList& canvases)
{
    return "{\"@context\":\"http://iiif.io/api/presentation/2/context.json\",\"@type\":\"sc:Manifest\","
           "\"@id\":\"http://example.org/m\",\"label\":" + Tagged("Title", "Titel") + ","
           "\"description\":" + Tagged("A book", "Ein Buch") + ","
           "\"metadata\":[{\"label\":\"Label ML\",\"value\":{\"@value\":\"VAL EN\",\"@language\":\"en\"}},"
           "{\"label\":\"Label ML\",\"value\":{\"@value\":\"val DE\",\"@language\":\"de\"}}],"
           "\"sequences\":[{\"canvases\":[" + canvases.join(',') + "]}]}";
}

} // namespace

class TestDocumentLanguage : public QObject {
    Q_OBJECT
    TTestServer server{16};

    // Loads url into d and waits for its end.
    static bool LoadAll(TDocument& d, const QString& url)
    {
        QSignalSpy loaded(&d, &TDocument::loaded);
        d.Load(url, false, NotCancellable);
        return loaded.wait(20000) || loaded.count() > 0;
    }

    // The document's texts as shown: its language, label, basic information
    // and metadata lines, and the first row's label.
    static QStringList Shown(const TDocument& d)
    {
        return {d.TextLanguage(), d.Info()._label, d.BasicInfoLines().join(QLatin1Char('|')),
                d.MetadataLines().join(QLatin1Char('|')), d.HasPicture(0) ? d.Picture(0).pLabel : QString()};
    }

private slots:
    void init() { SetPreferredLanguages({"en"}); }
    void cleanup() { SetPreferredLanguages({}); }

    void textsFollowTheChosenLanguage()
    {
        const QByteArray longGerman(60, 'g');
        server.Reply("/two.json", 200,
                     Manifest({Canvas(server.Url("/i/a"), Tagged("Front cover", "Vorderdeckel")),
                               Canvas(server.Url("/i/b"), "\"1r\""),
                               Canvas(server.Url("/i/c"), Tagged("Back", longGerman))}));
        TDocument d(QImage(4, 4, QImage::Format_RGB32));
        QVERIFY(LoadAll(d, server.Url("/two.json")));
        QCOMPARE(d.Languages(), (QStringList{"en", "de"}));
        QCOMPARE(d.TextLanguage(), QStringLiteral("en"));
        QCOMPARE(d.Info()._label, QStringLiteral("Title"));
        QVERIFY(d.MetadataLines().contains(QStringLiteral("VAL EN ")));
        QCOMPARE(d.Picture(0).pLabel, QStringLiteral("Front cover"));

        QSignalSpy changed(&d, &TDocument::textsChanged);
        d.SetTextLanguage(QStringLiteral("de"));
        QCOMPARE(d.WantedLanguages().value(0), QStringLiteral("de"));
        QCOMPARE(PreferredLanguages(), QStringList{"en"}); // the document's own choice
        QCOMPARE(d.TextLanguage(), QStringLiteral("de"));
        QVERIFY(changed.wait(5000));
        QCOMPARE(d.Info()._label, QStringLiteral("Titel"));
        QCOMPARE(d.Info()._description.value(0), QStringLiteral("Ein Buch"));
        QVERIFY(d.MetadataLines().contains(QStringLiteral("val DE ")));
        QVERIFY(!d.MetadataLines().contains(QStringLiteral("VAL EN ")));
        QVERIFY(d.MetadataLines().contains(QStringLiteral("Description: Ein Buch")));
        QVERIFY(d.BasicInfoLines().contains(QStringLiteral("Titel")));
        QCOMPARE(d.Picture(0).pLabel, QStringLiteral("Vorderdeckel"));
        QCOMPARE(d.Picture(1).pLabel, QStringLiteral("1r"));
        QCOMPARE(d.Picture(2).pLabel, QString::fromLatin1(longGerman)); // whole

        d.SetTextLanguage(QStringLiteral("en"));
        QVERIFY(changed.wait(5000));
        QCOMPARE(d.Info()._label, QStringLiteral("Title"));
        QCOMPARE(d.Picture(0).pLabel, QStringLiteral("Front cover"));
    }

    // Rows written after the choice, whose labels were read before it, come
    // in the chosen language too.
    void rowsStillToComeFollow()
    {
        std::atomic<bool> release{false};
        server.HandlePrefix("/held/", [&release](const httplib::Request&, httplib::Response& res) {
            for (int i = 0; i < 1000 && !release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.set_content("{}", "application/json");
        });
        QByteArrayList canvases{Canvas(server.Url("/i/p0"), Tagged("first", "erste"))};
        for (int i = 1; i < 6; ++i)
            canvases << Canvas(server.Url(QStringLiteral("/held/p%1").arg(i)), Tagged("later", "später"), kApi2);
        server.Reply("/held.json", 200, Manifest(canvases));

        TDocument d(QImage(4, 4, QImage::Format_RGB32));
        QSignalSpy loaded(&d, &TDocument::loaded);
        QSignalSpy opened(&d, &TDocument::opened);
        d.Load(server.Url("/held.json"), false, NotCancellable);
        QTRY_COMPARE(d.PictureCount(), 1); // the others wait for their services
        QSignalSpy changed(&d, &TDocument::textsChanged);
        d.SetTextLanguage(QStringLiteral("de"));
        QVERIFY(changed.wait(5000));
        QCOMPARE(d.Picture(0).pLabel, QStringLiteral("erste"));
        QVERIFY(d.Filling());
        release = true;
        QVERIFY(loaded.wait(10000) || loaded.count() > 0);
        QCOMPARE(d.PictureCount(), 6);
        for (int i = 1; i < 6; ++i)
            QCOMPARE(d.Picture(i).pLabel, QStringLiteral("später"));
    }

    // A new document offers its own languages; a reading for one that is gone says nothing.
    void aNewDocumentStartsAfresh()
    {
        server.Reply("/a.json", 200, Manifest({Canvas(server.Url("/i/a"), Tagged("one", "eins"))}));
        server.Reply("/plain.json", 200,
                     "{\"@id\":\"http://example.org/p\",\"label\":\"Plain\",\"sequences\":[{\"canvases\":["
                         + Canvas(server.Url("/i/b"), "\"p\"") + "]}]}");
        TDocument d(QImage(4, 4, QImage::Format_RGB32));
        QVERIFY(LoadAll(d, server.Url("/a.json")));
        QSignalSpy changed(&d, &TDocument::textsChanged);
        d.SetTextLanguage(QStringLiteral("de"));
        d.Close();
        QVERIFY(!changed.wait(300));
        QVERIFY(d.Languages().isEmpty());
        QCOMPARE(d.TextLanguage(), QString());

        QVERIFY(LoadAll(d, server.Url("/a.json")));
        QCOMPARE(d.Languages(), (QStringList{"en", "de"}));
        QCOMPARE(d.TextLanguage(), QStringLiteral("de")); // the choice stays for the next document
        QCOMPARE(d.Picture(0).pLabel, QStringLiteral("eins"));
        QVERIFY(LoadAll(d, server.Url("/plain.json")));
        QVERIFY(d.Languages().isEmpty());
        QCOMPARE(d.TextLanguage(), QString());
    }

    // Two documents open at once: the language chosen in one is that one's
    // alone. The other reads its texts in its own languages, now and when it
    // opens again, and its own choice leaves the first one's in place.
    void documentsChooseApart()
    {
        server.Reply("/apart.json", 200, Manifest({Canvas(server.Url("/i/a"), Tagged("Front cover", "Vorderdeckel"))}));
        const QString url = server.Url("/apart.json");
        TDocument first(QImage(4, 4, QImage::Format_RGB32));
        TDocument second(QImage(4, 4, QImage::Format_RGB32));
        QVERIFY(LoadAll(first, url));
        QVERIFY(LoadAll(second, url));
        const QStringList english = Shown(second);
        QCOMPARE(english.value(0), QStringLiteral("en"));
        QCOMPARE(english.value(1), QStringLiteral("Title"));

        QSignalSpy firstChanged(&first, &TDocument::textsChanged);
        QSignalSpy secondChanged(&second, &TDocument::textsChanged);
        first.SetTextLanguage(QStringLiteral("de"));
        QVERIFY(firstChanged.wait(5000));
        const QStringList german = Shown(first);
        QCOMPARE(german, QStringList({"de", "Titel", "Label: |Titel|Description: |Ein Buch",
                                      "URL: |http://example.org/m|Description: Ein Buch|Label ML: |val DE ",
                                      "Vorderdeckel"}));
        QCOMPARE(Shown(second), english);
        QVERIFY(LoadAll(second, url));
        QCOMPARE(Shown(second), english);
        QCOMPARE(secondChanged.count(), 0);

        second.SetTextLanguage(QStringLiteral("en"));
        QVERIFY(secondChanged.wait(5000));
        QCOMPARE(firstChanged.count(), 1);
        QCOMPARE(Shown(first), german);
        QVERIFY(LoadAll(first, url));
        QCOMPARE(Shown(first), german);
        QCOMPARE(Shown(second), english);
    }

    // Ten thousand canvases: the window's thread only takes the labels that
    // were read on the document's own thread.
    void manyCanvasesKeepTheWindowFree()
    {
        QByteArrayList canvases;
        for (int i = 0; i < 10000; ++i)
            canvases << Canvas(QStringLiteral("http://127.0.0.1:9/i/%1").arg(i),
                               Tagged("page " + QByteArray::number(i), "Seite " + QByteArray::number(i)));
        server.Reply("/many.json", 200, Manifest(canvases));
        TDocument d(QImage(4, 4, QImage::Format_RGB32));
        QVERIFY(LoadAll(d, server.Url("/many.json")));
        QCOMPARE(d.PictureCount(), 10000);

        // The longest stretch the window's thread is kept from its events
        // while the labels are read again.
        QElapsedTimer sinceTick;
        qint64 longest = 0;
        int ticks = 0;
        QTimer tick;
        tick.setInterval(1);
        connect(&tick, &QTimer::timeout, this, [&] {
            longest = std::max(longest, sinceTick.restart());
            ++ticks;
        });
        QSignalSpy changed(&d, &TDocument::textsChanged);
        QElapsedTimer asking;
        asking.start();
        sinceTick.start();
        tick.start();
        d.SetTextLanguage(QStringLiteral("de"));
        QVERIFY2(asking.elapsed() < 50, qPrintable(QString::number(asking.elapsed())));
        QVERIFY(changed.wait(20000));
        // One more turn of the thread after the texts were taken in: its gap counts too.
        const int ticksAtChange = ticks;
        QTRY_VERIFY(ticks > ticksAtChange);
        tick.stop();
        QVERIFY2(longest < 50, qPrintable(QString::number(longest)));
        QCOMPARE(d.Picture(0).pLabel, QStringLiteral("Seite 0"));
        QCOMPARE(d.Picture(9999).pLabel, QStringLiteral("Seite 9999"));
    }
};

FOLIANNE_TEST(TestDocumentLanguage)

#include "tst_documentlanguage.moc"
