// Real manifests published by others (../shared/fixtures): the validator's
// verdicts listed beside them, and every canvas mapped without a crash or a hang.
#include "iiif/PictureFill.h"
#include "iiif/Validator.h"
#include "support/ScriptedPrompt.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

// The verdict table of SOURCES.md: file name -> "valid", "invalid" or "raises".
QMap<QString, QString> Verdicts(const QString& sourcesPath)
{
    QMap<QString, QString> verdicts;
    QFile f(sourcesPath);
    // A missing or unreadable SOURCES.md yields an empty map, so every row of verdicts() gets an
    // empty verdict and is skipped rather than failed.
    if (!f.open(QIODevice::ReadOnly))
        return verdicts;
    // Every "## " heading resets inTable, and only a heading that contains "Verdicts" turns it on,
    // so rows of the same shape in other sections are ignored.
    bool inTable = false;
    // A row must have exactly two cells: a .json file name and one of the three verdicts. For
    // example, "| a-b.json | raises |" inserts a-b.json mapped to raises, and a later row for the
    // same file replaces the earlier one.
    static const QRegularExpression row(QStringLiteral(R"(^\|\s*([\w.-]+\.json)\s*\|\s*(valid|invalid|raises)\s*\|\s*$)"));
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("## ")))
            inTable = line.contains(QLatin1String("Verdicts"));
        // The line is matched after trimming, so indented or space-padded rows still count. A
        // heading line never matches the pattern.
        const auto m = row.match(line.trimmed());
        if (inTable && m.hasMatch())
            verdicts.insert(m.captured(1), m.captured(2));
    }
    return verdicts;
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    // An unopenable file gives an empty array, which the callers pass on as if it were the
    // document.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestFixtures : public QObject {
    Q_OBJECT
    QString dir;

