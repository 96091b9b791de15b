// Manifest validator: message lists, the raised error, text encoding, the
// published manifests and the cost on a large manifest.
#include "iiif/CanvasObject.h"
#include "iiif/DocumentInfo.h"
#include "iiif/JsonUtils.h"
#include "iiif/LanguageValue.h"
#include "iiif/Validator.h"
#include "support/ProcessMemory.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <limits>

namespace {

// The version 2 context that the helpers below splice into every built manifest; the rows expect
// this plain http form to be accepted and the https form to be refused.
const QString kP2 = QStringLiteral("http://iiif.io/api/presentation/2/context.json");

// "<line> [<code>]": the line as the validator pane shows it, with the code.
QStringList Lines(const QList<TValidatorErrorMsg>& messages)
{
    // Each message becomes MessageLine's text followed by its numeric code in brackets, so one
    // comparison checks both text and code, e.g. "INFO:  Manifest is declared. [2]".
    QStringList lines;
    for (const auto& m : messages)
        lines << QStringLiteral("%1 [%2]").arg(MessageLine(m)).arg(m.msgCode);
    return lines;
}

// Expected lines for canvas i, always in the order label, width, height; a present value gives an
// INFO line (code 4 for the label, 6 for a dimension), a missing or rejected one a WARNING (code 1
// for the label, 2 for a dimension), each ending with the zero-based canvas number.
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

// Header lines of a manifest that passes the structural checks, in the order the validator reports
// them, and the single line for text that does not parse as a JSON object.
const QString kContextOk = "INFO:  Manifest declared as IIIF Presentation API version 2.x. [1]";
const QString kManifestOk = "INFO:  Manifest is declared. [2]";
const QString kSequencesOk = "INFO:  Sequences found. [3]";
const QString kCanvasesOk = "INFO:  Canvas found. [4]";
const QString kInvalidJson = "ERROR:  Invalid JSON! [5]";

// Fatal line for a structural property that is absent or of the wrong JSON type; it carries code
// 99 whichever property it names.
QString Missing(const char* key)
{
    return QStringLiteral("FATAL ERROR:   Property with an unexpected data type or property is missing in the manifest: %1 [99]")
        .arg(QLatin1String(key));
}

// Builds a version 2 manifest of type sc:Manifest; the sequences text is inserted as raw JSON
// without escaping, so the caller passes exactly the JSON the row wants.
QString Manifest(const QString& sequences)
{
    return QStringLiteral(R"({"@context":"%1","@type":"sc:Manifest","sequences":%2})").arg(kP2, sequences);
}

// Wraps the canvases text in a single sequence, so the validator reads it as the first sequence's
// canvases.
QString Canvases(const QString& canvases) { return Manifest(QStringLiteral(R"([{"canvases":%1}])").arg(canvases)); }

// A version 2 manifest of n empty canvases.
QByteArray EmptyCanvases(int n)
{
    QByteArray canvases;
    // Each canvas takes at most three bytes, "{}" plus a comma, and the brackets add two, so for n
    // = 2 the text "[{},{}]" is 7 bytes against 8 reserved and the buffer does not grow inside the
    // loop.
    canvases.reserve(3 * n + 2);
    canvases += '[';
    for (int i = 0; i < n; ++i)
        canvases += i ? ",{}" : "{}";
    canvases += ']';
    return Canvases(QString::fromLatin1(canvases)).toUtf8();
}

// Tail shared by every expected cut warning and by one numbered-message row; its comma-written
// number is what longTexts uses to pick cut warnings out of all the lines.
const QString kCutTail = QStringLiteral(" is longer than 65,536 characters; it is cut.");

// Gives an empty array when the file cannot be opened, so an unreadable fixture reaches the
// validator as empty text, which the empty-text row shows is reported as invalid JSON.
QByteArray ReadFixture(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Data-driven Qt test of the manifest validator: each message row pairs a manifest with its
// verdict and its exact lines, and the other slots check the raised exception, the canvas limit,
// message storage, text cutting and timing.
class TestValidator : public QObject {
    Q_OBJECT

private slots:
    void messages_data()
    {
        QTest::addColumn<QString>("manifest");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QStringList>("expected");

        // Text that is empty, a bare array or cut off mid-value yields exactly one error line and
        // no structural line, since no object is there to examine.
        QTest::newRow("empty text") << "" << false << QStringList{kInvalidJson};
        QTest::newRow("top-level array") << "[]" << false << QStringList{kInvalidJson};
        QTest::newRow("truncated object") << R"({"@context":)" << false << QStringList{kInvalidJson};

        // Every structural check runs, so one manifest collects several fatal messages.
        QTest::newRow("context list, no type, no sequences")
            << QStringLiteral(R"({"@context":["%1"]})").arg(kP2) << false
            << QStringList{Missing("@context"), Missing("@type"), Missing("sequences")};
        // The https form of the context is refused as an unsupported version while the later
        // checks still run; an empty sequences array is reported as missing, with code 3, rather
        // than as the wrong type.
        QTest::newRow("https context, empty sequences")
            << R"({"@context":"https://iiif.io/api/presentation/2/context.json","@type":"sc:Manifest","sequences":[]})"
            << false
            << QStringList{"FATAL ERROR:   Unsupported IIIF Presentation API version. [1]", kManifestOk,
                           "FATAL ERROR:  Cannot read manifest: property sequences is missing. [3]"};
        // A collection type fails the manifest declaration yet the sequences are still walked, so
        // the empty canvases array adds its own fatal line after the collection warning.
        QTest::newRow("collection: sequences still examined")
            << QStringLiteral(R"({"@context":"%1","@type":"sc:Collection","sequences":[{"canvases":[]}]})").arg(kP2)
            << false
            << QStringList{kContextOk, "FATAL ERROR:  Missing manifest declaration. [2]",
                           "WARNING:  Collections are not currently supported. [4]", kSequencesOk,
                           "FATAL ERROR:  Cannot read manifest: property canvas is missing. [4]"};
        // The context is accepted when the version 2 URL sits inside a longer string, here "x ...
        // y"; a numeric type and an object in place of the sequences array each give the generic
        // code 99 line.
        QTest::newRow("sequences object, numeric type")
            << QStringLiteral(R"({"@context":"x %1 y","@type":2,"sequences":{}})").arg(kP2) << false
            << QStringList{kContextOk, Missing("@type"), Missing("sequences")};
        // Only the first sequence is read: its canvases object has the wrong type and is fatal,
        // although the second sequence holds a proper canvases array.
        QTest::newRow("first sequence without canvases")
            << Manifest(R"([{"canvases":{}}, {"canvases":[{}]}])") << false
            << QStringList{kContextOk, kManifestOk, kSequencesOk, Missing("canvases")};

        // Width as the string "1200" and as 10.7 both count as present, and " x " is not a blank
        // label; only canvas 1's missing label and zero width give warnings, so the manifest stays
        // valid.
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

        // What the reader reads more leniently than Presentation 2 asks: a
        // warning each, after the canvas's own lines; a canvas as it should be has none.
        const QString lenient = QStringLiteral("WARNING:  %1%2 [22]");
        // Canvas 0 gets two leniency warnings, for its service list and its thumbnail list, canvas
        // 1 one for its empty motivation, and canvas 2 none; each warning is CanvasLeniencyText
        // with the canvas number appended, code 22, placed after that canvas's three lines.
        QTest::newRow("leniently read canvases are warnings")
            << Canvases(QString::fromUtf8(
                   J("[{'label':'a','width':1,'height':1,'thumbnail':['http://x/t.jpg'],'images':[{'@type':'oa:Annotation',"
                     "'motivation':'sc:painting','resource':{'@id':'http://x/a.jpg','service':[{'@id':'http://x/login'},"
                     "{'@context':'http://iiif.io/api/image/2/context.json','@id':'http://x/iiif/a'}]}}]},"
                     "{'label':'b','width':1,'height':1,'images':[{'@type':'oa:Annotation','motivation':'',"
                     "'resource':{'@id':'http://x/b.jpg','@type':'dctypes:Image'}}]},"
                     "{'label':'c','width':1,'height':1,'thumbnail':{'@id':'http://x/t.jpg'},'images':[{'@type':'oa:Annotation',"
                     "'motivation':'sc:painting','resource':{'@id':'http://x/c.jpg'}}]}]")))
            << true
            << QStringList{kContextOk, kManifestOk, kSequencesOk, kCanvasesOk} + CanvasLines(0, true, true, true)
                   + QStringList{lenient.arg(CanvasLeniencyText(LenientServiceList)).arg(0),
                                 lenient.arg(CanvasLeniencyText(LenientThumbnail)).arg(0)}
                   + CanvasLines(1, true, true, true)
                   + QStringList{lenient.arg(CanvasLeniencyText(LenientMotivation)).arg(1)}
                   + CanvasLines(2, true, true, true);
    }
    void messages()
    {
        QFETCH(QString, manifest);
        QFETCH(bool, valid);
        QFETCH(QStringList, expected);

        // The list is emptied first.
        QList<TValidatorErrorMsg> messages{{msgError, 42, QStringLiteral("stale")}};
        // The list starts with a stale error of code 42 that no expected list contains, so the
        // comparison proves the validator empties the list rather than appending to it.
        QCOMPARE(ValidateManifest(manifest, messages), valid);
        QCOMPARE(Lines(messages), expected);

        // The byte overload reads the same.
        const QByteArray bytes = manifest.toUtf8();
        // A fresh list for the byte overload; equal lines show the UTF-8 bytes and the QString
        // report identically.
        QList<TValidatorErrorMsg> fromBytes;
        QCOMPARE(ValidateManifest(bytes, fromBytes), valid);
        QCOMPARE(Lines(fromBytes), expected);
    }

    void firstSequenceNotAnObjectRaises()
    {
        QList<TValidatorErrorMsg> messages;
        // A first sequence that is a string rather than an object makes ValidateManifest throw
        // EFolianneError instead of returning false.
        QVERIFY_THROWS_EXCEPTION(EFolianneError, ValidateManifest(Manifest(R"(["s1", {"canvases":[]}])"), messages));
        // Lines reported before the throw stay in the list: the three header lines, with no canvas
        // line.
        QCOMPARE(Lines(messages), (QStringList{kContextOk, kManifestOk, kSequencesOk}));
    }

    // Non-ASCII text is plain UTF-8, and a stray byte that is not UTF-8 does
    // not make the manifest unreadable.
    void utf8Text()
    {
        // The bytes are built by hand so the description can hold a lone byte that is not valid
        // UTF-8; building the text from a QString would not keep that byte.
        const QByteArray manifest = QByteArray(R"({"@context":")") + kP2.toUtf8()
            + "\",\"@type\":\"sc:Manifest\",\"label\":\"P\xC5\x99\xC3\xAD\x62\xC4\x9B\x68\","
              "\"description\":\"Potter\x92s book\","
              "\"sequences\":[{\"canvases\":[{\"label\":\"\xC5\x92\",\"width\":1,\"height\":1}]}]}";
        QList<TValidatorErrorMsg> messages;
        QVERIFY(ValidateManifest(manifest, messages));
        // The manifest is valid and its multi-byte canvas label counts as present text.
        QCOMPARE(Lines(messages), QStringList({kContextOk, kManifestOk, kSequencesOk, kCanvasesOk})
                                      + CanvasLines(0, true, true, true));

        // A published collection holding the cp1252 byte 0x92.
        const QString path = testmain::SharedFixture("manifests/manifesto-potter-cp1252.json");
        // An empty path means the shared fixture is absent, and the rest of the slot is skipped
        // instead of failing.
        if (path.isEmpty())
            QSKIP("shared fixtures not available");
        // The list is reused, and since the validator empties it first only this collection's
        // lines are checked; the verdict is false because it is a collection, yet no invalid JSON
        // line appears, so the stray byte did not stop parsing.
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
        // Matches table rows "| name.json | verdict |", each on its own line thanks to
        // MultilineOption; the verdict must be valid, invalid or raises, and any other row is
        // ignored. Static, so the pattern is compiled once.
        static const QRegularExpression row(R"(^\| (\S+\.json) \| (valid|invalid|raises) \|$)",
                                            QRegularExpression::MultilineOption);
        int rows = 0;
        // rows counts matches so that a SOURCES.md without the table skips the slot instead of
        // running no rows.
        for (auto it = row.globalMatch(text); it.hasNext(); ++rows) {
            const auto match = it.next();
            // Each row is tagged with the file name; the path is empty when that file is missing,
            // which the test slot skips row by row.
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
        // A raises verdict checks only the exception; the messages are not inspected.
        if (verdict == "raises") {
            QVERIFY_THROWS_EXCEPTION(EFolianneError, ValidateManifest(ReadFixture(path), messages));
            return;
        }
        const bool valid = ValidateManifest(ReadFixture(path), messages);
        // On a wrong verdict the first eight lines are printed to show the cause.
        QVERIFY2(valid == (verdict == "valid"), qPrintable(Lines(messages).mid(0, 8).join('\n')));
        // A manifest must be invalid exactly when some message's type ranks at or above msgError,
        // so warnings alone never fail it and no error may come with a valid result.
        const bool failed = std::any_of(messages.begin(), messages.end(),
                                        [](const auto& m) { return m.msgType >= msgError; });
        QCOMPARE(failed, !valid);
    }

    // The canvases are counted before any is read: one more than the limit is
    // fatal and gives no canvas message at all.
    void canvasLimit_data()
    {
        QTest::addColumn<int>("canvases");
        QTest::addColumn<bool>("valid");
        // The limit boundary: exactly 100,000 canvases pass and one more is refused.
        QTest::newRow("100,000 accepted") << 100000 << true;
        QTest::newRow("100,001 refused") << 100001 << false;
        QTest::newRow("a million refused") << 1000000 << false;
    }
    void canvasLimit()
    {
        QFETCH(int, canvases);
        QFETCH(bool, valid);
        // Every canvas is empty, so each one read gives three warnings.
        const QByteArray manifest = EmptyCanvases(canvases);
        TValidatorMessages messages;
        int count = 0;
        QElapsedTimer timer;
        timer.start();
        // count receives the number of canvases and equals n even when refused, showing the count
        // is taken before any canvas is read.
        QCOMPARE(ValidateManifest(manifest, messages, &count), valid);
        // Elapsed time covers the validation only; in optimised builds a refused row must finish
        // within 40 ms per whole 100,000 canvases, so 40 ms for 100,001 by integer division and
        // 400 ms for a million.
        const qint64 ms = timer.elapsed();
        QCOMPARE(count, canvases);
        const QStringList head{"INFO:  Manifest declared as IIIF Presentation API version 2.x.",
                               "INFO:  Manifest is declared.", "INFO:  Sequences found."};
        if (valid) {
            // Four header lines plus three per canvas: 300,004 messages for 100,000 canvases, the
            // last being canvas 99,999's height warning, which Line gives without the bracketed
            // code.
            QCOMPARE(messages.size(), 4 + 3 * canvases);
            QCOMPARE(messages.Line(messages.size() - 1),
                     "WARNING:  Missing dimensions in the canvas property. - height Canvas number:  "
                         + QString::number(canvases - 1));
            return;
        }
        // A refusal leaves only the three header lines and the limit message: no "Canvas found."
        // line and no per-canvas line.
        QCOMPARE(messages.Lines(), head + QStringList{"FATAL ERROR:  The document has more than 100,000 canvases."});
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
        // About the time of parsing the text (some 10 ms per 100,000 canvases).
        QVERIFY2(ms < 40 * (canvases / 100000), qPrintable(QStringLiteral("%1 ms").arg(ms)));
#else
        // Without an optimised build, or under the address sanitizer, the time is not checked.
        Q_UNUSED(ms);
#endif
    }

    // Lines made on demand read exactly as lines made from a text of their own.
    void compactLines_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("number"); // -1: a plain text
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("line");
        // A line is the type's prefix, two blanks and the text as stored, so a leading blank in
        // the text gives three blanks, as in the fatal row.
        QTest::newRow("info") << int(msgInfo) << 2 << "Manifest is declared." << -1 << "" << "INFO:  Manifest is declared.";
        QTest::newRow("fatal, leading blank")
            << int(msgFatalError) << 1 << " Unsupported IIIF Presentation API version." << -1 << ""
            << "FATAL ERROR:   Unsupported IIIF Presentation API version.";
        QTest::newRow("error") << int(msgError) << 5 << "Invalid JSON!" << -1 << "" << "ERROR:  Invalid JSON!";
        QTest::newRow("canvas number last")
            << int(msgWarning) << 2 << "Missing dimensions in the canvas property. - width Canvas number:  " << 0 << ""
            << "WARNING:  Missing dimensions in the canvas property. - width Canvas number:  0";
        // The number sits between two texts and non-ASCII characters surround it; the line must be
        // before, number and after joined with nothing added, here "... von 99999" followed by the
        // cut tail.
        QTest::newRow("number inside, non-ASCII")
            << int(msgWarning) << 21 << QStringLiteral("Die \u201ELabel\u201C von ") << 99999 << kCutTail
            << QStringLiteral("WARNING:  Die \u201ELabel\u201C von 99999") + kCutTail;
        // An empty text still yields the prefix and its two blanks.
        QTest::newRow("empty text") << int(msgInfo) << 0 << "" << -1 << "" << "INFO:  ";
    }
    void compactLines()
    {
        QFETCH(int, type);
        QFETCH(int, code);
        QFETCH(QString, before);
        QFETCH(int, number);
        QFETCH(QString, after);
        QFETCH(QString, line);
        TValidatorMessages messages;
        // IsPlainLine below must tell this untyped line apart from the typed messages added after
        // it.
        messages.AddLine(QStringLiteral("HTTP 404 Not Found: x")); // shown as it is
        // Each message is added twice, so the copy holds the plain line and two identical typed
        // lines, three in all.
        for (int twice = 0; twice < 2; ++twice) {
            if (number < 0)
                messages.Add(TmsgType(type), code, before);
            else
                messages.AddNumbered(TmsgType(type), code, before, quint32(number), after);
        }
        // The copy is taken before a fourth message goes into the original; its size staying 3
        // shows that later additions do not reach the copy.
        const TValidatorMessages copy = messages;
        messages.Add(msgError, 7, QStringLiteral("after the copy"));
        QCOMPARE(copy.size(), 3);
        QCOMPARE(messages.size(), 4);
        QCOMPARE(copy.Lines(), (QStringList{"HTTP 404 Not Found: x", line, line}));
        QCOMPARE(copy.Joined(), copy.Lines().join('\n'));
        QVERIFY(copy.IsPlainLine(0) && !copy.IsPlainLine(1));
        // Message rebuilds a full TValidatorErrorMsg from the stored entry, and its MessageLine
        // must equal the line read directly.
        const TValidatorErrorMsg message = copy.Message(2);
        QCOMPARE(int(message.msgType), type);
        QCOMPARE(message.msgCode, code);
        QCOMPARE(MessageLine(message), line);
        // ToList expands every entry, the plain line included, into the list form used by the list
        // overload.
        QCOMPARE(copy.ToList().size(), 3);
        QCOMPARE(MessageLine(copy.ToList()[1]), line);
        QCOMPARE(messages.Line(3), QStringLiteral("ERROR:  after the copy"));
    }

    // A page without its picture: one sentence, whether its reason ends with a period or not.
    void missingPictureWarning_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::newRow("without a period") << "Fatal error reading http://x/iiif/p1";
        QTest::newRow("with a period") << "Fatal error reading http://x/iiif/p1.";
        QTest::newRow("with a period and a blank") << "Fatal error reading http://x/iiif/p1. ";
    }
    void missingPictureWarning()
    {
        QFETCH(QString, reason);
        // Whether the reason ends with a period, a period and a blank, or neither, the line must
        // have exactly one period before " Canvas number:  12".
        const TValidatorErrorMsg message = MissingPictureWarning(12, reason);
        QCOMPARE(int(message.msgType), int(msgWarning));
        QCOMPARE(MessageLine(message),
                 QStringLiteral("WARNING:  The page is shown without its picture: Fatal error reading http://x/iiif/p1. Canvas number:  12"));
    }

    // 300,000 canvas messages: their lines are made when asked for, so the
    // messages take little more than their numbers.
    void compactMemory()
    {
        // Static UTF-16 texts shared by all 300,000 messages; only type, code and number change
        // from one message to the next.
        static constexpr char16_t kWidth[] = u"Missing dimensions in the canvas property. - width Canvas number:  ";
        static constexpr char16_t kHeight[] = u"Dimensions found in canvas. height Canvas number:  ";
        static constexpr char16_t kLabel[] = u"Label present in canvas Canvas number:  ";
        const qint64 before = processmemory::NowMb();
        TValidatorMessages messages;
        for (quint32 i = 0; i < 100000; ++i) {
            messages.AddNumbered(msgInfo, 4, kLabel, i);
            messages.AddNumbered(msgWarning, 2, kWidth, i);
            messages.AddNumbered(msgInfo, 6, kHeight, i);
        }
        const qint64 after = processmemory::NowMb();
        qInfo("300,000 messages: %zu bytes held, %lld MB resident more", messages.HeldBytes(), after - before);
        QCOMPARE(messages.size(), 300000);
        // HeldBytes must stay under 20 MB, about 70 bytes per message on average.
        QVERIFY2(messages.HeldBytes() < 20u * 1024 * 1024, qPrintable(QString::number(messages.HeldBytes())));
        // The resident-size check runs only when NowMb gave a non-negative reading before the
        // loop.
        if (before >= 0)
            QVERIFY2(after - before < 20, qPrintable(QStringLiteral("%1 MB").arg(after - before)));
        // Index 299,998 is 3 × 99,999 + 1, the second message of the last canvas, its width
        // warning.
        QCOMPARE(messages.Line(299998),
                 QStringLiteral("WARNING:  Missing dimensions in the canvas property. - width Canvas number:  99999"));
    }

    // A text is cut at 65,536 UTF-16 units where it is read for display, a
    // surrogate pair kept whole, and the validator warns about each cut.
    void longTexts_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown"); // the text as read for display
        QTest::addColumn<QString>("warning");
        // 65,536 'x' is exactly the limit, so max is kept whole, and max plus one character is cut
        // back to max.
        const QString max(65536, 'x');
        const QString pair = QStringLiteral("\U0001F600");
        QTest::newRow("manifest label of 65,536 kept") << "label" << max << max << "";
        QTest::newRow("manifest label of 65,537 cut") << "label" << max + "y" << max
                                                      << "WARNING:  The label of the manifest" + kCutTail;
        // U+00E9 takes two UTF-8 bytes, so these 131,072 bytes are kept whole: the limit counts
        // UTF-16 units, not bytes.
        QTest::newRow("65,536 two-byte characters kept")
            << "label" << QString(65536, QChar(0xE9)) << QString(65536, QChar(0xE9)) << "";
        // 65,535 units plus a two-unit pair make 65,537; cutting at 65,536 would split the pair,
        // so the whole pair goes and 65,535 units remain.
        QTest::newRow("a pair across the cut") << "label" << max.left(65535) + pair << max.left(65535)
                                               << "WARNING:  The label of the manifest" + kCutTail;
        QTest::newRow("tagged description cut") << "description" << max + "yz" << max
                                                << "WARNING:  The description of the manifest" + kCutTail;
        // The second metadata entry is reported as entry 1 and the second canvas as canvas 1, so
        // these numbers count from zero.
        QTest::newRow("metadata value cut") << "metadata" << max + "y" << max
                                            << "WARNING:  The value of metadata entry 1" + kCutTail;
        QTest::newRow("canvas label of 65,536 kept") << "canvas" << max << max << "";
        QTest::newRow("canvas label of 65,537 cut") << "canvas" << max + "y" << max
                                                    << "WARNING:  The label of canvas 1" + kCutTail;
    }
    void longTexts()
    {
        QFETCH(QString, where);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(QString, warning);
        // Two canvases so that a label can be set on the second; the long text then replaces the
        // single member chosen by where.
        json::object manifest = jsonutil::ParseObject(Canvases(R"([{"label":"a"},{"label":"b"}])"));
        // toStdString gives UTF-8, so the JSON string holds the text as the validator will read it
        // back.
        const json::string value(text.toStdString());
        if (where == "label")
            manifest["label"] = value;
        else if (where == "description")
            manifest["description"] = json::object{{"@value", value}, {"@language", "en"}};
        else if (where == "metadata")
            manifest["metadata"] = json::array{json::object{{"label", "a"}, {"value", "b"}},
                                               json::object{{"label", "Author"}, {"value", value}}};
        // A reference to the second canvas, used both to set its label and later to read it back
        // with ReadCanvasLabel.
        json::object& canvas =
            manifest["sequences"].as_array()[0].as_object()["canvases"].as_array()[1].as_object();
        if (where == "canvas")
            canvas["label"] = value;
        const std::string bytes = json::serialize(manifest);

        TValidatorMessages messages;
        QVERIFY(ValidateManifest(std::string_view(bytes), messages));
        QStringList warnings;
        // Cut warnings are picked out by the "65,536" in their text, so the list is empty when
        // nothing was cut and holds one line otherwise.
        for (const QString& line : messages.Lines())
            if (line.contains("65,536"))
                warnings << line;
        QCOMPARE(warnings, warning.isEmpty() ? QStringList() : QStringList{warning});

        QString read;
        if (where == "label") {
            read = DocumentInfoFromManifest(manifest)._label;
        } else if (where == "canvas") {
            read = ReadCanvasLabel(canvas);
        } else {
            QStringList lines;
            // For description and metadata the read text is the one line longer than 1,000
            // characters; the description line loses its "Description: " caption, the metadata
            // line is taken as it stands, and both are trimmed.
            FillMetadataLines(manifest, true, true, &lines);
            const QString caption = where == "description" ? "Description: " : "";
            for (const QString& line : lines)
                if (line.size() > 1000)
                    read = line.mid(caption.size()).trimmed();
        }
        // Sizes are compared first so a failure shows the length difference rather than two
        // 65,536-character strings.
        QCOMPARE(read.size(), shown.size());
        QCOMPARE(read, shown);
    }

