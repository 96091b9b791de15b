// Values given in several languages: reading, the choice of text, the offered
// languages and the process-wide preferred languages.
#include "iiif/JsonUtils.h"
#include "iiif/LanguageValue.h"
#include "support/TestMain.h"

#include <QTest>

namespace {

// A literal that is not JSON stops the whole run with qFatal, so a mistyped row cannot pass as an
// ordinary comparison failure.
json::value Parse(const QByteArray& text)
{
    auto v = jsonutil::TryParse(std::string_view(text.constData(), size_t(text.size())));
    if (!v)
        qFatal("test value is not JSON: %s", text.constData());
    return *v;
}

} // namespace

// The slots are defined below the class: moc misreads raw string literals in a class body.
class TestLanguageValue : public QObject {
    Q_OBJECT

private slots:
    void chooseText_data();
    void chooseText();
    void languages_data();
    void languages();
    void preferredLanguages();
};

// Besides the chosen text, each row gives complete, which says whether ReadLanguageValue reports
// every entry as readable.
void TestLanguageValue::chooseText_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QStringList>("wanted");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("complete");

    const QByteArray deEn = J("[{'@value':'Titel','@language':'de'},{'@value':'Title','@language':'en'}]");
    QTest::newRow("plain string") << J("'Folio 1r'") << QStringList{"de"} << "Folio 1r" << true;
    QTest::newRow("one tagged object, other language") << J("{'@value':'Titre','@language':'fr'}")
                                                       << QStringList{"de", "en"} << "Titre" << true;
    QTest::newRow("first wanted language") << deEn << QStringList{"de", "en"} << "Titel" << true;
    QTest::newRow("second wanted language") << deEn << QStringList{"it", "en"} << "Title" << true;
    QTest::newRow("wanted order, not array order") << deEn << QStringList{"en", "de"} << "Title" << true;
    // "de_CH" matches "DE-at": tags are compared on their language part only, ignoring case and
    // the region after "-" or "_".
    QTest::newRow("region tags match on the language part")
        << J("[{'@value':'colour','@language':'en-GB'},{'@value':'Farbe','@language':'DE-at'}]")
        << QStringList{"de_CH"} << "Farbe" << true;
    QTest::newRow("several texts in the language are joined")
        << J("[{'@value':'A','@language':'de'},{'@value':'x','@language':'en'},{'@value':'B','@language':'de'}]")
        << QStringList{"de"} << "A; B" << true;
    // No entry has a wanted language, so every untagged entry is taken, both the plain string and
    // the object without @language, ahead of the "fr" one.
    QTest::newRow("untagged before the first language")
        << J("[{'@value':'Titre','@language':'fr'},'Plain',{'@value':'Bare'}]") << QStringList{"de"}
        << "Plain; Bare" << true;
    QTest::newRow("wanted language before untagged")
        << J("['Plain',{'@value':'Titel','@language':'de'}]") << QStringList{"de"} << "Titel" << true;
    // With no match and nothing untagged, the first entry's language "fr" is used, and all its
    // texts are joined.
    QTest::newRow("no match, no untagged: first entry's language")
        << J("[{'@value':'Titre','@language':'fr'},{'@value':'Titolo','@language':'it'},"
             "{'@value':'Sous-titre','@language':'fr'}]")
        << QStringList{"de", "en"} << "Titre; Sous-titre" << true;
    QTest::newRow("plain array") << J("['A1','A2']") << QStringList{"en"} << "A1; A2" << true;
    QTest::newRow("misspelt language key counts as untagged")
        << J("[{'@value':'Fake','language':'en'},{'@value':'Echt','@language':'de'}]") << QStringList{"en"}
        << "Fake" << true;
    QTest::newRow("null language counts as untagged") << J("{'@value':'v','@language':null}")
                                                      << QStringList{"en"} << "v" << true;
    QTest::newRow("number @value read as text") << J("{'@value':12,'@language':'en'}") << QStringList{"en"}
                                                << "12" << true;
    // Unreadable entries are skipped for the text but make the value incomplete.
    QTest::newRow("unreadable entries skipped")
        << J("[3,{'@value':{'a':1}},{'@value':'ok','@language':'en'},['nested'],{'@value':'v','@language':5},null]")
        << QStringList{"en"} << "ok" << false;
    QTest::newRow("object without @value") << J("{'@id':'x'}") << QStringList{"en"} << "" << false;
    QTest::newRow("number alone") << J("7") << QStringList{"en"} << "" << false;
    // null and an empty array give empty text yet count as complete, unlike a lone number or an
    // object without @value.
    QTest::newRow("null") << J("null") << QStringList{"en"} << "" << true;
    QTest::newRow("empty array") << J("[]") << QStringList{"en"} << "" << true;
}

void TestLanguageValue::chooseText()
{
    QFETCH(QByteArray, value);
    QFETCH(QStringList, wanted);
    QFETCH(QString, text);
    QFETCH(bool, complete);

    const json::value v = Parse(value);
    QCOMPARE(ChooseLanguageText(v, wanted), text);
    // readAll starts as the opposite of the expected value, so the check fails unless
    // ReadLanguageValue writes it.
    bool readAll = !complete;
    ReadLanguageValue(v, &readAll);
    QCOMPARE(readAll, complete);
}

void TestLanguageValue::languages_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QStringList>("languages");

    QTest::newRow("plain string") << J("'x'") << QStringList();
    // Each tag appears once, in the order first seen; "FR" counts as a repeat of "fr", the first
    // spelling is kept, and untagged entries add nothing.
    QTest::newRow("in order, each once")
        << J("[{'@value':'a','@language':'fr'},'b',{'@value':'c','@language':'en'},{'@value':'d','@language':'FR'}]")
        << QStringList{"fr", "en"};
    // Repeats are judged on the whole tag, so "de-AT" and "de" both stay.
    QTest::newRow("region tags kept as tagged")
        << J("[{'@value':'a','@language':'de-AT'},{'@value':'b','@language':'de'}]") << QStringList{"de-AT", "de"};
}

void TestLanguageValue::languages()
{
    QFETCH(QByteArray, value);
    QFETCH(QStringList, languages);
    QCOMPARE(ValueLanguages(Parse(value)), languages);
}

void TestLanguageValue::preferredLanguages()
{
    const QStringList system = SystemLanguages();
    // The system list always ends with "en", once.
    QCOMPARE(system.last(), QStringLiteral("en"));
    QCOMPARE(system.count(QStringLiteral("en")), 1);
    // LanguagePart trims the tag, lowercases it and cuts it at "_".
    QCOMPARE(LanguagePart(QStringLiteral(" DE_at ")), QStringLiteral("de"));

    const json::value value = Parse(J("[{'@value':'Titel','@language':'de'},{'@value':'Titre','@language':'fr'}]"));
    // The setting is process-wide, and ChooseLanguageText without a list uses it.
    SetPreferredLanguages({"fr"});
    QCOMPARE(PreferredLanguages(), QStringList{"fr"});
    QCOMPARE(ChooseLanguageText(value), QStringLiteral("Titre"));
    SetPreferredLanguages({"de_AT"});
    QCOMPARE(ChooseLanguageText(value), QStringLiteral("Titel"));
    // An empty list brings back the system languages, which also leaves the process-wide state
    // clean for later tests.
    SetPreferredLanguages({});
    QCOMPARE(PreferredLanguages(), system);
}

FOLIANNE_TEST(TestLanguageValue)
#include "tst_languagevalue.moc"
