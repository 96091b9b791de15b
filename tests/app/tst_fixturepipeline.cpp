// Real published manifests (../shared/fixtures) through the whole open
// pipeline: each one opens, or ends in one of the pipeline's failure paths;
// none crashes or hangs. Their image servers are not reachable from here.
#include "AppFixture.h"
#include "app/DocumentPage.h"
#include "app/MainForm.h"
#include "support/ScriptedPrompt.h"
#include "support/TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTest>

class TestFixturePipeline : public QObject {
    Q_OBJECT

private slots:
    void everyManifestOpensOrFailsCleanly_data()
    {
        QTest::addColumn<QString>("file");
        const QString dir = testmain::SharedFixture("manifests");
        if (dir.isEmpty())
            return;
        for (const QString& f : QDir(dir).entryList({"*.json"}, QDir::Files, QDir::Name))
            QTest::newRow(qPrintable(f)) << dir + "/" + f;
    }
    void everyManifestOpensOrFailsCleanly()
    {
        QFETCH(QString, file);
        if (file.isEmpty())
            QSKIP("../shared/fixtures is not available");
        TAppFixture fx;
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        fx.server.Reply("/m.json", 200, f.readAll());
        Environment().ScreenHeight = 600;
        TScriptedPrompt prompt;
        prompt.SetDefaultAnswer(true);
        {
            TMainForm form(&prompt);
            form.CreateCompanions();
            form.show();
            QElapsedTimer t;
            t.start();
            form.Edit_DocUrl->setText(fx.server.Url("/m.json"));
            form.ButtonDocOpenClick();
            WaitIdle(form, 120000);
            form.StopThumbnailLoader();
            QVERIFY(t.elapsed() < 60000);
            QVERIFY(!form.LayoutAniIndicator->isVisible());
            QVERIFY(form.LayoutDefault->isEnabled());
            const QStringList log = prompt.Log();
            static const QStringList failures{"notify: Manifest not valid!",
                                              "notify: An Error occured: unable to open service JSON ",
                                              "message: An Error occured: unable to open image."};
            if (form.Document->Kind() == TDocumentKind::Collection) {
                // A collection opens as its contents.
                QVERIFY(!form.Document->Collection().entries.isEmpty());
                QVERIFY(form.TabControlDocDetail->isTabVisible(form.TabControlDocDetail->indexOf(form.DocumentPage->ContentsTab())));
            } else if (!form.IsDocumentOpen()) {
                bool known = false;
                for (const QString& line : log)
                    known = known || failures.contains(line) || line.startsWith("message: ");
                QVERIFY2(known, qPrintable(log.join(" | ")));
            } else {
                QVERIFY(form.Document->PictureCount() > 0);
            }
        }
    }
};

FOLIANNE_TEST(TestFixturePipeline)
#include "tst_fixturepipeline.moc"
