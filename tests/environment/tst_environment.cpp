// Where the reader finds its configuration file: beside the executable, else in
// the installed share folder found from the executable's folder (a moved
// installation keeps working), and the executable's folder for "not found".
#include "app/Environment.h"
#include "config/VireoConf.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kName = QString::fromLatin1(kConfigFileName);

void Write(const QString& path, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray Probe(const char* url)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vireo><appSettings><apiUrls><probe>") + url +
           "</probe></apiUrls></appSettings></vireo>\n";
}

} // namespace

class TestConfigLookup : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { Environment() = TEnvironment(); }

    void lookup_data()
    {
        QTest::addColumn<QByteArray>("beside");   // empty: no file beside the executable
        QTest::addColumn<QByteArray>("shared");   // empty: no file in <prefix>/share/folianne
        QTest::addColumn<QString>("expectedDir"); // "bin" or "share"
        QTest::addColumn<int>("expectedStatus");
        QTest::addColumn<QString>("expectedProbe");

        const int loaded = int(TLoadCfgStatus::Loaded);
        QTest::newRow("beside the executable only") << Probe("http://beside/") << QByteArray() << QStringLiteral("bin") << loaded
                                                    << QStringLiteral("http://beside/");
        QTest::newRow("installed share folder only") << QByteArray() << Probe("http://shared/") << QStringLiteral("share") << loaded
                                                     << QStringLiteral("http://shared/");
        QTest::newRow("both: the one beside wins") << Probe("http://beside/") << Probe("http://shared/") << QStringLiteral("bin")
                                                   << loaded << QStringLiteral("http://beside/");
        QTest::newRow("a broken file beside is reported, not skipped")
            << QByteArray("<vireo><unclosed>") << Probe("http://shared/") << QStringLiteral("bin") << int(TLoadCfgStatus::Invalid)
            << QString();
        QTest::newRow("neither: not found beside the executable")
            << QByteArray() << QByteArray() << QStringLiteral("bin") << int(TLoadCfgStatus::NotFound) << QString();
    }

    void lookup()
    {
        QFETCH(QByteArray, beside);
        QFETCH(QByteArray, shared);
        QFETCH(QString, expectedDir);
        QFETCH(int, expectedStatus);
        QFETCH(QString, expectedProbe);

        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        const QString bin = prefix.filePath(QStringLiteral("bin"));
        const QString share = prefix.filePath(QStringLiteral("share/folianne"));
        QVERIFY(QDir().mkpath(bin));
        if (!beside.isEmpty())
            Write(QDir(bin).filePath(kName), beside);
        if (!shared.isEmpty())
            Write(QDir(share).filePath(kName), shared);

        Environment().ExeDir = bin;
        const QString dir = Environment().ConfigDir(kName);
        QCOMPARE(QDir(dir).canonicalPath(), QDir(expectedDir == QLatin1String("bin") ? bin : share).canonicalPath());

        const TLoadCfgResult result = LoadCfg(dir, kName);
        QCOMPARE(int(result.Status), expectedStatus);
        if (result.Loaded())
            QCOMPARE(ReadVireoSettings(result.Config.get()).ProbeUrl, expectedProbe);
        else
            QVERIFY(!result.Message.isEmpty());
    }

    // The default configuration as installed (only in share/folianne) loads.
    void installedDefault()
    {
        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        const QString bin = prefix.filePath(QStringLiteral("bin"));
        const QString share = prefix.filePath(QStringLiteral("share/folianne"));
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(QDir().mkpath(share));
        QVERIFY(QFile::copy(QStringLiteral(FOLIANNE_SOURCE_DIR "/resources/") + kName, QDir(share).filePath(kName)));

        Environment().ExeDir = bin;
        const TLoadCfgResult result = LoadCfg(Environment().ConfigDir(kName), kName);
        QVERIFY2(result.Loaded(), qPrintable(result.Message));
        QVERIFY(ReadVireoSettings(result.Config.get()).HasConfig);
    }
};

FOLIANNE_TEST(TestConfigLookup)
#include "tst_environment.moc"
