// Manifest validator: message lists, the raised error, text encoding, the
// published manifests and the cost on a large manifest.
#include "iiif/JsonUtils.h"
#include "iiif/Validator.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <limits>

namespace {

const QString kP2 = QStringLiteral("http://iiif.io/api/presentation/2/context.json");

// "<line> [<code>]": the line as the validator pane shows it, with the code.
QStringList Lines(const QList<TValidatorErrorMsg>& messages)
{
    QStringList lines;
    for (const auto& m : messages)
        lines << QStringLiteral("%1 [%2]").arg(MessageLine(m)).arg(m.msgCode);
    return lines;
}

QStringList CanvasLines(int i, bool label, bool width, bool height)
{
    const QString n = QString::number(i);
    return {
        label ? "INFO:  Label present in canvas Canvas number:  " + n + " [4]"
              : QStringLiteral("WARNING:  Missing label in the canvas property. Using default \u201E-\u201C instead. "
                               "Canvas number:  ") + n + " [1]",
        width ? "INFO:  Dimensions found in canvas. width Canvas number:  " + n + " [6]"
              : "WARNING:  Missing dimensions in the canvas property. - width Canvas number:  " + n + " [2]",
        height ? "INFO:  Dimensions found in canvas. height Canvas number:  " + n + " [6]"
               : "WARNING:  Missing dimensions in the canvas property. - height Canvas number:  " + n + " [2]",
    };
}

const QString kContextOk = "INFO:  Manifest declared as IIIF Presentation API version 2.x. [1]";
const QString kManifestOk = "INFO:  Manifest is declared. [2]";
const QString kSequencesOk = "INFO:  Sequences found. [3]";
const QString kCanvasesOk = "INFO:  Canvas found. [4]";
const QString kInvalidJson = "ERROR:  Invalid JSON! [5]";

QString Missing(const char* key)
{
    return QStringLiteral("FATAL ERROR:   Property with an unexpected data type or property is missing in the manifest: %1 [99]")
        .arg(QLatin1String(key));
}

QString Manifest(const QString& sequences)
{
    return QStringLiteral(R"({"@context":"%1","@type":"sc:Manifest","sequences":%2})").arg(kP2, sequences);
}

QString Canvases(const QString& canvases) { return Manifest(QStringLiteral(R"([{"canvases":%1}])").arg(canvases)); }

QByteArray ReadFixture(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestValidator : public QObject {
    Q_OBJECT

private slots:
    void messages_data()
    {
        QTest::addColumn<QString>("manifest");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("empty text") << "" << false << QStringList{kInvalidJson};
        QTest::newRow("top-level array") << "[]" << false << QStringList{kInvalidJson};
        QTest::newRow("truncated object") << R"({"@context":)" << false << QStringList{kInvalidJson};

        // Every structural check runs, so one manifest collects several fatal messages.
        QTest::newRow("context list, no type, no sequences")
            << QStringLiteral(R"({"@context":["%1"]})").arg(kP2) << false
            << QStringList{Missing("@context"), Missing("@type"), Missing("sequences")};
        QTest::newRow("https context, empty sequences")
            << R"({"@context":"https://iiif.io/api/presentation/2/context.json","@type":"sc:Manifest","sequences":[]})"
            << false
            << QStringList{"FATAL ERROR:   Unsupported IIIF Presentation API version. [1]", kManifestOk,
                           "FATAL ERROR:  Cannot read manifest: property sequences is missing. [3]"};
        QTest::newRow("collection: sequences still examined")
            << QStringLiteral(R"({"@context":"%1","@type":"sc:Collection","sequences":[{"canvases":[]}]})").arg(kP2)
            << false
            << QStringList{kContextOk, "FATAL ERROR:  Missing manifest declaration. [2]",
                           "WARNING:  Collections are not currently supported. [4]", kSequencesOk,
                           "FATAL ERROR:  Cannot read manifest: property canvas is missing. [4]"};
        QTest::newRow("sequences object, numeric type")
            << QStringLiteral(R"({"@context":"x %1 y","@type":2,"sequences":{}})").arg(kP2) << false
            << QStringList{kContextOk, Missing("@type"), Missing("sequences")};
        QTest::newRow("first sequence without canvases")
            << Manifest(R"([{"canvases":{}}, {"canvases":[{}]}])") << false
            << QStringList{kContextOk, kManifestOk, kSequencesOk, Missing("canvases")};

        QTest::newRow("three canvases, the second unlabelled and zero wide")
            << Canvases(R"([{"label":"p. 1","width":"1200","height":1800},)"
                        R"({"width":0,"height":10},)"
                        R"({"label":" x ","width":10.7,"height":5}])")
            << true
            << QStringList{kContextOk, kManifestOk, kSequencesOk, kCanvasesOk}
                   + CanvasLines(0, true, true, true) + CanvasLines(1, false, false, true)
                   + CanvasLines(2, true, true, true);

        // Values that cannot be read, or read as blank or below 1, are warnings only.
        QTest::newRow("unreadable canvas members are warnings")
            << Canvases(R"([{"label":{"@value":"fol. 1r","@language":"en"},"width":0.9,"height":"abc"},)"
                        R"(7,)"
                        R"({"label":" \u00a0\u3000 ","width":-3,"height":null},)"
                        R"({"label":12,"width":1e12,"height":" 640 "},)"
                        R"({"label":["a"],"width":true,"height":[1]},)"
                        R"({"label":"\u0152","width":1,"height":1}])")
            << true
            << QStringList{kContextOk, kManifestOk, kSequencesOk, kCanvasesOk}
                   + CanvasLines(0, false, false, false) + CanvasLines(1, false, false, false)
                   + CanvasLines(2, false, false, false) + CanvasLines(3, true, false, true)
                   + CanvasLines(4, false, false, false) + CanvasLines(5, true, true, true);
    }
    void messages()
    {
        QFETCH(QString, manifest);
        QFETCH(bool, valid);
        QFETCH(QStringList, expected);

        // The list is emptied first.
        QList<TValidatorErrorMsg> messages{{msgError, 42, QStringLiteral("stale")}};
        QCOMPARE(ValidateManifest(manifest, messages), valid);
        QCOMPARE(Lines(messages), expected);

        // The byte overload reads the same.
        const QByteArray bytes = manifest.toUtf8();
        QList<TValidatorErrorMsg> fromBytes;
        QCOMPARE(ValidateManifest(bytes, fromBytes), valid);
        QCOMPARE(Lines(fromBytes), expected);
    }

    void firstSequenceNotAnObjectRaises()
    {
        QList<TValidatorErrorMsg> messages;
        QVERIFY_THROWS_EXCEPTION(EFolianneError, ValidateManifest(Manifest(R"(["s1", {"canvases":[]}])"), messages));
        QCOMPARE(Lines(messages), (QStringList{kContextOk, kManifestOk, kSequencesOk}));
    }

    // Non-ASCII text is plain UTF-8, and a stray byte that is not UTF-8 does
    // not make the manifest unreadable.
    void utf8Text()
    {
        const QByteArray manifest = QByteArray(R"({"@context":")") + kP2.toUtf8()
            + "\",\"@type\":\"sc:Manifest\",\"label\":\"P\xC5\x99\xC3\xAD\x62\xC4\x9B\x68\","
              "\"description\":\"Potter\x92s book\","
              "\"sequences\":[{\"canvases\":[{\"label\":\"\xC5\x92\",\"width\":1,\"height\":1}]}]}";
        QList<TValidatorErrorMsg> messages;
        QVERIFY(ValidateManifest(manifest, messages));
        QCOMPARE(Lines(messages), QStringList({kContextOk, kManifestOk, kSequencesOk, kCanvasesOk})
                                      + CanvasLines(0, true, true, true));

        // A published collection holding the cp1252 byte 0x92.
        const QString path = testmain::SharedFixture("manifests/manifesto-potter-cp1252.json");
        if (path.isEmpty())
            QSKIP("shared fixtures not available");
        QVERIFY(!ValidateManifest(ReadFixture(path), messages));
        const QStringList lines = Lines(messages);
        QVERIFY(!lines.contains(kInvalidJson));
        QVERIFY2(lines.contains("WARNING:  Collections are not currently supported. [4]"), qPrintable(lines.join('\n')));
    }

    // Verdicts for published manifests, as listed in the fixtures' SOURCES.md.
    void publishedManifests_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("verdict");
        const QString sources = testmain::SharedFixture("SOURCES.md");
        if (sources.isEmpty())
            QSKIP("shared fixtures not available");
        const QString text = QString::fromUtf8(ReadFixture(sources));
        static const QRegularExpression row(R"(^\| (\S+\.json) \| (valid|invalid|raises) \|$)",
                                            QRegularExpression::MultilineOption);
        int rows = 0;
        for (auto it = row.globalMatch(text); it.hasNext(); ++rows) {
            const auto match = it.next();
            const QString path = testmain::SharedFixture("manifests/" + match.captured(1));
            QTest::newRow(qPrintable(match.captured(1))) << path << match.captured(2);
        }
        if (rows == 0)
            QSKIP("no verdict table in SOURCES.md");
    }
    void publishedManifests()
    {
        QFETCH(QString, path);
        QFETCH(QString, verdict);
        if (path.isEmpty())
            QSKIP("fixture not present");
        QList<TValidatorErrorMsg> messages;
        if (verdict == "raises") {
            QVERIFY_THROWS_EXCEPTION(EFolianneError, ValidateManifest(ReadFixture(path), messages));
            return;
        }
        const bool valid = ValidateManifest(ReadFixture(path), messages);
        QVERIFY2(valid == (verdict == "valid"), qPrintable(Lines(messages).mid(0, 8).join('\n')));
        const bool failed = std::any_of(messages.begin(), messages.end(),
                                        [](const auto& m) { return m.msgType >= msgError; });
        QCOMPARE(failed, !valid);
    }

    // 10,000 canvases of about 1.4 kB each: every canvas is reported, and the
    // whole validation costs little more than parsing the text.
    void largeManifest()
    {
        QByteArray canvases = "[";
        for (int i = 0; i < 10000; ++i) {
            if (i)
                canvases += ',';
            canvases += QStringLiteral(
                R"({"@id":"https://example.org/iiif/book/canvas/p%1","@type":"sc:Canvas","label":"p. %1",)"
                R"("width":6000,"height":8000,"images":[{"@type":"oa:Annotation","motivation":"sc:painting",)"
                R"("on":"https://example.org/iiif/book/canvas/p%1","resource":{"@type":"dctypes:Image",)"
                R"("@id":"https://example.org/iiif/book/res/page%1.jpg","format":"image/jpeg","width":6000,"height":8000,)"
                R"("service":{"@context":"http://iiif.io/api/image/2/context.json",)"
                R"("@id":"https://example.org/iiif/image/page%1","profile":"http://iiif.io/api/image/2/level2.json"}}}],)"
                R"("otherContent":[{"@id":"https://example.org/iiif/book/list/p%1","@type":"sc:AnnotationList",)"
                R"("label":"P\u0159\u00edb\u011bh %1 %2"}]})")
                              .arg(i)
                              .arg(QString(800, QLatin1Char('x')))
                              .toUtf8();
        }
        canvases += ']';
        const QByteArray manifest = Canvases(QString::fromLatin1(canvases)).toUtf8();
        const std::string_view bytes(manifest.constData(), size_t(manifest.size()));

        QList<TValidatorErrorMsg> messages;
        QVERIFY(ValidateManifest(bytes, messages));
        QCOMPARE(messages.size(), 4 + 3 * 10000);
        QCOMPARE(Lines(messages.mid(messages.size() - 3)), CanvasLines(9999, true, true, true));

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
        qint64 parse = std::numeric_limits<qint64>::max();
        qint64 validate = parse;
        for (int run = 0; run < 5; ++run) {
            QElapsedTimer timer;
            timer.start();
            {
                const json::value parsed = json::parse(json::string_view(bytes.data(), bytes.size()));
                QVERIFY(parsed.is_object());
            }
            parse = std::min(parse, timer.nsecsElapsed());
            timer.restart();
            ValidateManifest(bytes, messages);
            validate = std::min(validate, timer.nsecsElapsed());
        }
        // The benchmark holds the 2x target; here a loaded machine gets some room.
        QVERIFY2(validate <= 3 * parse, qPrintable(QStringLiteral("parse %1 ms, validate %2 ms")
                                                       .arg(parse / 1e6).arg(validate / 1e6)));
#endif
    }
};

FOLIANNE_TEST(TestValidator)
#include "tst_validator.moc"
