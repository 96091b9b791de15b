// Where a document may come from: what the user types, picks, gives on the
// command line or drops as a file opens from the disk too; an address found in
// a web or service document (a collection's entry, the service's list, a
// link's manifest, a redirect) opens only when it is a web address. A refused
// link reads nothing: the private manifest's own addresses are never asked for.
#include "TestWindow.h"
#include "app/CollectionList.h"
#include "app/CollectionListPage.h"
#include "app/DocumentPage.h"
#include "app/MainForm.h"
#include "app/RecentDocuments.h"
#include "iiif/OpenTarget.h"
#include "support/TestMain.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// A version 2 collection listing the given manifest addresses.
QByteArray CollectionOf(const QStringList& manifests)
{
    QByteArrayList m;
    int n = 0;
    for (const QString& id : manifests)
        m << "{\"@id\":\"" + id.toUtf8() + "\",\"@type\":\"sc:Manifest\",\"label\":\"Entry " + QByteArray::number(++n) + "\"}";
    return "{\"@context\":\"http://iiif.io/api/presentation/2/context.json\",\"@id\":\"http://example.org/c\","
           "\"@type\":\"sc:Collection\",\"label\":\"Links\",\"manifests\":[" + m.join(',') + "]}";
}

int SecretRequests(const TTestWindow& w)
{
    int n = 0;
    for (const TRecordedRequest& r : w.fx.server.Requests())
        n += r.path.contains(QLatin1String("secret")) ? 1 : 0;
    return n;
}

} // namespace

class TestLinkOrigin : public QObject {
    Q_OBJECT

private slots:
    void rule_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("fromLink"); // found in a document; else the user's own act
        QTest::addColumn<bool>("refused");

