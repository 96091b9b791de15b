// Collections of version 2 and version 3: the published ones and the forms of
// entries, labels and thumbnails; the summary; paged collections read page by
// page.
#include "iiif/Collection.h"
#include "iiif/DocumentCheck.h"
#include "iiif/JsonUtils.h"
#include "iiif/LanguageValue.h"
#include "support/TestMain.h"
#include "support/TestServer.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace {

// Parses text into a JSON object; text that does not parse, or parses to something other than an
// object, gives an empty object, which callers treat as a broken fixture.
json::object ParseObject(const QByteArray& text)
{
    // The length is passed explicitly, so the view covers exactly the bytes of the array and
    // nothing after them.
    auto parsed = jsonutil::TryParse(std::string_view(text.constData(), size_t(text.size())));
    if (!parsed || !parsed->is_object())
        return {};
    return std::move(parsed->get_object());
}

// An unopenable path gives an empty array, which ParseObject then turns into an empty object.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// "<type> <id> | <label> | <thumbnail>" per entry.
QStringList Entries(const TCollectionListing& listing)
{
    QStringList lines;
    for (const TCollectionEntry& e : listing.entries)
        lines << QStringLiteral("%1 %2 | %3 | %4").arg(e.type, e.id, e.label, e.thumbnail);
    return lines;
}

} // namespace

// Exercises collection detection, reading a collection and its pages into a TCollectionListing,
// the summary text, the document check and the asynchronous pager.
class TestCollection : public QObject {
    Q_OBJECT

private slots:
    // English is the preferred language for the whole run, so labels in several languages resolve
    // to English where it is offered; cleanup clears the preference so later tests start without
    // one.
    void initTestCase() { SetPreferredLanguages({QStringLiteral("en")}); }
    void cleanupTestCase() { SetPreferredLanguages({}); }

    void published_data()
    {
        // Each row names a shared fixture, the id and label the reader must return, the entry
        // count, and the first and last entries in the Entries form.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        // The label in Japanese only: no English and no "none", so the first language.
        QTest::newRow("p3 multi-volume") << "p3/cookbook-0030-collection.json" << "{{ id.url }}"
                                         << QStringLiteral("\u9752\u697c\u7d75\u672c\u5e74\u4e2d\u884c\u4e8b "
                                                           "[Seir\u014d ehon nenj\u016b gy\u014dji]")
                                         << 2 << QStringLiteral("Manifest {{ id.path }}/manifest_v1.json | \u5dfb 1 [Vol. 1] | ")
                                         << QStringLiteral("Manifest {{ id.path }}/manifest_v2.json | \u5dfb 2 [Vol. 2] | ");
        // The cookbook fixtures keep their placeholders such as {{ id.url }}, and the expected
        // values use them literally, so the reader returns ids unchanged.
        QTest::newRow("p3 simple") << "p3/cookbook-0032-collection.json" << "{{ id.url }}"
                                   << "Simple Collection Example" << 2
                                   << "Manifest {{ id.path }}/manifest-01.json | The Gulf Stream | "
                                   << "Manifest {{ id.path }}/manifest-02.json | Northeaster | ";
        // "members" repeats the 65 entries of "manifests": each is listed once.
        QTest::newRow("p2 with manifests and members")
            << "manifests/parser-nlw-collection.json" << "https://damsssl.llgc.org.uk/iiif/2.0/2373813/manifest.json"
            << "ardd" << 65 << "Manifest https://damsssl.llgc.org.uk/iiif/2.0/2373814/manifest.json | Cyf. I | "
            << "Manifest https://damsssl.llgc.org.uk/iiif/2.0/2740805/manifest.json | Cyf. VI rhif. 68 - Mawrth 15 1869 | ";
    }
    // Only the count and the two end entries are compared, which keeps long listings such as the
    // one with 65 entries short to state.
    void published()
    {
        QFETCH(QString, file);
        QFETCH(QString, id);
        QFETCH(QString, label);
        QFETCH(int, count);
        QFETCH(QString, first);
        QFETCH(QString, last);
        const QString path = testmain::SharedFixture(file);
        // A fixture that is not present skips the row instead of failing it.
        if (path.isEmpty())
            QSKIP("the fixture is not available");
        const json::object root = ParseObject(ReadAll(path));
        // IsCollection and ReadCollection must agree: a document recognised as a collection must
        // also be readable as one.
        QVERIFY(IsCollection(root));
        TCollectionListing listing;
        QVERIFY(ReadCollection(root, listing));
        QCOMPARE(listing.id, id);
        QCOMPARE(listing.label, label);
        const QStringList entries = Entries(listing);
        QCOMPARE(entries.size(), count);
        QCOMPARE(entries.first(), first);
        QCOMPARE(entries.last(), last);
    }

