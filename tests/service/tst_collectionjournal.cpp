// The journal of collection changes that the service does not have yet:
// replayed on another collection, and kept in a file per user.
#include "service/CollectionJournal.h"
#include "support/TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

json::object Entry(const char* id) { return json::object{{"@id", id}, {"label", id}, {"license", ""}, {"description", ""}}; }

QStringList Ids(const json::array& manifests)
{
    QStringList ids;
    for (const json::value& e : manifests)
        ids << jsonutil::ReadText(e.as_object(), "@id");
    return ids;
}

json::array Collection(const QStringList& ids)
{
    json::array a;
    for (const QString& id : ids)
        a.push_back(Entry(id.toUtf8().constData()));
    return a;
}

} // namespace

class TestCollectionJournal : public QObject {
    Q_OBJECT

private slots:
    void replay_data()
    {
        QTest::addColumn<QStringList>("service");
        QTest::addColumn<QStringList>("operations"); // "+id" adds, "-id" removes
        QTest::addColumn<QStringList>("merged");
        QTest::newRow("adds go to the end") << QStringList{"a", "b"} << QStringList{"+x", "+y"} << QStringList{"a", "b", "x", "y"};
        QTest::newRow("an add of one already there") << QStringList{"a", "x"} << QStringList{"+x"} << QStringList{"a", "x"};
        QTest::newRow("a removal") << QStringList{"a", "b", "c"} << QStringList{"-b"} << QStringList{"a", "c"};
        QTest::newRow("a removal of one already gone") << QStringList{"a"} << QStringList{"-b"} << QStringList{"a"};
        QTest::newRow("added, then removed") << QStringList{"a"} << QStringList{"+x", "-x"} << QStringList{"a"};
        QTest::newRow("removed, then added again") << QStringList{"a", "x"} << QStringList{"-x", "+x"} << QStringList{"a", "x"};
        QTest::newRow("an empty service collection") << QStringList{} << QStringList{"+x", "-a"} << QStringList{"x"};
    }
    void replay()
    {
        QFETCH(QStringList, service);
        QFETCH(QStringList, operations);
        QFETCH(QStringList, merged);
        TCollectionJournal journal;
        for (const QString& op : operations) {
            if (op.startsWith('+'))
                journal.RecordAdd(Entry(op.mid(1).toUtf8().constData()));
            else
                journal.RecordRemove(op.mid(1));
        }
        QCOMPARE(Ids(journal.Replay(Collection(service))), merged);
    }

    void keptInAFilePerUser()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath("journals");
        TCollectionJournal journal;
        journal.RecordAdd(Entry("http://example.org/a.json"));
        journal.RecordRemove("http://example.org/b.json");
        // The user name never becomes part of the path.
        const QString file = TCollectionJournal::FileFor(folder, "../../etc/passwd");
        QCOMPARE(QFileInfo(file).absolutePath(), QDir(folder).absolutePath());
        QVERIFY(!QFileInfo(file).fileName().contains("passwd"));
        QVERIFY(TCollectionJournal::FileFor(folder, "ann") != TCollectionJournal::FileFor(folder, "Ann"));
        QVERIFY(journal.Save(file));

        TCollectionJournal read;
        QVERIFY(read.Load(file));
        QCOMPARE(read.Operations().size(), 2);
        QCOMPARE(read.Operations()[0].kind, TCollectionJournal::TKind::Add);
        QCOMPARE(read.Operations()[0].id, QString("http://example.org/a.json"));
        QCOMPARE(jsonutil::ReadText(read.Operations()[0].entry, "label"), QString("http://example.org/a.json"));
        QCOMPARE(read.Operations()[1].kind, TCollectionJournal::TKind::Remove);
        QCOMPARE(Ids(read.Replay(Collection({"http://example.org/b.json"}))), QStringList{"http://example.org/a.json"});

        // Emptied: the file goes; a missing file is an empty journal.
        read.Clear();
        QVERIFY(read.Save(file));
        QVERIFY(!QFile::exists(file));
        QVERIFY(read.Load(file));
        QVERIFY(read.IsEmpty());
    }

    void unreadableFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("{\"operations\":[");
        QTest::newRow("no operations") << QByteArray("{\"journal\":1}");
        QTest::newRow("an unknown operation") << QByteArray("{\"operations\":[{\"op\":\"rename\",\"@id\":\"a\"}]}");
        QTest::newRow("an add without its entry") << QByteArray("{\"operations\":[{\"op\":\"add\",\"@id\":\"a\"}]}");
        QTest::newRow("an address that is no text") << QByteArray("{\"operations\":[{\"op\":\"remove\",\"@id\":7}]}");
    }
    void unreadableFiles()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString file = dir.filePath("journal.json");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        TCollectionJournal journal;
        journal.RecordRemove("left over");
        QVERIFY(!journal.Load(file));
        QVERIFY(journal.IsEmpty());
    }

    void unknownSavesKept()
    {
        // The saves of unknown outcome that carried an operation go with it into the file.
        QTemporaryDir dir;
        const QString file = dir.filePath("journal.json");
        TCollectionJournal journal;
        journal.RecordAdd(Entry("a"));
        journal.RecordRemoveRaw(json::array{1, 2});
        journal.RecordRemove("b");
        journal.MarkUnknown(2, "s1");
        journal.MarkUnknown(1, "s2");
        QVERIFY(journal.Save(file));
        TCollectionJournal read;
        QVERIFY(read.Load(file));
        QCOMPARE(read.Operations().size(), 3);
        QCOMPARE(read.Operations()[0].unknownSaves, (QStringList{"s1", "s2"}));
        QCOMPARE(read.Operations()[1].unknownSaves, QStringList{"s1"});
        QVERIFY(read.Operations()[2].unknownSaves.isEmpty());
        // The removal of an entry the reader cannot read matches its JSON only.
        json::array service{json::array{1, 2}, Entry("b"), json::array{1, 3}};
        QCOMPARE(jsonutil::WriteCompact(read.Replay(service)), std::string("[[1,3],") + jsonutil::WriteCompact(Entry("a")) + "]");
        QCOMPARE(read.DropStored({"s2"}), 1);
        QCOMPARE(read.Operations().size(), 2);
        QCOMPARE(read.DropStored({"s1"}), 1);
        QCOMPARE(read.Operations()[0].kind, TCollectionJournal::TKind::Remove);
    }

    void longJournalReplayedQuickly()
    {
        // 4,000 operations over 20,000 entries: each looked up, not searched for.
        QStringList ids;
        for (int i = 0; i < 20000; ++i)
            ids << QStringLiteral("http://example.org/%1.json").arg(i);
        const json::array service = Collection(ids);
        TCollectionJournal journal;
        for (int i = 0; i < 2000; ++i) {
            journal.RecordRemove(ids[19999 - i]);
            journal.RecordAdd(Entry(QStringLiteral("http://example.org/new-%1.json").arg(i).toUtf8().constData()));
        }
        QElapsedTimer clock;
        clock.start();
        const json::array merged = journal.Replay(service);
        const qint64 took = clock.elapsed();
        QCOMPARE(merged.size(), size_t(20000));
        QCOMPARE(Ids(merged)[17999], ids[17999]);
        QCOMPARE(Ids(merged)[18000], QString("http://example.org/new-0.json"));
        QVERIFY2(took < 2000, qPrintable(QString::number(took)));
    }
};

FOLIANNE_TEST(TestCollectionJournal)
#include "tst_collectionjournal.moc"
