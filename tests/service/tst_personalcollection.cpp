// The personal collection as data: entries the reader cannot read are kept in
// their place and written back as received, a document that cannot be read
// is never saved over, each save lists its id in the document, and a change
// whose save is known stored by a fetched document is not replayed again.
#include "service/PersonalCollection.h"
#include "iiif/DocumentInfo.h"
#include "iiif/LanguageValue.h"
#include "service/DlbRestClient.h"
#include "support/TestMain.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds a fetched service state whose manifest text is the given bytes read as UTF-8, with the
// update check number defaulting to 1; the tests pass later numbers (3, 4, 6) to watch which one
// the collection keeps.
TCurrentCollection Current(const QByteArray& manifest, qint32 number = 1)
{
    TCurrentCollection current;
    current.updateCheckNum = number;
    current.manifest = QString::fromUtf8(manifest);
    return current;
}

// Parses whatever PrepareSave returns into an object, so a test can inspect member order and
// content of the document that would be sent.
json::object Sent(TPersonalCollection& collection) { return jsonutil::ParseObject(collection.PrepareSave()); }

// A minimal document info whose label comes from the id, so Info("b") carries the id "b" and the
// label "Label of b".
CurrentDocumentInfo Info(const QString& id)
{
    CurrentDocumentInfo info;
    info._id = id;
    info._label = "Label of " + id;
    return info;
}

// Collects the save ids listed under TPersonalCollection::SavesMember as strings; the element
// access assumes every listed id is a JSON string.
QStringList Saves(const json::object& document)
{
    QStringList ids;
    for (const json::value& id : jsonutil::ReadArray(document, TPersonalCollection::SavesMember))
        ids << jsonutil::ToQ(id.as_string());
    return ids;
}

} // namespace

// Loads documents through TPersonalCollection and checks what it reads, what it refuses to change,
// what PrepareSave would send and how the journal replays edits across sessions.
class TestPersonalCollection : public QObject {
    Q_OBJECT

private slots:
    // English is preferred, so a label given in several languages resolves to its "en" value: the
    // rows expect "Book" over "Buch".
    void initTestCase() { SetPreferredLanguages({"en"}); }
    // Cleared again so that later test classes start without a preferred language.
    void cleanupTestCase() { SetPreferredLanguages({}); }

