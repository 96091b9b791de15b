// Tests keep to folders of their own: the recent documents and the journal
// the window writes land there, never among the user's.
#include "app/Environment.h"
#include "support/TestMain.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

class TestPrivateFolders : public QObject {
    Q_OBJECT

private slots:
    void settingsAndDataStayInTheTestsFolders()
    {
        const QString root = QDir::cleanPath(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/.."));
        QVERIFY2(QFileInfo(root).fileName().startsWith(QLatin1String("folianne-test-")), qPrintable(root));
        // What the reader writes with QSettings (the recent documents) and in its data folder (journals).
        const QSettings settings(QStringLiteral("Folianne"), QStringLiteral("Folianne"));
        for (const QString& path : {settings.fileName(), Environment().ApplicationDataDir(),
                                    QStandardPaths::writableLocation(QStandardPaths::CacheLocation)}) {
            QVERIFY2(path.startsWith(root + QLatin1Char('/')), qPrintable(path));
        }
    }
};

FOLIANNE_TEST(TestPrivateFolders)
#include "tst_privatefolders.moc"
