// The journal of collection changes that the service does not have yet:
// replayed on another collection, and kept in a file per service and user
// that two windows share; a damaged file is moved aside, a lock left behind
// does not block the window.
#include "service/CollectionJournal.h"
#include "support/TestMain.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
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

const QString kServiceA = QStringLiteral("https://dalibra.example.org/api/index.php");
const QString kServiceB = QStringLiteral("https://test.dalibra.example.org/api/index.php");

// The operations as "+id" (an add) and "-id" (a removal).
QStringList Ops(const TCollectionJournal& journal)
{
    QStringList ops;
    for (const TCollectionJournal::TOperation& op : journal.Operations())
        ops << (op.kind == TCollectionJournal::TKind::Add ? QStringLiteral("+") : QStringLiteral("-")) + op.id;
    return ops;
}

// What a window of this owner reads from the file at the start of its session.
QStringList OpsInFile(const QString& file, const QString& service = kServiceA, const QString& user = QStringLiteral("ann"))
{
    TCollectionJournal journal;
    journal.SetOwner(service, user);
    journal.Load(file);
    return Ops(journal);
}

QByteArray Content(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool Write(const QString& file, const QByteArray& content)
{
    QFile f(file);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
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
        journal.SetOwner(kServiceA, "ann");
        journal.RecordAdd(Entry("http://example.org/a.json"));
        journal.RecordRemove("http://example.org/b.json");
        // Neither the user name nor the service's address becomes part of the path.
        const QString file = TCollectionJournal::FileFor(folder, kServiceA, "../../etc/passwd");
        QCOMPARE(QFileInfo(file).absolutePath(), QDir(folder).absolutePath());
        QVERIFY(!QFileInfo(file).fileName().contains("passwd"));
        QVERIFY(!QFileInfo(file).fileName().contains("dalibra"));
        QVERIFY(TCollectionJournal::FileFor(folder, kServiceA, "ann") != TCollectionJournal::FileFor(folder, kServiceA, "Ann"));
        QVERIFY(TCollectionJournal::FileFor(folder, kServiceA, "ann") != TCollectionJournal::FileFor(folder, kServiceB, "ann"));
        // The two parts cannot be traded for each other.
        QVERIFY(TCollectionJournal::FileFor(folder, "ab", "c") != TCollectionJournal::FileFor(folder, "a", "bc"));
        QVERIFY(journal.Save(file));

        TCollectionJournal read;
        read.SetOwner(kServiceA, "ann");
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

    void anotherOwnersFileIsLeftAlone_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("user");
        QTest::newRow("the same user on another service") << kServiceB << "ann";
        QTest::newRow("another user on the same service") << kServiceA << "bob";
    }
    void anotherOwnersFileIsLeftAlone()
    {
        // Whatever the file's name, what it says of its owner is checked: a
        // change made on one service never reaches an account on another.
        QFETCH(QString, service);
        QFETCH(QString, user);
        QTemporaryDir dir;
        const QString file = dir.filePath("journal.json");
        TCollectionJournal written;
        written.SetOwner(kServiceA, "ann");
        written.RecordRemove("http://example.org/a.json");
        QVERIFY(written.Save(file));
        const QByteArray before = Content(file);

        TCollectionJournal other;
        other.SetOwner(service, user);
        QString problem;
        QVERIFY(!other.Load(file, &problem));
        QVERIFY(other.IsEmpty());
        QVERIFY(problem.isEmpty());
        other.RecordAdd(Entry("http://example.org/b.json"));
        QVERIFY(!other.Save(file));
        QCOMPARE(Content(file), before);
        QCOMPARE(OpsInFile(file), QStringList{"-http://example.org/a.json"});
    }

    void twoWindowsShareTheFile()
    {
        // Two windows of the same user each write their change; neither undoes
        // the other's. What one forgets (saved, discarded) leaves the file,
        // what it never saw stays.
        QTemporaryDir dir;
        const QString file = TCollectionJournal::FileFor(dir.path(), kServiceA, "ann");
        TCollectionJournal a, b, c;
        for (TCollectionJournal* w : {&a, &b}) {
            w->SetOwner(kServiceA, "ann");
            QVERIFY(w->Load(file));
        }
        a.RecordAdd(Entry("x"));
        QVERIFY(a.Save(file));
        b.RecordAdd(Entry("y"));
        QVERIFY(b.Save(file));
        QCOMPARE(OpsInFile(file), (QStringList{"+x", "+y"}));
        // A third window starts its session with both.
        c.SetOwner(kServiceA, "ann");
        QVERIFY(c.Load(file));
        QCOMPARE(Ops(c), (QStringList{"+x", "+y"}));

        // The first saves its add: it leaves the file, the other's stays.
        a.Forget(1);
        QVERIFY(a.Save(file));
        QCOMPARE(OpsInFile(file), QStringList{"+y"});
        // The third still holds the saved add: its next write does not bring it back.
        c.RecordRemove("w");
        QVERIFY(c.Save(file));
        QCOMPARE(OpsInFile(file), (QStringList{"+y", "-w"}));
        // The second discards its changes: the removal it never saw stays.
        b.Clear();
        QVERIFY(b.Save(file));
        QCOMPARE(OpsInFile(file), QStringList{"-w"});
    }

    void damagedFileIsMovedAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("kept");
        const QByteArray owner = J("'service':'https://dalibra.example.org/api/index.php','user':'ann'");
        const QByteArray add = J("{'op':'add','@id':'a','opId':'1','entry':{'@id':'a'}}");
        const QByteArray remove = J("{'op':'remove','@id':'b','opId':'2'}");
        QTest::newRow("not JSON") << QByteArray("{\"operations\":[") << QStringList{};
        QTest::newRow("no operations") << J("{'journal':1,") + owner + "}" << QStringList{};
        QTest::newRow("no owner") << J("{'operations':[") + add + "]}" << QStringList{"+a"};
        QTest::newRow("an unknown operation") << J("{") + owner + J(",'operations':[{'op':'rename','@id':'c','opId':'3'},") + remove + "]}"
                                               << QStringList{"-b"};
        QTest::newRow("an add without its entry") << J("{") + owner + J(",'operations':[") + add + J(",{'op':'add','@id':'c','opId':'3'}]}")
                                                   << QStringList{"+a"};
        QTest::newRow("an address that is no text") << J("{") + owner + J(",'operations':[{'op':'remove','@id':7,'opId':'3'},") + add + "," + remove + "]}"
                                                     << QStringList{"+a", "-b"};
        QTest::newRow("an operation without its id") << J("{") + owner + J(",'operations':[") + add + J(",{'op':'remove','@id':'c'}]}")
                                                      << QStringList{"+a"};
        QTest::newRow("not an object") << J("{") + owner + J(",'operations':[") + remove + ",[]]}" << QStringList{"-b"};
    }
    void damagedFileIsMovedAside()
    {
        // A file that cannot be read in full is moved aside and the user told
        // where; the operations that could be read are kept, also in a new file.
        QFETCH(QByteArray, content);
        QFETCH(QStringList, kept);
        QTemporaryDir dir;
        const QString file = dir.filePath("journal.json");
        QVERIFY(Write(file, content));
        TCollectionJournal journal;
        journal.SetOwner(kServiceA, "ann");
        journal.RecordRemove("left over");
        QString problem;
        QVERIFY(!journal.Load(file, &problem));
        QCOMPARE(Ops(journal), kept);
        const QStringList aside = QDir(dir.path()).entryList({"journal.json.corrupt-*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(Content(dir.filePath(aside[0])), content);
        QVERIFY2(problem.contains(QDir::toNativeSeparators(dir.filePath(aside[0]))), qPrintable(problem));
        QCOMPARE(OpsInFile(file), kept);
        QCOMPARE(QFile::exists(file), !kept.isEmpty());
    }

    void privateToTheUser()
    {
#ifndef Q_OS_UNIX
        QSKIP("file modes are the Unix ones");
#endif
        QTemporaryDir dir;
        const QString folder = dir.filePath("journals");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7755))); // rwxr-xr-x
        const QString file = TCollectionJournal::FileFor(folder, kServiceA, "ann");
        TCollectionJournal journal;
        journal.SetOwner(kServiceA, "ann");
        journal.RecordRemove("a");
        QVERIFY(journal.Save(file));
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
            | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFileInfo(folder).permissions() & (others | QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(QFileInfo(file).permissions() & (others | QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    void lockedFile_data()
    {
        QTest::addColumn<bool>("held"); // by another window now; otherwise left by one that ended
        QTest::newRow("a lock left behind") << false;
        QTest::newRow("a lock held by another window") << true;
    }
    void lockedFile()
    {
        // A lock left behind is taken over; one held now makes the write give
        // up after a short wait instead of holding the window.
        QFETCH(bool, held);
        QTemporaryDir dir;
        const QString file = dir.filePath("journal.json");
        const QString lockName = file + ".lock";
        QLockFile holder(lockName);
        QVERIFY(holder.tryLock(0));
        if (!held) {
            // The same lock, no longer held by anyone, a little older than a running write could make it.
            const QByteArray lockContent = Content(lockName);
            holder.unlock();
            QVERIFY(Write(lockName, lockContent));
            QFile lockFile(lockName);
            QVERIFY(lockFile.open(QIODevice::ReadWrite));
            QVERIFY(lockFile.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-10), QFileDevice::FileModificationTime));
        }
        TCollectionJournal journal;
        journal.SetOwner(kServiceA, "ann");
        journal.RecordRemove("a");
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(journal.Save(file), !held);
        QVERIFY2(timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(QFile::exists(file), !held);
        if (held) {
            holder.unlock();
            QVERIFY(journal.Save(file));
        }
        QCOMPARE(OpsInFile(file), QStringList{"-a"});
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
