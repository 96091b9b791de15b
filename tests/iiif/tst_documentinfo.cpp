// Document information record, metadata pane lines and the tag stripper.
#include "iiif/DocumentInfo.h"
#include "iiif/JsonUtils.h"
#include "iiif/LanguageValue.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

// Exact message expected when FillMetadataLines cannot read the top-level description member. The
// rows that pass it in metadataLinesRaise_data compare it whole, so any change to the reader's
// wording must be copied here.
const QString kDescriptionError =
    QStringLiteral("An Error occured: unable to read mandatory IIIF manifest property (description field)");

// Reads a named manifest from the shared fixture directory as UTF-8 text. A file that cannot be
// opened yields an empty string, and the callers take that as fixtures being absent and skip
// rather than fail.
QString ReadFixture(const QString& name)
{
    // The "manifests/" prefix must name the same directory that publishedManifests lists through
    // SharedFixture("manifests"). Otherwise the files found by that loop could not be read back
    // here.
    QFile file(testmain::SharedFixture("manifests/" + name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// Qt Test class. Each slot with a matching _data slot runs once per row added there, and QFETCH
// pulls each column by the name and type given in addColumn, which must agree exactly.
class TestDocumentInfo : public QObject {
    Q_OBJECT

private slots:
    // Language values are read in English unless a test says otherwise.
    void initTestCase() { SetPreferredLanguages({"en"}); }
    // Clears the English preference set in initTestCase so that it does not outlive this class's
    // run.
    void cleanupTestCase() { SetPreferredLanguages({}); }

    // Each row gives a manifest, the expected _description list, and the compact JSON that
    // DocumentInfoToJson must write. The JSON always holds only @id, label, license and
    // description, and description is "" when the list is empty.
    void documentInfo_data()
    {
        QTest::addColumn<QString>("manifest");
        QTest::addColumn<QStringList>("description");
        QTest::addColumn<QString>("json");

        // Attribution is read from the manifest but never reaches the JSON form.
        QTest::newRow("no description, no metadata")
            << R"({"@id":"https://x/m","label":"L","license":"CC0","attribution":"A"})" << QStringList()
            << R"({"@id":"https://x/m","label":"L","license":"CC0","description":""})";
        // Scalars become their text, so 12 gives "12" and true gives "true". A null @id gives ""
        // rather than an error, and a null metadata member adds no description.
        QTest::newRow("numbers and booleans read as text, nulls as empty")
            << R"({"label":12,"license":true,"@id":null,"description":null,"metadata":null})" << QStringList()
            << R"({"@id":"","label":"12","license":"true","description":""})";
        QTest::newRow("non-ASCII text")
            << QStringLiteral(R"({"label":"Příběh","description":"Œuvres complètes","license":"\u00a9"})")
            << QStringList{QStringLiteral("Œuvres complètes")}
            << QStringLiteral(R"({"@id":"","label":"Příběh","license":"©","description":"Œuvres complètes"})");
        // "Description" with a capital D is not taken as a description entry, so the label match
        // is case-sensitive and only "D" is kept.
        QTest::newRow("description string, metadata without a description entry")
            << R"({"description":"D","metadata":[{"label":"Author","value":"A"},{"label":"Description","value":"case"}]})"
            << QStringList{"D"} << R"({"@id":"","label":"","license":"","description":"D"})";
        // With no description member, the single metadata description is followed by an empty
        // second place.
        QTest::newRow("metadata description only")
            << R"({"metadata":[{"label":"Title","value":"T"},{"label":"description","value":"MD"}]})"
            << QStringList{"MD", ""} << R"({"@id":"","label":"","license":"","description":"MD"})";
        // The two metadata descriptions fill the first two places and D3 fills the third. D1, D2
        // and D4 do not appear, so the list is not a plain concatenation of the two sources.
        QTest::newRow("metadata descriptions come before the description member")
            << R"({"description":["D1","D2","D3","D4"],"metadata":[{"label":"description","value":"M1"},{"label":"description","value":"M2"}]})"
            << QStringList{"M1", "M2", "D3"} << R"({"@id":"","label":"","license":"","description":"M1"})";
        // Within the description member a number is dropped silently here. FillMetadataLines
        // raises on the same shape (see the metadataLinesRaise rows).
        QTest::newRow("description array of strings and objects, numbers left out")
            << R"({"description":["a",7,{"@value":"b"},"c"]})" << QStringList{"a", "b", "c"}
            << R"({"@id":"","label":"","license":"","description":"a"})";
        QTest::newRow("language-tagged descriptions only")
            << R"({"description":[{"@value":"b","@language":"en"}],"metadata":[]})" << QStringList{"b"}
            << R"({"@id":"","label":"","license":"","description":"b"})";
        // English is preferred, so "Title" wins although the French entry comes first. The
        // description exists only in German, and that text is taken.
        QTest::newRow("language-tagged label and description")
            << R"({"label":[{"@value":"Titre","@language":"fr"},{"@value":"Title","@language":"en"}],)"
               R"("description":{"@value":"Beschreibung","@language":"de"}})"
            << QStringList{"Beschreibung"} << R"({"@id":"","label":"Title","license":"","description":"Beschreibung"})";
        // An untagged language object as a label is readable, and since it is not "description"
        // the search goes on to find M, which is placed ahead of D.
        QTest::newRow("metadata entry with a language-tagged label")
            << R"({"description":"D","metadata":[{"label":[{"@value":"x"}],"value":"v"},{"label":"description","value":"M"}]})"
            << QStringList{"M", "D"} << R"({"@id":"","label":"","license":"","description":"M"})";
        // An unreadable metadata entry ends the metadata search; what was found stays.
        QTest::newRow("metadata entry with an unreadable label")
            << R"({"description":"D","metadata":[{"label":[{"@id":"x"}],"value":"v"},{"label":"description","value":"M"}]})"
            << QStringList{"D"} << R"({"@id":"","label":"","license":"","description":"D"})";
        // The second metadata value is an object. It does not raise here: that place and the one
        // after it come out empty, and M3 does not appear.
        QTest::newRow("metadata description with an unreadable value")
            << R"({"metadata":[{"label":"description","value":"M1"},{"label":"description","value":{"a":1}},{"label":"description","value":"M3"}]})"
            << QStringList{"M1", "", ""} << R"({"@id":"","label":"","license":"","description":"M1"})";
        // A metadata member that is an object adds nothing but an empty place. FillMetadataLines
        // raises on the same input (row "metadata not an array").
        QTest::newRow("metadata that is not an array")
            << R"({"metadata":{"label":"description","value":"M"}})" << QStringList{""}
            << R"({"@id":"","label":"","license":"","description":""})";
    }
    // Runs each documentInfo_data row through both the reader and the JSON writer.
    void documentInfo()
    {
        QFETCH(QString, manifest);
        QFETCH(QStringList, description);
        QFETCH(QString, json);

        // No language list is passed, so the reader works from the preference set in initTestCase.
        const CurrentDocumentInfo info = DocumentInfoFromManifest(manifest);
        QCOMPARE(info._description, description);
        // The JSON form replaces whatever the object held.
        json::object target{{"label", "old"}, {"extra", 1}};
        DocumentInfoToJson(info, target);
        QCOMPARE(QString::fromStdString(jsonutil::WriteCompact(target)), json);
    }

    // Inputs on which DocumentInfoFromManifest must raise. A number inside a label list raises,
    // although a bare numeric label is read as text (row 42 of documentInfo_data). A license given
    // as a list also raises.
    void documentInfoRaises_data()
    {
        QTest::addColumn<QString>("manifest");
        QTest::newRow("label object without a text") << R"({"label":{"@id":"T"},"description":"D"})";
        QTest::newRow("label list with a number") << R"({"label":["T",3]})";
        QTest::newRow("license list") << R"({"label":"T","license":["a","b"]})";
        QTest::newRow("not JSON") << "{";
        QTest::newRow("not an object") << R"(["label"])";
    }
    void documentInfoRaises()
    {
        QFETCH(QString, manifest);
        // Only the exception type is checked here, not its message.
        QVERIFY_THROWS_EXCEPTION(EFolianneError, DocumentInfoFromManifest(manifest));
    }

    // Where the descriptions of the "description" member and of the metadata
    // meet: a blank or missing metadata value never takes a good text's place.
    void descriptionChoice_data()
    {
        QTest::addColumn<QString>("manifest");
        QTest::addColumn<QStringList>("description");

        // A metadata value given as an array holding an untagged object is read as "x", and that
        // text takes first place ahead of D.
        QTest::newRow("language-tagged metadata value")
            << R"({"description":"D","metadata":[{"label":"description","value":[{"@value":"x"}]}]})"
            << QStringList{"x", "D"};
        // A metadata description without a value leaves D in first place and an empty second
        // place.
        QTest::newRow("missing metadata value")
            << R"({"description":"D","metadata":[{"label":"description"}]})" << QStringList{"D", ""};
        // A value of one space counts as blank and gives way to D.
        QTest::newRow("blank metadata value")
            << R"({"description":"D","metadata":[{"label":"description","value":" "}]})" << QStringList{"D", ""};
        QTest::newRow("blank metadata value before a good one")
            << R"({"description":["D1","D2"],"metadata":[{"label":"description","value":""},{"label":"description","value":"M2"}]})"
            << QStringList{"D1", "M2", ""};
        // When both sources give the same text, D is not repeated and the second place stays
        // empty.
        QTest::newRow("same text in both")
            << R"({"description":"D","metadata":[{"label":"description","value":"D"}]})" << QStringList{"D", ""};
        // Both the language-tagged metadata label and both value lists resolve to English. The
        // label therefore matches "description", and the English texts "Note" and "About" are
        // taken over the German ones.
        QTest::newRow("both in several languages")
            << R"({"description":[{"@value":"Beschreibung","@language":"de"},{"@value":"About","@language":"en"}],)"
               R"("metadata":[{"label":[{"@value":"description","@language":"en"}],)"
               R"("value":[{"@value":"Notiz","@language":"de"},{"@value":"Note","@language":"en"}]}]})"
            << QStringList{"Note", "About"};
    }
    void descriptionChoice()
    {
        QFETCH(QString, manifest);
        QFETCH(QStringList, description);
        QCOMPARE(DocumentInfoFromManifest(manifest)._description, description);
    }

    // Lines come in label/value pairs in the fixed order License, Label, Description, Attribution,
    // whatever order the manifest uses. Values keep their spaces, and a pair whose value is blank
    // is left out.
    void basicInfoLines_data()
    {
        QTest::addColumn<QString>("manifest");
        QTest::addColumn<QStringList>("lines");

        // An attribution of spaces and a tab counts as blank, so neither its label nor its value
        // appears.
        QTest::newRow("license and label, blank attribution")
            << R"({"label":"L","attribution":" \t ","license":"CC0"})"
            << QStringList{"License: ", "CC0", "Label: ", "L"};
        QTest::newRow("all four, values untrimmed")
            << R"({"attribution":" A ","description":"D\nmore","label":" L","license":"CC0 "})"
            << QStringList{"License: ", "CC0 ", "Label: ", " L", "Description: ", "D\nmore", "Attribution: ", " A "};
        // A numeric license adds no line here, although DocumentInfoFromManifest reads scalars as
        // text. Language objects and a one-string array are read.
        QTest::newRow("language values read, numeric licence skipped")
            << R"({"label":[{"@value":"T","@language":"en"}],"description":{"@value":"D"},"license":5,"attribution":["A"]})"
            << QStringList{"Label: ", "T", "Description: ", "D", "Attribution: ", "A"};
        // With English wanted, the chosen label is a single space and is skipped. The German text
        // is not used in its place, and an empty attribution array adds nothing.
        QTest::newRow("blank chosen text skipped")
            << R"({"label":[{"@value":" ","@language":"en"},{"@value":"Titel","@language":"de"}],"attribution":[]})"
            << QStringList();
        QTest::newRow("non-ASCII") << QStringLiteral(R"({"label":"Příběh"})") << QStringList{"Label: ", QStringLiteral("Příběh")};
    }
    void basicInfoLines()
    {
        QFETCH(QString, manifest);
        QFETCH(QStringList, lines);
        // The list starts with "previous" and the expected result lacks it, so a readable manifest
        // clears the list before lines are added.
        QStringList out{"previous"};
        FillBasicInfoLines(manifest, &out);
        QCOMPARE(out, lines);
    }

    // Here Attribution and Description are single joined lines, and @id gives a URL pair. Metadata
    // entries give a "label: " line and value lines in the order their members appear. A string
    // value gets a trailing space; array entries do not.
    void metadataLines_data()
    {
        QTest::addColumn<QString>("manifest");
        QTest::addColumn<QStringList>("lines");

        // Numbers are dropped: the Pages value 3 and the 3 in Authors add no lines. The last entry
        // lists value before label, so "V " comes before "L: ".
        QTest::newRow("usual manifest")
            << R"({"@id":"https://x/m.json","attribution":"Library","description":"D",)"
               R"("metadata":[{"label":"Title","value":"T"},{"label":"Authors","value":["A1",{"@value":"x"},"A2",3]},)"
               R"({"label":"Pages","value":3},{"value":"V","label":"L"}]})"
            << QStringList{"URL: ", "https://x/m.json", "Attribution: Library", "Description: D",
                           "Title: ", "T ", "Authors: ", "A1", "x", "A2", "Pages: ", "V ", "L: "};
        // The English element is chosen, and its extra null member does not stop it from being
        // read.
        QTest::newRow("language-tagged description array")
            << R"({"description":[{"@value":"ici","@language":"fr"},{"@value":"here","@language":"en","n":null}]})"
            << QStringList{"Description: here"};
        // Several untagged strings are joined with "; " on one line.
        QTest::newRow("description array of strings") << R"({"description":["a","b"]})"
                                                       << QStringList{"Description: a; b"};
        // An @id or attribution that is blank adds no line, yet an empty description still writes
        // "Description: ".
        QTest::newRow("blank id and attribution skipped, blank description kept")
            << R"({"@id":" ","attribution":"","description":""})" << QStringList{"Description: "};
        // A metadata entry labelled "description" is shown as an ordinary pair and adds no
        // "Description:" line.
        QTest::newRow("description only as a metadata label")
            << R"({"metadata":[{"label":"description","value":"v"}]})" << QStringList{"description: ", "v "};
        // A description object is read, while the numeric metadata label adds no line and leaves
        // its value line on its own.
        QTest::newRow("description object read, numeric label skipped")
            << R"({"description":{"@value":"D"},"metadata":[{"label":7,"value":"v"}]})" << QStringList{"Description: D", "v "};
    }
    void metadataLines()
    {
        QFETCH(QString, manifest);
        QFETCH(QStringList, lines);
        QStringList out{"previous"};
        FillMetadataLines(manifest, &out);
        QCOMPARE(out, lines);
    }

    // linesBefore holds the lines written before the error. They must stay in the list afterwards,
    // so output is appended as reading goes and is not rolled back.
    void metadataLinesRaise_data()
    {
        QTest::addColumn<QString>("manifest");
        QTest::addColumn<QString>("message"); // empty: any message
        QTest::addColumn<QStringList>("linesBefore");

        const QStringList url{"URL: ", "https://x/m"};
        // The URL line is already written when the number in the description array raises the
        // description error.
        QTest::newRow("description array with a number")
            << R"({"@id":"https://x/m","description":["plain",7]})" << kDescriptionError << url;
        QTest::newRow("description value that is an object")
            << R"({"@id":"https://x/m","description":[{"@language":"en","@value":{"a":1}}]})" << kDescriptionError
            << url;
        QTest::newRow("metadata not an array")
            << R"({"@id":"https://x/m","metadata":{"label":"a"}})" << QString() << url;
        // The first entry's pair is written before the string "c" raises.
        QTest::newRow("metadata entry not an object")
            << R"({"@id":"https://x/m","metadata":[{"label":"a","value":"b"},"c"]})" << QString()
            << (url + QStringList{"a: ", "b "});
    }
    void metadataLinesRaise()
    {
        QFETCH(QString, manifest);
        QFETCH(QString, message);
        QFETCH(QStringList, linesBefore);
        // The list starts empty here, so linesBefore must match the output exactly.
        QStringList out;
        try {
            FillMetadataLines(manifest, &out);
            // QFAIL records the failure and returns; it is reached only when FillMetadataLines
            // returns normally.
            QFAIL("no error raised");
        } catch (const EFolianneError& e) {
            if (!message.isEmpty())
                QCOMPARE(e.Message(), message);
        }
        // Checked after the catch, so the lines written before the throw are compared.
        QCOMPARE(out, linesBefore);
    }

    // Blank or null text leaves the list untouched and does not even clear it, unlike a readable
    // manifest. A null output pointer is accepted. Text that is not an object raises and also
    // leaves the list as it was.
    void blankOrNotJson()
    {
        QStringList lines{"kept"};
        FillBasicInfoLines(QStringLiteral(" \n\t "), &lines);
        FillMetadataLines(QString(), &lines);
        QCOMPARE(lines, QStringList{"kept"});
        // With a null output pointer both calls must return normally.
        FillBasicInfoLines(QStringLiteral(R"({"label":"L"})"), nullptr);
        FillMetadataLines(QStringLiteral(R"({"label":"L"})"), nullptr);

        QVERIFY_THROWS_EXCEPTION(EFolianneError, FillBasicInfoLines(QStringLiteral("asdf"), &lines));
        QVERIFY_THROWS_EXCEPTION(EFolianneError, FillMetadataLines(QStringLiteral("[1]"), &lines));
        QCOMPARE(lines, QStringList{"kept"});
    }

    // A manifest whose description holds a byte that is not UTF-8 is still read.
    void invalidUtf8Byte()
    {
        // QString::fromUtf8 replaces the lone invalid byte with U+FFFD before the reader sees the
        // text. The valid two-byte sequence in the label decodes normally.
        const QString manifest = QString::fromUtf8("{\"label\":\"\xC5\x92uvres\",\"description\":\"Potter\x92s\"}");
        const CurrentDocumentInfo info = DocumentInfoFromManifest(manifest);
        QCOMPARE(info._label, QStringLiteral("Œuvres"));
        QCOMPARE(info._description, QStringList{QStringLiteral("Potter\uFFFDs")});
    }

    // Text from a '<' up to the next '>' is removed. A '>' with no open '<' stays, a second '<'
    // inside a tag does not start a new one, and an unclosed '<' keeps everything after it.
    void stripTags_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stripped");
        QTest::newRow("no tag") << "a > b & c" << "a > b & c";
        QTest::newRow("empty") << "" << "";
        // Spaces between tags are kept, so "Letter ", "to", " " and "Jan" join as "Letter to Jan".
        QTest::newRow("markup") << R"(<p>Letter <a href="x">to</a> <b>Jan</b></p>)" << "Letter to Jan";
        QTest::newRow("'>' before the first '<' stays") << "a > b <i>c</i>" << "a > b c";
        QTest::newRow("'<' inside a tag") << "x<a<b>y" << "xy";
        QTest::newRow("tag across lines") << "one<br,\n/>two" << "onetwo";
        // "<b>" is removed, but "<d" has no closing '>', so " <d" is kept.
        QTest::newRow("unclosed '<' keeps the rest") << "a<b>c <d" << "ac <d";
    }
    void stripTags()
    {
        QFETCH(QString, text);
        QFETCH(QString, stripped);
        QCOMPARE(StripTags(text), stripped);
    }

    // Published manifests: every reader either succeeds or raises EFolianneError.
    void publishedManifests()
    {
        // An empty path is taken as fixtures not being present.
        const QString dir = testmain::SharedFixture("manifests");
        if (dir.isEmpty())
            QSKIP("shared fixtures not available");
        int objects = 0;
        // Only files that parse to a JSON object are used. FillBasicInfoLines is called outside
        // any try block, so on such a manifest it must not raise at all.
        for (const QString& name : QDir(dir).entryList({"*.json"}, QDir::Files)) {
            const QString text = ReadFixture(name);
            const auto parsed = jsonutil::TryParse(text);
            if (!parsed || !parsed->is_object())
                continue;
            ++objects;
            QStringList lines;
            FillBasicInfoLines(text, &lines);
            try {
                FillMetadataLines(text, &lines);
            } catch (const EFolianneError&) {
            }
            try {
                DocumentInfoFromManifest(text);
            } catch (const EFolianneError&) {
            }
        }
        // Makes sure the loop above read at least one manifest and did not pass by checking
        // nothing.
        QVERIFY(objects > 0);

        // The label fixture must resolve to the English text under the preference set in
        // initTestCase.
        const QString labels = ReadFixture("iiif21-fixture-62-label-lang.json");
        QCOMPARE(DocumentInfoFromManifest(labels)._label, QStringLiteral("62: some title"));
        QStringList lines;
        FillBasicInfoLines(labels, &lines);
        QCOMPARE(lines, (QStringList{"Label: ", "62: some title"}));

        // The same list is reused. The expected result holds only metadata lines, so
        // FillMetadataLines cleared the label lines first.
        FillMetadataLines(ReadFixture("iiif21-fixture-63-description-lang.json"), &lines);
        QCOMPARE(lines, (QStringList{"URL: ", "http://iiif.io/api/presentation/2.1/example/fixtures/63/manifest.json",
                                     "Description: description here"}));
    }

    // Several metadata entries under one label, each value in a language of
    // its own: one text in several languages, shown in the wanted one.
    void metadataLanguageGroups_data()
    {
        // The wanted list is passed straight to FillMetadataLines. Entries that share a shown
        // label and all carry language tags form one group, and only the entry in the first wanted
        // language that is present is kept.
        QTest::addColumn<QString>("metadata");
        QTest::addColumn<QStringList>("wanted");
        QTest::addColumn<QStringList>("lines");

        const QString enDe = R"([{"label":"L","value":{"@value":"EN","@language":"en"}},)"
                             R"({"label":"L","value":{"@value":"DE","@language":"de"}}])";
        QTest::newRow("first wanted language") << enDe << QStringList{"en"} << QStringList{"L: ", "EN "};
        // The order of the wanted list decides, not the order of the entries, so German is chosen
        // here.
        QTest::newRow("the other one wanted") << enDe << QStringList{"de", "en"} << QStringList{"L: ", "DE "};
        // French is absent, so the search falls through to German.
        QTest::newRow("a later wanted language")
            << enDe << QStringList{"fr", "de"} << QStringList{"L: ", "DE "};
        // When no wanted language is present, every entry of the group is kept.
        QTest::newRow("none wanted: all kept")
            << enDe << QStringList{"fr"} << QStringList{"L: ", "EN ", "L: ", "DE "};
        // A wanted "de_CH" picks the "de-AT" value. Only the language part before the region is
        // compared, whether the region follows '_' or '-'.
        QTest::newRow("region tags match their language")
            << R"([{"label":"L","value":{"@value":"AT","@language":"de-AT"}},)"
               R"({"label":"L","value":{"@value":"EN","@language":"en"}}])"
            << QStringList{"de_CH"} << QStringList{"L: ", "AT "};
        // One untagged value in the group turns the filtering off, and all three entries are
        // shown.
        QTest::newRow("an untagged value keeps the group whole")
            << R"([{"label":"L","value":{"@value":"EN","@language":"en"}},{"label":"L","value":"plain"},)"
               R"({"label":"L","value":{"@value":"DE","@language":"de"}}])"
            << QStringList{"de"} << QStringList{"L: ", "EN ", "L: ", "plain ", "L: ", "DE "};
        QTest::newRow("a partly tagged value keeps the group whole")
            << R"([{"label":"L","value":[{"@value":"EN","@language":"en"},"x"]},)"
               R"({"label":"L","value":{"@value":"DE","@language":"de"}}])"
            << QStringList{"de"} << QStringList{"L: ", "x", "L: ", "DE "}; // the array's own choice: its untagged text
        // Entries with different labels are never grouped, so both are shown.
        QTest::newRow("other labels are not grouped")
            << R"([{"label":"A","value":{"@value":"EN","@language":"en"}},)"
               R"({"label":"B","value":{"@value":"DE","@language":"de"}}])"
            << QStringList{"de"} << QStringList{"A: ", "EN ", "B: ", "DE "};
        // The kept German entry stays in its own place after "T", and the dropped English entry
        // leaves no gap.
        QTest::newRow("order kept around other entries")
            << R"([{"label":"L","value":{"@value":"EN","@language":"en"}},{"label":"T","value":"t"},)"
               R"({"label":"L","value":{"@value":"DE","@language":"de"}}])"
            << QStringList{"de"} << QStringList{"T: ", "t ", "L: ", "DE "};
        // The first entry offers both English and German and is kept with English wanted. Its
        // array is reduced to "EN", without the trailing space that single values get.
        QTest::newRow("a value array counts with each of its languages")
            << R"([{"label":"L","value":[{"@value":"EN","@language":"en"},{"@value":"DE","@language":"de"}]},)"
               R"({"label":"L","value":{"@value":"FR","@language":"fr"}}])"
            << QStringList{"en"} << QStringList{"L: ", "EN"};
        // Labels are compared after their own language choice. Both show "Date" in English, so
        // they form one group, and the English value wins.
        QTest::newRow("labels compared as shown")
            << R"([{"label":[{"@value":"Date","@language":"en"},{"@value":"Datum","@language":"de"}],)"
               R"("value":{"@value":"um 1400","@language":"de"}},)"
               R"({"label":{"@value":"Date","@language":"en"},"value":{"@value":"about 1400","@language":"en"}}])"
            << QStringList{"en"} << QStringList{"Date: ", "about 1400 "};
    }
    void metadataLanguageGroups()
    {
        QFETCH(QString, metadata);
        QFETCH(QStringList, wanted);
        QFETCH(QStringList, lines);
        QStringList out;
        // Wraps the metadata array in an object so that only metadata lines are produced.
        FillMetadataLines(QStringLiteral(R"({"metadata":)") + metadata + QLatin1Char('}'), &out, wanted);
        QCOMPARE(out, lines);
    }

    // The published manifest that gives "Label ML" once in English and once in German.
    void metadataLanguageGroupFixture_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("hidden");
        // Each row wants one language and expects that language's value shown and the other's
        // hidden.
        QTest::newRow("en") << "en" << "VAL EN " << "val DE ";
        QTest::newRow("de") << "de" << "val DE " << "VAL EN ";
    }
    void metadataLanguageGroupFixture()
    {
        QFETCH(QString, language);
        QFETCH(QString, shown);
        QFETCH(QString, hidden);
        // An empty text is taken as the fixture being absent.
        const QString text = ReadFixture("mirador-i18n-657.json");
        if (text.isEmpty())
            QSKIP("shared fixtures not available");
        QStringList lines;
        FillMetadataLines(text, &lines, {language});
        // Exactly one "Label ML: " line means the two entries were merged into one group.
        QCOMPARE(lines.count(QStringLiteral("Label ML: ")), 1);
        QVERIFY(lines.contains(shown));
        QVERIFY(!lines.contains(hidden));
    }

    // The languages a manifest offers, over all of its descriptive texts.
    void manifestLanguages_data()
    {
        // Languages are collected from the label, description, attribution and metadata labels and
        // values, in the order they are first met.
        QTest::addColumn<QString>("manifest");
        QTest::addColumn<QStringList>("languages");
        QTest::newRow("plain texts offer none")
            << R"({"label":"L","description":"D","metadata":[{"label":"a","value":"b"}]})" << QStringList{};
        // "DE" repeats "de" without regard to case and is not added again, while "en-GB" keeps its
        // spelling, so the first spelling is kept. A metadata entry that is a number is skipped.
        QTest::newRow("every text counts, in order, case folded")
            << R"({"label":{"@value":"x","@language":"de"},"description":[{"@value":"x","@language":"DE"}],)"
               R"("attribution":{"@value":"x","@language":"fr"},)"
               R"("metadata":[7,{"label":{"@value":"x","@language":"it"},"value":[{"@value":"x","@language":"en-GB"}]}]})"
            << QStringList{"de", "fr", "it", "en-GB"};
        // Members such as seeAlso are not searched, and a metadata member that is an object is
        // ignored as a whole.
        QTest::newRow("other members and unreadable metadata add none")
            << R"({"@id":"x","seeAlso":{"@value":"x","@language":"es"},"metadata":{"label":{"@value":"x","@language":"pt"}}})"
            << QStringList{};
    }
    void manifestLanguages()
    {
        QFETCH(QString, manifest);
        QFETCH(QStringList, languages);
        // ManifestLanguages takes an already parsed object, unlike the other readers, which take
        // text.
        QCOMPARE(ManifestLanguages(jsonutil::ParseObject(manifest)), languages);
    }

    // A small manifest whose every descriptive text comes in two languages.
    void languageTaggedManifest()
    {
        const QString manifest = QStringLiteral(
            R"({"@id":"https://x/m","label":[{"@value":"Titel","@language":"de"},{"@value":"Title","@language":"en"}],)"
            R"("description":{"@value":"Beschreibung","@language":"de-AT"},)"
            R"("attribution":[{"@value":"Library","@language":"en"},{"@value":"Bibliothek","@language":"de"}],)"
            R"("metadata":[{"label":[{"@value":"Date","@language":"en"},{"@value":"Datum","@language":"de"}],)"
            R"("value":[{"@value":"um 1400","@language":"de"},{"@value":"about 1400","@language":"en"}]},)"
            R"({"label":{"@value":"Autor","@language":"de"},"value":{"@value":"Jan","@language":"de"}}]})");
        // "de_AT" comes first, so the "de" texts win, and the "de-AT" description matches as well.
        const QStringList wanted{"de_AT", "en"};
        QStringList basic;
        QStringList metadata;
        FillBasicInfoLines(manifest, &basic, wanted);
        FillMetadataLines(manifest, &metadata, wanted);
        const CurrentDocumentInfo info = DocumentInfoFromManifest(manifest, wanted);
        // There is no license and no URL in the basic lines. The Label pair comes first, and every
        // value is the German text.
        QCOMPARE(basic, (QStringList{"Label: ", "Titel", "Description: ", "Beschreibung", "Attribution: ", "Bibliothek"}));
        // The Date value comes from an array and so has no trailing space. The Autor value is a
        // single object and gets one.
        QCOMPARE(metadata, (QStringList{"URL: ", "https://x/m", "Attribution: Bibliothek", "Description: Beschreibung",
                                        "Datum: ", "um 1400", "Autor: ", "Jan "}));
        QCOMPARE(info._label, QStringLiteral("Titel"));
        QCOMPARE(info._description, QStringList{"Beschreibung"});
    }

    // A published manifest whose label, description, attribution and metadata
    // labels are language-tagged arrays.
    void languageTaggedFixture()
    {
        const QString text = ReadFixture("mirador-i18n-657.json");
        if (text.isEmpty())
            QSKIP("shared fixtures not available");
        // Only German is wanted, so each language-tagged array should resolve to its German entry.
        const QStringList wanted{"de"};
        QStringList basic;
        QStringList metadata;
        FillBasicInfoLines(text, &basic, wanted);
        FillMetadataLines(text, &metadata, wanted);
        const CurrentDocumentInfo info = DocumentInfoFromManifest(text, wanted);
        QCOMPARE(info._label, QStringLiteral("Label DE"));
        QCOMPARE(info._description.value(0), QStringLiteral("Deutsche Beschreibung"));
        QVERIFY(basic.contains(QStringLiteral("Label DE")));
        QVERIFY(metadata.contains(QStringLiteral("Titel: ")));
        // Checks every line: no raw @language or @value keys may leak into the text, and no label
        // may be lost so that only ": " is left.
        for (const QString& line : basic + metadata) {
            QVERIFY2(!line.contains(QLatin1String("@language")) && !line.contains(QLatin1String("@value")),
                     qPrintable(line));
            QVERIFY2(line != QLatin1String(": "), "a metadata label was dropped");
        }
    }
};

FOLIANNE_TEST(TestDocumentInfo)
#include "tst_documentinfo.moc"