private slots:
    void initTestCase()
    {
        // An empty path means the shared fixtures are absent, and QSKIP in initTestCase skips
        // every test of the class.
        dir = testmain::SharedFixture(QStringLiteral("manifests"));
        if (dir.isEmpty())
            QSKIP("../shared/fixtures is not available");
    }

    void verdicts_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("verdict");
        // Rows come from the directory listing sorted by name, not from the table. A file the
        // table does not list gets an empty verdict from value().
        const auto verdicts = Verdicts(testmain::SharedFixture(QStringLiteral("SOURCES.md")));
        const QStringList files = QDir(dir).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        for (const QString& file : files)
            QTest::newRow(qPrintable(file)) << file << verdicts.value(file);
    }
    void verdicts()
    {
        QFETCH(QString, file);
        QFETCH(QString, verdict);
        if (verdict.isEmpty())
            QSKIP("no verdict listed for this file");
        QList<TValidatorErrorMsg> messages;
        QString outcome;
        try {
            // Each way the call can end maps to one word of the table: true to valid, false to
            // invalid, an EFolianneError to raises. Any other exception is not caught here.
            outcome = ValidateManifest(ReadAll(dir + QLatin1Char('/') + file), messages) ? QStringLiteral("valid")
                                                                                          : QStringLiteral("invalid");
        } catch (const EFolianneError&) {
            outcome = QStringLiteral("raises");
        }
        QCOMPARE(outcome, verdict);
        // At least one message is required whatever the outcome, including a valid verdict.
        QVERIFY(!messages.isEmpty());
    }

    // Every canvas of every manifest goes through the canvas model; errors are
    // allowed (they stop a document from opening), crashes and hangs are not.
    // Information documents come from a canned answer, never from the network.
    void everyCanvasMaps()
    {
        TScriptedPrompt prompt;
        const QByteArray info = ReadAll(testmain::SharedFixture(QStringLiteral("info/spec21-full-example.json")));
        int fetches = 0;
        // The canned fetch ignores the URL and returns the spec example for every request. It
        // reports failure only when that fixture could not be read, and it counts calls so the
        // test can prove fetches happened.
        const TInfoDocFetch canned = [&](const QString&, QByteArray& body) {
            ++fetches;
            body = info;
            return !info.isEmpty();
        };
        int canvases = 0;
        int mapped = 0;
        const QStringList files = QDir(dir).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        QMap<QString, int> counts;
        for (const QString& file : files) {
            // Documents that do not parse, or whose first sequence has no canvas list, are
            // skipped. Only the first sequence is walked.
            auto doc = jsonutil::TryParse(ReadAll(dir + QLatin1Char('/') + file).toStdString());
            if (!doc || !doc->is_object())
                continue;
            const json::value* seqs = jsonutil::Find(doc->get_object(), "sequences");
            if (!seqs || !seqs->is_array() || seqs->get_array().empty() || !seqs->get_array()[0].is_object())
                continue;
            const json::value* list = jsonutil::Find(seqs->get_array()[0].get_object(), "canvases");
            if (!list || !list->is_array())
                continue;
            // The count includes non-object entries, which are then skipped without mapping.
            counts[file] = int(list->get_array().size());
            for (const json::value& c : list->get_array()) {
                ++canvases;
                if (!c.is_object())
                    continue;
                QStringList urls;
                QString label;
                QString thumbUrl;
                bool thumb = false;
                try {
                    // Each mapped canvas must give exactly one URL. An EFolianneError leaves
                    // mapped unchanged, so mapped counts successes only.
                    EvaluateCanvas(c.get_object(), urls, label, thumb, thumbUrl, canned);
                    QCOMPARE(urls.size(), 1);
                    ++mapped;
                } catch (const EFolianneError&) {
                }
            }
        }
        QVERIFY(canvases > 3000);
        // With integer division, 3001 canvases give canvases / 2 = 1500, so at least 1501 must
        // map.
        QVERIFY(mapped > canvases / 2);
        QVERIFY(fetches > 0);
        QCOMPARE(counts.value("mirador-i18n-657.json"), 657);
        QCOMPARE(counts.value("parser-codex-729.json"), 729);
        QCOMPARE(counts.value("prezi-range-range-422.json"), 422);
        QCOMPARE(counts.value("mirador-gau-2seq.json"), 13); // the first sequence only
    }

    // An invalid byte in a published collection does not make it unreadable.
    void invalidUtf8IsRepaired()
    {
        QList<TValidatorErrorMsg> messages;
        QVERIFY(!ValidateManifest(ReadAll(dir + QStringLiteral("/manifesto-potter-cp1252.json")), messages));
        QStringList lines;
        for (const auto& m : messages)
            lines << MessageLine(m);
        // Messages are compared as whole lines, including the two spaces after the prefix.
        QVERIFY(!lines.contains(QStringLiteral("ERROR:  Invalid JSON!")));
        QVERIFY(lines.contains(QStringLiteral("WARNING:  Collections are not currently supported.")));
    }

    // A choice resource uses its default image.
    void choiceUsesDefault()
    {
        auto doc = jsonutil::ParseObject(ReadAll(dir + QStringLiteral("/iiif21-fixture-29-choice-service.json")).toStdString());
        // These chained lookups assume the fixture's exact shape: the first canvas of the first
        // sequence, and its first image's resource.
        const json::object& canvas = doc["sequences"].as_array()[0].as_object()["canvases"].as_array()[0].as_object();
        const json::object& choice = canvas.at("images").as_array()[0].as_object().at("resource").as_object();
        const QString defaultService =
            jsonutil::ToQ(choice.at("default").as_object().at("service").as_object().at("@id").as_string());
        QStringList urls;
        QString label, thumbUrl;
        bool thumb = false;
        // The canned info document declares a level 1 profile. The expected URL is the default's
        // service id followed by /full/full/0/default.jpg.
        const bool iiif = EvaluateCanvas(canvas, urls, label, thumb, thumbUrl, [](const QString&, QByteArray& body) {
            body = R"({"profile":["http://iiif.io/api/image/2/level1.json"]})";
            return true;
        });
        QVERIFY(iiif);
        // value(0) gives an empty string when no URL was produced, so that case shows up as a
        // mismatch instead of an out-of-range access.
        QCOMPARE(urls.value(0), defaultService + QStringLiteral("/full/full/0/default.jpg"));
    }
};

FOLIANNE_TEST(TestFixtures)
#include "tst_fixtures.moc"