    void entries_data()
    {
        QTest::addColumn<QByteArray>("root");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("entries");

        // The expected order is manifests, then collections, then members in their order in the
        // text, although "members" comes first in the text; m2 has no @type but is still a
        // Manifest because it sits in "manifests".
        QTest::newRow("p2: manifests, collections, then members in document order")
            << J("{'@type':'sc:Collection','@id':'https://x/top','label':'Top',"
                 "'members':[{'@id':'https://x/m3','@type':'sc:Manifest','label':'M3'},"
                 "{'@id':'https://x/c2','@type':'sc:Collection','label':'C2'},"
                 "{'@id':'https://x/m4','@type':'sc:Manifest','label':'M4'}],"
                 "'collections':[{'@id':'https://x/c1','@type':'sc:Collection','label':'C1'}],"
                 "'manifests':[{'@id':'https://x/m1','@type':'sc:Manifest','label':'M1'},"
                 "{'@id':'https://x/m2','label':'M2'}]}")
            << "Top"
            << QStringList{"Manifest https://x/m1 | M1 | ", "Manifest https://x/m2 | M2 | ",
                           "Collection https://x/c1 | C1 | ", "Manifest https://x/m3 | M3 | ",
                           "Collection https://x/c2 | C2 | ", "Manifest https://x/m4 | M4 | "};
        // Kept: the id-only entry under "collections", typed by its key. Dropped: the entry
        // without an id, the Range, the untyped member, the empty id, the bare string and the
        // number; missing labels give empty fields.
        QTest::newRow("p2: entries without an id or of another type left out")
            << J("{'@type':'sc:Collection','label':'T',"
                 "'collections':[{'@type':'sc:Collection','label':'no id'},{'@id':'https://x/c1'}],"
                 "'members':[{'@id':'https://x/r','@type':'sc:Range'},{'@id':'https://x/u','label':'untyped'},"
                 "{'@id':'','@type':'sc:Manifest'},'https://x/s',7,{'@id':'https://x/m','@type':'sc:Manifest'}]}")
            << "T" << QStringList{"Collection https://x/c1 |  | ", "Manifest https://x/m |  | "};
        QTest::newRow("p2: an entry repeated in members listed once")
            << J("{'@type':'sc:Collection','manifests':[{'@id':'https://x/m','label':'first'}],"
                 "'members':[{'@id':'https://x/m','@type':'sc:Manifest','label':'again'},"
                 "{'@id':'https://x/m','@type':'sc:Collection','label':'a collection'}]}")
            << "" << QStringList{"Manifest https://x/m | first | "};
        // The English value wins over the German one listed first; a label only in French is still
        // used. Thumbnails: a string, an object with @id, an array whose first item has no id so
        // the second is used, an object with a version 3 id, and a number that gives nothing.
        QTest::newRow("p2: language values and thumbnail forms")
            << J("{'@type':'sc:Collection',"
                 "'label':[{'@value':'Sammlung','@language':'de'},{'@value':'Collection','@language':'en'}],"
                 "'manifests':[{'@id':'https://x/a','label':{'@value':'A','@language':'fr'},'thumbnail':'https://t/a'},"
                 "{'@id':'https://x/b','thumbnail':{'@id':'https://t/b'}},"
                 "{'@id':'https://x/c','thumbnail':[{'service':{}},{'@id':'https://t/c'}]},"
                 "{'@id':'https://x/d','thumbnail':{'id':'https://t/d'}},"
                 "{'@id':'https://x/e','thumbnail':7}]}")
            << "Collection"
            << QStringList{"Manifest https://x/a | A | https://t/a", "Manifest https://x/b |  | https://t/b",
                           "Manifest https://x/c |  | https://t/c", "Manifest https://x/d |  | https://t/d",
                           "Manifest https://x/e |  | "};
        // The version 3 label map gives "All" for English over "Tout"; "none" is used when it is
        // the only key; the Canvas and the entry without an id are dropped, while the type
        // "sc:Manifest" is still read as Manifest.
        QTest::newRow("p3: items of both kinds, others left out")
            << J("{'@context':'http://iiif.io/api/presentation/3/context.json','id':'https://x/top','type':'Collection',"
                 "'label':{'fr':['Tout'],'en':['All']},"
                 "'items':[{'id':'https://x/sub','type':'Collection','label':{'none':['Sub']}},"
                 "{'id':'https://x/m','type':'Manifest','label':{'en':['M']},"
                 "'thumbnail':[{'id':'https://t/m','type':'Image'}]},"
                 "{'id':'https://x/c','type':'Canvas'},{'type':'Manifest','label':{'en':['no id']}},"
                 "{'id':'https://x/old','type':'sc:Manifest'}]}")
            << "All"
            << QStringList{"Collection https://x/sub | Sub | ", "Manifest https://x/m | M | https://t/m",
                           "Manifest https://x/old |  | "};
        // "items" as an object rather than an array gives no entries, yet the document is still
        // read as a collection with its label.
        QTest::newRow("p3: no items") << J("{'type':'Collection','label':{'en':['Empty']},'items':{}}") << "Empty"
                                      << QStringList();
    }
    void entries()
    {
        QFETCH(QByteArray, root);
        QFETCH(QString, label);
        QFETCH(QStringList, entries);
        const json::object parsed = ParseObject(root);
        // The row's JSON text is printed if it did not parse, so a typo in a row shows at once.
        QVERIFY2(!parsed.empty(), root.constData());
        QVERIFY(IsCollection(parsed));
        TCollectionListing listing;
        // The aggregate order is id, label, thumbnail, type. The stale entry checks that
        // ReadCollection replaces earlier entries; if kept, "Manifest stale |  | " would lead the
        // list.
        listing.entries.append({QStringLiteral("stale"), {}, {}, QStringLiteral("Manifest")});
        QVERIFY(ReadCollection(parsed, listing));
        QCOMPARE(listing.label, label);
        QCOMPARE(Entries(listing), entries);
    }