        QTest::newRow("link: http") << "http://example.org/m.json" << true << false;
        QTest::newRow("link: https, spaces around") << "  https://example.org/m.json " << true << false;
        QTest::newRow("link: HTTP in capitals") << "HTTP://example.org/m.json" << true << false;
        QTest::newRow("link: file") << "file:///etc/hostname" << true << true;
        QTest::newRow("link: FILE in capitals") << "FILE:///etc/hostname" << true << true;
        QTest::newRow("link: file of localhost") << "file://localhost/etc/hostname" << true << true;
        QTest::newRow("link: a path") << "/etc/hostname" << true << true;
        QTest::newRow("link: a relative name") << "manifest.json" << true << true;
        QTest::newRow("link: ftp") << "ftp://example.org/m.json" << true << true;
        QTest::newRow("link: data") << "data:application/json,{}" << true << true;
        QTest::newRow("link: qrc") << "qrc:/resources/Folianne.cfg" << true << true;
        QTest::newRow("link: http without a host") << "http:///etc/hostname" << true << true;
        QTest::newRow("link: empty") << "" << true << true;
        QTest::newRow("user: file") << "file:///etc/hostname" << false << false;
        QTest::newRow("user: a path") << "/etc/hostname" << false << false;
        QTest::newRow("user: http") << "http://example.org/m.json" << false << false;
    }
    void rule()
    {
        QFETCH(QString, url);
        QFETCH(bool, fromLink);
        QFETCH(bool, refused);
        const QString refusal = OpenRefusal(url, fromLink ? TOpenOrigin::Link : TOpenOrigin::User);
        QCOMPARE(refusal, refused ? QStringLiteral("This link points to a local file; open local files with Open\u2026") : QString());
    }

    // Every way into the reader, with a local manifest whose pictures live on
    // the test server under "secret": opened, it asks for them; refused, the
    // server never hears of them.
    void entryPoints_data()
    {
        QTest::addColumn<QString>("entry");  // how the address reaches the reader
        QTest::addColumn<QString>("target"); // "private": the local manifest's file: address; "hostname": /etc/hostname; else as given
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("told");   // a part of what the user is told; empty: nothing

        const QString refused = QStringLiteral("notify: This link points to a local file; open local files with Open\u2026");
        QTest::newRow("typed") << "typed" << "private" << true << "";
        QTest::newRow("Open...") << "open" << "private" << true << "";
        QTest::newRow("command line, a path") << "command line" << "path" << true << "";
        QTest::newRow("dropped file") << "drop" << "path" << true << "";
        QTest::newRow("collection entry: the private manifest") << "contents" << "private" << false << refused;
        QTest::newRow("collection entry: /etc/hostname") << "contents" << "hostname" << false << refused;
        QTest::newRow("collection entry: ftp") << "contents" << "ftp://127.0.0.1/secret.json" << false << refused;
        QTest::newRow("service's list: the private manifest") << "service" << "private" << false << refused;
        QTest::newRow("service's list: a path") << "service" << "path" << false << refused;
        QTest::newRow("dropped link whose manifest is a file") << "drop link" << "private" << false
                                                               << "The link's manifest is not an http or https address";
        QTest::newRow("redirect to the private manifest") << "redirect" << "private" << false << "Invalid URL.";
    }
    void entryPoints()
    {
        QFETCH(QString, entry);
        QFETCH(QString, target);
        QFETCH(bool, opens);
        QFETCH(QString, told);

        TTestWindow w;
        TMainForm& f = *w.form;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("private-manifest.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(w.Manifest(2, QStringLiteral("secret")));
        file.close();
        const QString address = target == QLatin1String("private")    ? QUrl::fromLocalFile(path).toString()
                                : target == QLatin1String("hostname") ? QStringLiteral("file:///etc/hostname")
                                : target == QLatin1String("path")     ? path
                                                                      : target;

        if (entry == QLatin1String("typed")) {
            w.StartOpen(address);
        } else if (entry == QLatin1String("open")) {
            // An entry of the menu's Recent list.
            TRecentDocuments().Add(QString(), address);
            TRecentDocuments::WaitForWrites();
            emit Ctl<QMenu>(f, "MainMenu")->aboutToShow();
            QAction* recent = nullptr;
            for (QAction* a : Ctl<QMenu>(f, "MenuRecent")->actions())
                if (a->data().toString() == address)
                    recent = a;
            QVERIFY(recent);
            recent->trigger();
        } else if (entry == QLatin1String("command line")) {
            f.OpenOnStart(address);
        } else if (entry == QLatin1String("drop")) {
            QVERIFY(f.OpenDropped(address));
        } else if (entry == QLatin1String("drop link")) {
            f.OpenDropped(QStringLiteral("https://library.example.org/item?manifest=") + QUrl::toPercentEncoding(address));
        } else if (entry == QLatin1String("contents")) {
            // A web collection lists the address; the user chooses it.
            w.Open(w.Serve("/links.json", CollectionOf({address})));
            TCollectionListPage* contents = Ctl<TDocumentPage>(f, "DocumentPage")->Contents();
            QTRY_COMPARE_WITH_TIMEOUT(contents->ListCollectionEntries->count(), 1, 10000);
            contents->ListCollectionEntries->setCurrentRow(0);
            contents->ButtonCollectionOpen->click();
        } else if (entry == QLatin1String("service")) {
            // An entry of the personal collection, chosen with Return.
            auto* item = new QListWidgetItem(Ctl<QListWidget>(f, "ListViewCollection"));
            item->setData(TCollectionItem::Id, address);
            item->setSelected(true);
            QTest::keyClick(Ctl<QListWidget>(f, "ListViewCollection"), Qt::Key_Return);
        } else if (entry == QLatin1String("redirect")) {
            w.fx.server.Redirect(QStringLiteral("/moved.json"), address, 302);
            w.StartOpen(w.fx.server.Url(QStringLiteral("/moved.json")));
        }
        QVERIFY(WaitIdle(f));
        if (opens) {
            QTRY_VERIFY_WITH_TIMEOUT(f.IsDocumentOpen(), 10000);
            QCOMPARE(f.Document()->currentDocumentUrl(), QUrl::fromLocalFile(path).toString());
            // The document's pictures are asked for: the reading happened.
            QTRY_VERIFY_WITH_TIMEOUT(SecretRequests(w) > 0, 10000);
        } else {
            QVERIFY(!f.IsDocumentOpen());
            QVERIFY(!f.Document()->currentDocumentUrl().startsWith(QLatin1String("file:")));
            QCOMPARE(SecretRequests(w), 0);
        }
        if (told.isEmpty()) {
            QVERIFY2(w.prompt.Notifications().isEmpty() && w.prompt.Messages().isEmpty(),
                     qPrintable(w.prompt.Log().join(" | ")));
        } else {
            QVERIFY2(w.prompt.Log().join('\n').contains(told), qPrintable(w.prompt.Log().join(" | ")));
        }
    }

    // The document refuses a link itself, whoever calls it: nothing is read,
    // the validation and the load end as refused.
    void documentRefusesLinks()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("m.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{}");
        file.close();
        const QString url = QUrl::fromLocalFile(path).toString();

        TDocument document{QImage()};
        QList<TValidation> validated;
        QList<TLoadFailure> failed;
        int started = 0;
        QObject::connect(&document, &TDocument::validated, &document, [&](const TValidation& v) { validated << v; });
        QObject::connect(&document, &TDocument::failed, &document, [&](const TLoadFailure& l) { failed << l; });
        QObject::connect(&document, &TDocument::started, &document, [&] { ++started; });
        document.Validate(url, NotCancellable, TOpenOrigin::Link);
        QTRY_COMPARE_WITH_TIMEOUT(validated.size(), 1, 10000);
        QCOMPARE(validated.at(0).outcome, TValidation::Refused);
        QCOMPARE(validated.at(0).reason, LocalLinkRefusedText());

        document.Load(url, false, NotCancellable, TOpenOrigin::Link);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
        QCOMPARE(failed.at(0).message, LocalLinkRefusedText());
        QCOMPARE(started, 0);
        QVERIFY(!document.HasManifest());
    }
};

FOLIANNE_TEST(TestLinkOrigin)
#include "tst_linkorigin.moc"