    // 10,000 canvases of about 1.4 kB each: every canvas is reported, and the
    // whole validation costs little more than parsing the text.
    void largeManifest()
    {
        // Each canvas carries an image annotation, a service, an annotation list and an
        // 800-character filler label, about 1.4 kB, so some 14 MB of text in all.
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
        // The text is ASCII, the label escapes included, so fromLatin1 is exact; the view points
        // into manifest, which lives to the end of the slot.
        const QByteArray manifest = Canvases(QString::fromLatin1(canvases)).toUtf8();
        const std::string_view bytes(manifest.constData(), size_t(manifest.size()));

        QList<TValidatorErrorMsg> messages;
        QVERIFY(ValidateManifest(bytes, messages));
        // Four header lines plus three per canvas make 30,004 messages; the last three are canvas
        // 9,999's, all present.
        QCOMPARE(messages.size(), 4 + 3 * 10000);
        QCOMPARE(Lines(messages.mid(messages.size() - 3)), CanvasLines(9999, true, true, true));

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
        // Both minima start at the largest value so the first run sets them; the best of five runs
        // damps noise from a busy machine.
        qint64 parse = std::numeric_limits<qint64>::max();
        qint64 validate = parse;
        for (int run = 0; run < 5; ++run) {
            QElapsedTimer timer;
            timer.start();
            {
                // The parsed value lives in its own scope, so freeing it is counted in the parse
                // time before the clock is read.
                const json::value parsed = json::parse(json::string_view(bytes.data(), bytes.size()));
                QVERIFY(parsed.is_object());
            }
            parse = std::min(parse, timer.nsecsElapsed());
            timer.restart();
            // The same list is used on every run; since the validator empties it first, the runs
            // do not pile up messages.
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