    // The labels of the collection and of its entries in the languages the caller wants.
    void wantedLanguages_data()
    {
        QTest::addColumn<QByteArray>("root");
        QTest::addColumn<QStringList>("wanted");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("entry");
        const QByteArray p2 = J("{'@type':'sc:Collection',"
                                "'label':[{'@value':'Sammlung','@language':'de'},{'@value':'Collection','@language':'en'}],"
                                "'manifests':[{'@id':'https://x/a','label':[{'@value':'Band','@language':'de'},"
                                "{'@value':'Volume','@language':'en'}]}]}");
        const QByteArray p3 = J("{'@context':'http://iiif.io/api/presentation/3/context.json','type':'Collection',"
                                "'label':{'fr':['Tout'],'en':['All']},"
                                "'items':[{'id':'https://x/m','type':'Manifest','label':{'en':['Map'],'fr':['Carte']}}]}");
        // The caller's list comes first, so German is chosen although English is also wanted and
        // is the run's preferred language.
        QTest::newRow("p2 de") << p2 << QStringList{"de", "en"} << "Sammlung" << "Band";
        QTest::newRow("p2 en") << p2 << QStringList{"en"} << "Collection" << "Volume";
        // A region-tagged wish "fr_CA" matches the plain "fr" values of both the label and the
        // entry.
        QTest::newRow("p3 fr") << p3 << QStringList{"fr_CA"} << "Tout" << "Carte";
        // When both languages are wanted, the order of the list decides: English first gives "All"
        // and "Map".
        QTest::newRow("p3 en") << p3 << QStringList{"en", "fr"} << "All" << "Map";
    }
    void wantedLanguages()
    {
        QFETCH(QByteArray, root);
        QFETCH(QStringList, wanted);
        QFETCH(QString, label);
        QFETCH(QString, entry);
        TCollectionListing listing;
        // The third argument replaces the preference set in initTestCase for this one read.
        QVERIFY(ReadCollection(ParseObject(root), listing, wanted));
        QCOMPARE(listing.label, label);
        QCOMPARE(listing.entries.size(), 1);
        QCOMPARE(listing.entries.first().label, entry);
    }


