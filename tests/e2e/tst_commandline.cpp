// The reader's command line without a display: help and version are text
// only, and are answered before the toolkit looks for a screen.
#include "support/TestMain.h"

#include <QProcess>
#include <QTest>

// The built reader is started with each row's arguments and an environment holding no display
// setting, so a row passes only if the text is printed and the process exits with 0 without a
// screen to open.
class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void textWithoutADisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("printed"); // a part of standard output
        QTest::newRow("--help") << QStringList{"--help"} << "Usage:";
        QTest::newRow("-h") << QStringList{"-h"} << "FILE-OR-URL";
        QTest::newRow("--version") << QStringList{"--version"} << "Folianne";
        // -v placed after a document address must still print the version rather than open the
        // document.
        QTest::newRow("-v after a document") << QStringList{"http://example.org/m.json", "-v"} << "Folianne";
    }
    void textWithoutADisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, printed);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        QProcess reader;
        reader.setProcessEnvironment(env);
        reader.start(QStringLiteral(FOLIANNE_BIN), arguments);
        QVERIFY(reader.waitForFinished(20000));
        QCOMPARE(reader.exitStatus(), QProcess::NormalExit);
        QCOMPARE(reader.exitCode(), 0);
        // Standard error becomes the failure message, so a platform-plugin error shows why the
        // expected text is missing.
        QVERIFY2(QString::fromLocal8Bit(reader.readAllStandardOutput()).contains(printed),
                 reader.readAllStandardError().constData());
    }
};

FOLIANNE_TEST(TestCommandLine)
#include "tst_commandline.moc"