    // Each row's entry becomes the middle of three entries; readable rows give the expected label
    // and description, and unreadable rows expect both to be empty.
    void entriesKeptInTheirPlace_data()
    {
        QTest::addColumn<QByteArray>("entry");  // the second of three entries
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("description");
        // An empty license string still leaves the entry readable.
        QTest::newRow("plain texts") << J("{'@id':'m','label':'Book','license':'','description':'Old'}") << true << "Book" << "Old";
        QTest::newRow("a number as label") << J("{'@id':'m','label':7}") << true << "7" << "";
        QTest::newRow("label a language map") << J("{'@id':'m','label':{'de':['Buch'],'en':['Book']}}") << true << "Book" << "";
        QTest::newRow("label a language object") << J("{'@id':'m','label':{'@value':'Book','@language':'en'}}") << true << "Book" << "";
        QTest::newRow("label an array of language objects")
            << J("{'@id':'m','label':[{'@value':'Buch','@language':'de'},{'@value':'Book','@language':'en'}]}") << true
            << "Book" << "";
        QTest::newRow("description a language map") << J("{'@id':'m','description':{'none':['Old']}}") << true << "" << "Old";
        // From here on every row is unreadable: a bare number, a bare text, a label map whose list
        // holds an object, a label array of numbers, an array as @id and an object as license.
        QTest::newRow("not an object") << J("42") << false << "" << "";
        QTest::newRow("a text") << J("'http://example.org/m.json'") << false << "" << "";
        QTest::newRow("label of no language") << J("{'@id':'m','label':{'en':[{'x':1}]}}") << false << "" << "";
        QTest::newRow("label an array of numbers") << J("{'@id':'m','label':[1,2]}") << false << "" << "";
        QTest::newRow("@id an array") << J("{'@id':['m'],'label':'Book'}") << false << "" << "";
        QTest::newRow("license an object") << J("{'@id':'m','license':{'en':['CC0']}}") << false << "" << "";
    }
    void entriesKeptInTheirPlace()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, readable);
        QFETCH(QString, label);
        QFETCH(QString, description);
        // The entry under test sits between two plain readable entries, so the test can see that
        // the list is read past it.
        const QByteArray manifests = "[{\"@id\":\"a\",\"label\":\"A\"}," + entry + ",{\"@id\":\"c\",\"label\":\"C\"}]";
        // The document carries a title of an unusual shape before the list and a null member after
        // it, so the written-back document must keep members the collection does not use, in their
        // order.
        const QByteArray document = "{\"title\":{\"x\":[1]},\"manifests\":" + manifests + ",\"z\":null}";
        TPersonalCollection collection;
        // One unreadable entry does not make the whole document unreadable: Load still replaces
        // the collection and sets no Unreadable message.
        QCOMPARE(collection.Load(Current(document)), TPersonalCollection::TLoaded::Replaced);
        QVERIFY(collection.Unreadable().isEmpty());
        // The list goes on past the entry, which keeps its place.
        QCOMPARE(collection.Entries().size(), 3);
        QCOMPARE(collection.Entries()[2].id, QString("c"));
        const TPersonalEntry& e = collection.Entries()[1];
        QCOMPARE(e.readable, readable);
        QCOMPARE(e.label, label);
        QCOMPARE(e.description, description);
        // An unreadable entry keeps its compact JSON in raw and a readable one keeps raw empty;
        // the expected text goes through TryParse and WriteCompact so that spacing in the row does
        // not matter.
        QCOMPARE(e.raw, readable ? QString() : QString::fromStdString(jsonutil::WriteCompact(*jsonutil::TryParse(QString::fromUtf8(entry)))));
        // Written back as received, every entry and every other member in its place.
        json::object sent = Sent(collection);
        // Four members: title, manifests and z as received, plus the saves member that PrepareSave
        // adds; title still coming first shows that the order is kept.
        QCOMPARE(sent.size(), size_t(4));
        QCOMPARE(QString::fromStdString(sent.begin()->key()), QString("title"));
        // With the saves member taken out, the rest must equal the received document byte for byte
        // in compact form.
        sent.erase(TPersonalCollection::SavesMember);
        QCOMPARE(QString::fromStdString(jsonutil::WriteCompact(sent)),
                 QString::fromStdString(jsonutil::WriteCompact(jsonutil::ParseObject(QString::fromUtf8(document)))));
    }

    // Documents that fail as a whole: truncated JSON, an array at the top, and a manifests member
    // that is an object or null.
    void unreadableDocumentNeverSavedOver_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::newRow("not JSON") << QByteArray("{\"manifests\":[");
        QTest::newRow("not an object") << J("[{'@id':'a'}]");
        QTest::newRow("manifests an object") << J("{'manifests':{'@id':'a'}}");
        QTest::newRow("manifests null") << J("{'manifests':null}");
    }
    void unreadableDocumentNeverSavedOver()
    {
        QFETCH(QByteArray, document);
        TPersonalCollection collection;
        QTemporaryDir dir;
        // The session gets a journal file in a temporary directory, so the test can check that the
        // refused edits leave nothing in it.
        collection.StartSession(dir.filePath("journal.json"), QStringLiteral("http://127.0.0.1/api"), QStringLiteral("ann"));
        // A readable document at number 3, with an extra member, is loaded first; its JSON is kept
        // as the text the collection must go on holding.
        collection.Load(Current(J("{'manifests':[{'@id':'a','label':'A'}],'other':1}"), 3));
        const QString held = QString::fromStdString(jsonutil::WriteCompact(*collection.Json()));

        // The unreadable fetch at number 4 empties the entries but keeps the last readable
        // document and its number 3, so no save can be built on the unreadable text.
        QCOMPARE(collection.Load(Current(document, 4)), TPersonalCollection::TLoaded::Unreadable);
        QVERIFY(collection.Unreadable().startsWith("The collection the service holds cannot be read: "));
        QVERIFY(collection.Entries().isEmpty());
        QCOMPARE(collection.CheckNum(), 3);
        QCOMPARE(QString::fromStdString(jsonutil::WriteCompact(*collection.Json())), held);
        // Nothing to change and nothing to send.
        QVERIFY(!collection.Add(Info("b"), "b"));
        QVERIFY(!collection.Remove("a"));
        QVERIFY(!collection.RemoveAt(0));
        QVERIFY(collection.Journal().IsEmpty());
        QVERIFY(!collection.Changed());
        QVERIFY(collection.PrepareSave().isEmpty());
        // Merging another unreadable fetch is refused too, and the number still stays at 3.
        QVERIFY(!collection.Merge(Current(document, 5)));
        QCOMPARE(collection.CheckNum(), 3);

        // A later fetch that can be read lifts it.
        QCOMPARE(collection.Load(Current(J("{'manifests':[{'@id':'b'}]}"), 6)), TPersonalCollection::TLoaded::Replaced);
        QVERIFY(collection.Unreadable().isEmpty());
        QCOMPARE(collection.Entries().size(), 1);
        QVERIFY(collection.Add(Info("c"), "c"));
    }

    void unreadableEntryRemoved()
    {
        // Removed here; what the service holds meanwhile has another entry
        // the reader cannot read: only the same JSON is matched, also after a restart.
        QTemporaryDir dir;
        const QString file = dir.filePath("journal.json");
        TPersonalCollection collection;
        collection.StartSession(file, QStringLiteral("http://127.0.0.1/api"), QStringLiteral("ann"));
        // The middle entry is an array, so it is unreadable and can only be removed by its
        // position.
        collection.Load(Current(J("{'manifests':[{'@id':'a'},[1,{'b':2}],{'@id':'c'}]}")));
        QVERIFY(!collection.Entries()[1].readable);
        // Removal by index goes into the journal, so the restarted session below finds one
        // operation in the file.
        QVERIFY(collection.RemoveAt(1));
        QCOMPARE(collection.Entries().size(), 2);
        QVERIFY(collection.Changed());

        // A second collection on the same journal file stands for the reader started again.
        TPersonalCollection restarted;
        restarted.StartSession(file, QStringLiteral("http://127.0.0.1/api"), QStringLiteral("ann"));
        QCOMPARE(restarted.Journal().Operations().size(), 1);
        // The fetched list now holds two arrays that differ only in b (3 and 2) and a new entry x;
        // replay removes only the entry whose JSON equals the removed one, [1,{"b":2}], and Load
        // reports Replayed.
        QCOMPARE(restarted.Load(Current(J("{'manifests':[[1,{'b':3}],{'@id':'a'},[1,{'b':2}],{'@id':'x'}]}"), 2)),
                 TPersonalCollection::TLoaded::Replayed);
        // The array with b 3 stays first and x stays last, so replay removed exactly one entry and
        // kept everything else in place.
        QCOMPARE(QString::fromStdString(jsonutil::WriteCompact(jsonutil::ReadArray(Sent(restarted), "manifests"))),
                 QString("[[1,{\"b\":3}],{\"@id\":\"a\"},{\"@id\":\"x\"}]"));
    }

    void savesListedInTheDocument()
    {
        TPersonalCollection collection;
        // The document already lists two saves, and a member "after" follows the list.
        collection.Load(Current(J("{'manifests':[],'folianneSaves':['old-1','old-2'],'after':true}")));
        QStringList ids;
        // Each round sends, checks that the new save id is the last one listed, and reports
        // success with the next check number (2, 3, 4 and so on).
        for (int i = 0; i < TPersonalCollection::SavesKept + 3; ++i) {
            const json::object sent = Sent(collection);
            ids << collection.SaveId();
            QCOMPARE(Saves(sent).last(), collection.SaveId());
            collection.SaveEnded(true, 2 + i);
        }
        // A set no smaller than the list proves that every save id differed.
        QCOMPARE(ids.size(), int(QSet<QString>(ids.begin(), ids.end()).size()));
        QVERIFY(!ids.first().contains('{'));
        // The last ones kept, in order; the document's other members in their places.
        const json::object last = *collection.Json();
        // With N kept and N + 3 saves made, only the last N of this test's ids remain; the first
        // three and both ids listed before are gone.
        QCOMPARE(Saves(last), ids.mid(3));
        // "after" is still the last member, so updating the saves list kept its position among the
        // document's members.
        QCOMPARE(QString::fromStdString(std::string((last.end() - 1)->key())), QString("after"));
    }

    // Whether the fetched document lists the save whose outcome was unknown.
    void unknownSaveNotReplayedOnceListed_data()
    {
        QTest::addColumn<bool>("listed");
        QTest::newRow("listed: stored, not replayed") << true;
        QTest::newRow("not listed: replayed") << false;
    }
    void unknownSaveNotReplayedOnceListed()
    {
        QFETCH(bool, listed);
        QTemporaryDir dir;
        const QString file = dir.filePath("journal.json");
        TPersonalCollection collection;
        collection.StartSession(file, QStringLiteral("http://127.0.0.1/api"), QStringLiteral("ann"));
        collection.Load(Current(J("{'manifests':[{'@id':'a'}]}")));
        // The save carrying "m" ends with an unknown outcome: it may or may not have been stored,
        // so the journal operation for "m" is tagged with that save's id.
        QVERIFY(collection.Add(Info("m"), "m"));
        collection.PrepareSave();
        const QString save = collection.SaveId();
        collection.SaveOutcomeUnknown();
        collection.SaveEnded(false);
        // An edit made after the unknown save carries no such tag, since no save has been
        // attempted for it.
        QVERIFY(collection.Add(Info("later"), "later"));
        QCOMPARE(collection.Journal().Operations()[0].unknownSaves, QStringList{save});
        QVERIFY(collection.Journal().Operations()[1].unknownSaves.isEmpty());

        // Next session: the service took that save, and another reader removed "m" since.
        TPersonalCollection next;
        // The next session reads the tag back from the journal file.
        next.StartSession(file, QStringLiteral("http://127.0.0.1/api"), QStringLiteral("ann"));
        QCOMPARE(next.Journal().Operations()[0].unknownSaves, QStringList{save});
        // The fetched document no longer holds "m"; it lists "x" and, in the listed case, the
        // unknown save's id as well.
        const QByteArray saves = listed ? "[\"x\",\"" + save.toUtf8() + "\"]" : QByteArray("[\"x\"]");
        // When listed, the save is known to be stored, so the "m" operation is dropped and not
        // replayed: entries a, later and one operation left; when not listed, both operations
        // replay: a, m, later and two operations.
        QCOMPARE(next.Load(Current("{\"manifests\":[{\"@id\":\"a\"}],\"folianneSaves\":" + saves + "}", 4)),
                 TPersonalCollection::TLoaded::Replayed);
        QStringList ids;
        for (const TPersonalEntry& e : next.Entries())
            ids << e.id;
        QCOMPARE(ids, listed ? QStringList({"a", "later"}) : QStringList({"a", "m", "later"}));
        QCOMPARE(next.Journal().Operations().size(), listed ? 1 : 2);
        // A separate journal, given the same service and user as owner and then loaded from the
        // file, shows that the dropped operation is also gone on disk.
        TCollectionJournal onDisk;
        onDisk.SetOwner(QStringLiteral("http://127.0.0.1/api"), QStringLiteral("ann"));
        QVERIFY(onDisk.Load(file));
        QCOMPARE(onDisk.Operations().size(), listed ? 1 : 2);
    }
};

FOLIANNE_TEST(TestPersonalCollection)
#include "tst_personalcollection.moc"