    // The summary counts manifests and collections; the check of a
    // collection of collections or of a paged one finds it valid.
    void summary_data()
    {
        // Each row gives the summary text and whether CheckDocument finds the document valid.
        QTest::addColumn<QByteArray>("root");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<bool>("valid");
        // Eight collections and no manifests: the manifest count is shown even at zero.
        QTest::newRow("only collections")
            << J("{'@context':'http://iiif.io/api/presentation/3/context.json','type':'Collection','items':["
                 "{'id':'https://x/1','type':'Collection'},{'id':'https://x/2','type':'Collection'},"
                 "{'id':'https://x/3','type':'Collection'},{'id':'https://x/4','type':'Collection'},"
                 "{'id':'https://x/5','type':'Collection'},{'id':'https://x/6','type':'Collection'},"
                 "{'id':'https://x/7','type':'Collection'},{'id':'https://x/8','type':'Collection'}]}")
            << "0 manifests, 8 collections" << true;
        // A count of one takes the singular: "1 manifest, 1 collection".
        QTest::newRow("one of each") << J("{'@type':'sc:Collection','manifests':[{'@id':'https://x/m'}],"
                                          "'collections':[{'@id':'https://x/c'}]}")
                                     << "1 manifest, 1 collection" << true;
        // A paged collection with "total" and "first" lists nothing yet, so only "0 manifests" is
        // shown, and the collections part is left out at zero; the paging keys still make it
        // valid.
        QTest::newRow("paged, nothing listed yet")
            << J("{'@context':'http://iiif.io/api/presentation/2/context.json','@type':'sc:Collection',"
                 "'total':3000000,'first':'https://x/page/1'}")
            << "0 manifests" << true;
        // A collection with no entries and no paging has the same summary as the paged one but is
        // not valid.
        QTest::newRow("empty") << J("{'@type':'sc:Collection'}") << "0 manifests" << false;
    }
    void summary()
    {
        QFETCH(QByteArray, root);
        QFETCH(QString, summary);
        QFETCH(bool, valid);
        TCollectionListing listing;
        QVERIFY(ReadCollection(ParseObject(root), listing));
        QCOMPARE(CollectionSummary(listing), summary);
        TDocumentCheck check;
        // CheckDocument works on the raw text rather than on the parsed object, and must still
        // classify every row as a Collection.
        CheckDocument(std::string_view(root.constData(), size_t(root.size())), check);
        QCOMPARE(check.kind, TDocumentKind::Collection);
        QCOMPARE(check.valid, valid);
    }

    // Where a paged collection's first page is, and what an embedded first page lists.
    void pagedFirst_data()
    {
        QTest::addColumn<QByteArray>("root");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("pages");
        // "first" given as a string becomes next; nothing is read from it, so entries and pages
        // stay empty.
        QTest::newRow("p2 first as an address")
            << J("{'@type':'sc:Collection','total':3000000,'first':'https://x/p1'}") << "https://x/p1" << QStringList()
            << QStringList();
        // The first page may also be a reference object; only its id is taken, in the @id form for
        // version 2 and the id form for version 3.
        QTest::newRow("p2 first as a reference")
            << J("{'@type':'sc:Collection','first':{'@id':'https://x/p1','@type':'sc:Collection'}}") << "https://x/p1"
            << QStringList() << QStringList();
        QTest::newRow("p3 first as a reference")
            << J("{'type':'Collection','first':{'id':'https://x/p1','type':'CollectionPage'}}") << "https://x/p1"
            << QStringList() << QStringList();
        // An embedded first page is read at once: its entries are added, a repeated in both lists
        // appears once, its id goes into pages, and its own next becomes the listing's next.
        QTest::newRow("p3 embedded first page")
            << J("{'type':'Collection','items':[{'id':'https://x/a','type':'Manifest'}],"
                 "'first':{'id':'https://x/p1','type':'CollectionPage','next':'https://x/p2',"
                 "'items':[{'id':'https://x/a','type':'Manifest'},{'id':'https://x/b','type':'Manifest'}]}}")
            << "https://x/p2" << QStringList{"Manifest https://x/a |  | ", "Manifest https://x/b |  | "}
            << QStringList{"https://x/p1"};
        // A "first" that is neither a string nor an object means the collection is not paged, so
        // next stays empty.
        QTest::newRow("not paged") << J("{'type':'Collection','items':[],'first':7}") << "" << QStringList()
                                   << QStringList();
    }
    void pagedFirst()
    {
        QFETCH(QByteArray, root);
        QFETCH(QString, next);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, pages);
        TCollectionListing listing;
        QVERIFY(ReadCollection(ParseObject(root), listing));
        QCOMPARE(listing.next, next);
        QCOMPARE(Entries(listing), entries);
        QCOMPARE(listing.pages, pages);
    }

    // Pages add their entries once each; a page that names one read before as
    // its next ends the paging.
    void pages_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<int>("added");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QStringList>("entries");
        const QString m1 = "Manifest https://x/m1 | One | ";
        // m1 repeated with the label "again" is not added and keeps "One", so the count is 2 (m2
        // and c), and entries follow the existing ones.
        QTest::newRow("p2 page")
            << J("{'@type':'sc:Collection','@id':'https://x/p2','next':'https://x/p3',"
                 "'manifests':[{'@id':'https://x/m2','label':'Two'},{'@id':'https://x/m1','label':'again'}],"
                 "'collections':[{'@id':'https://x/c'}]}")
            << 2 << "https://x/p3" << QStringList{m1, "Manifest https://x/m2 | Two | ", "Collection https://x/c |  | "};
        QTest::newRow("p3 page, next as an object")
            << J("{'type':'CollectionPage','next':{'id':'https://x/p3','type':'CollectionPage'},"
                 "'items':[{'id':'https://x/m2','type':'Manifest','label':{'en':['Two']}}]}")
            << 1 << "https://x/p3" << QStringList{m1, "Manifest https://x/m2 | Two | "};
        QTest::newRow("last page") << J("{'type':'CollectionPage','items':[]}") << 0 << "" << QStringList{m1};
        // The page names p1, already in pages, as its next: next is cleared, but the page's own
        // entry is still added.
        QTest::newRow("next is a page read before")
            << J("{'@type':'sc:Collection','next':'https://x/p1','manifests':[{'@id':'https://x/m2'}]}") << 1 << ""
            << QStringList{m1, "Manifest https://x/m2 |  | "};
        // A page naming itself as next also ends the paging, since its own address counts as read.
        QTest::newRow("next is the page itself") << J("{'type':'CollectionPage','next':'https://x/p2'}") << 0 << ""
                                                 << QStringList{m1};
    }
    void pages()
    {
        QFETCH(QByteArray, page);
        QFETCH(int, added);
        QFETCH(QString, next);
        QFETCH(QStringList, entries);
        TCollectionListing listing;
        listing.entries.append({QStringLiteral("https://x/m1"), QStringLiteral("One"), {}, QStringLiteral("Manifest")});
        listing.pages = QStringList{QStringLiteral("https://x/p1")};
        listing.next = QStringLiteral("https://x/p2");
        QCOMPARE(ReadCollectionPage(ParseObject(page), QStringLiteral("https://x/p2"), listing), added);
        QCOMPARE(listing.next, next);
        QCOMPARE(Entries(listing), entries);
        // The page's address is appended to pages in every row, also when it ends the paging or
        // adds nothing.
        QCOMPARE(listing.pages, (QStringList{"https://x/p1", "https://x/p2"}));
    }

    // The pager reads a page from the network and tells the listing it makes,
    // or why it could not.
    void pager_data()
    {
        // Each row sets the status and body the test server answers for /p1; failure is the prefix
        // the failed signal's message must start with.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure"); // empty: the page is read
        QTest::newRow("page") << 200 << J("{'type':'CollectionPage','items':[{'id':'https://x/m2','type':'Manifest'}]}")
                              << "";
        // Only the start of the message is checked; for the 404 it goes on after "for ".
        QTest::newRow("404") << 404 << QByteArray("gone") << "the server answered 404 for ";
        // A body that is not JSON, even with status 200, ends in the failed signal rather than in
        // pageRead.
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << "the page ";
    }
    void pager()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        TTestServer server;
        server.Reply("/p1", status, body);
        TCollectionListing listing;
        // The listing holds m1 already, so a read page must add to it rather than replace it.
        listing.entries.append({QStringLiteral("https://x/m1"), {}, {}, QStringLiteral("Manifest")});
        listing.next = server.Url("/p1");
        TCollectionPager pager;
        QSignalSpy read(&pager, &TCollectionPager::pageRead);
        QSignalSpy failed(&pager, &TCollectionPager::failed);
        // ReadNext only starts the fetch of listing.next and returns true; the result comes later
        // as a signal, so the pager is busy until then.
        QVERIFY(pager.ReadNext(listing));
        QVERIFY(pager.Busy());
        QVERIFY(!pager.ReadNext(listing)); // one page at a time
        // Exactly one signal of either kind must arrive; QTRY_COMPARE runs the event loop while
        // waiting.
        QTRY_COMPARE(read.size() + failed.size(), 1);
        QVERIFY(!pager.Busy());
        if (failure.isEmpty()) {
            // pageRead carries the grown listing first and the number of entries added second:
            // here 1, for m2.
            const auto grown = read.first().first().value<TCollectionListing>();
            QCOMPARE(read.first().at(1).toInt(), 1);
            QCOMPARE(Entries(grown), (QStringList{"Manifest https://x/m1 |  | ", "Manifest https://x/m2 |  | "}));
            QVERIFY(grown.next.isEmpty());
            // pages records the address as fetched, the full server URL; next is empty because the
            // page names none.
            QCOMPARE(grown.pages, QStringList{server.Url("/p1")});
        } else {
            QVERIFY2(failed.first().first().toString().startsWith(failure), qPrintable(failed.first().first().toString()));
        }
    }

    // A cancelled page tells nothing, also when its answer would come afterwards.
    void pagerCancel()
    {
        TTestServer server;
        // The final arguments hold the answer back: 200 here against 600 for /later, so the
        // cancelled answer arrives first.
        server.Reply("/slow", 200, J("{'type':'CollectionPage','items':[{'id':'https://x/m','type':'Manifest'}]}"),
                     "application/json", 200);
        // Answered well after the cancelled page would have been.
        server.Reply("/later", 200, J("{'type':'CollectionPage','items':[]}"), "application/json", 600);
        TCollectionListing listing;
        listing.next = server.Url("/slow");
        TCollectionPager pager;
        QSignalSpy read(&pager, &TCollectionPager::pageRead);
        QSignalSpy failed(&pager, &TCollectionPager::failed);
        QVERIFY(pager.ReadNext(listing));
        // Waiting for the request to reach the server makes the cancel happen while the fetch is
        // in flight.
        QTRY_COMPARE(server.Hits("/slow"), 1);
        pager.Cancel();
        // Cancel frees the pager at once, so the next ReadNext is accepted without waiting for the
        // slow answer.
        QVERIFY(!pager.Busy());
        listing.next = server.Url("/later");
        QVERIFY(pager.ReadNext(listing));
        // A single pageRead, whose pages name /later, and no failed signal show that the /slow
        // answer arriving in between was ignored.
        QTRY_COMPARE(read.size(), 1);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(read.first().first().value<TCollectionListing>().pages, QStringList{server.Url("/later")});
    }

    void notCollections_data()
    {
        QTest::addColumn<QByteArray>("root");
        // A version 2 manifest is not a collection even though it has a "manifests" list.
        QTest::newRow("p2 manifest") << J("{'@type':'sc:Manifest','manifests':[{'@id':'https://x/m'}]}");
        QTest::newRow("p3 manifest") << J("{'type':'Manifest','items':[{'id':'https://x/m','type':'Manifest'}]}");
        // The version 3 type name under the version 2 key is not accepted.
        QTest::newRow("p3 type in the p2 key") << J("{'@type':'Collection','items':[]}");
        // Types that are an array or an object are not read as types.
        QTest::newRow("type not a string") << J("{'type':['Collection'],'@type':{'x':'sc:Collection'}}");
        QTest::newRow("empty") << J("{}");
    }
    void notCollections()
    {
        QFETCH(QByteArray, root);
        const json::object parsed = ParseObject(root);
        QVERIFY(!IsCollection(parsed));
        TCollectionListing listing;
        // A failed read still clears what the listing held: both the stale id and the stale entry
        // must be gone.
        listing.id = QStringLiteral("stale");
        listing.entries.append({QStringLiteral("stale"), {}, {}, QStringLiteral("Manifest")});
        QVERIFY(!ReadCollection(parsed, listing));
        QVERIFY(listing.id.isEmpty());
        QVERIFY(listing.entries.isEmpty());
    }
};

FOLIANNE_TEST(TestCollection)
#include "tst_collection.moc"
