// The main window against hostile servers: each failure is told to the user,
// the window stays usable and its memory bounded, and a good document opens
// afterwards.
#include "AppFixture.h"
#include "ImageServer.h"
#include "app/MainForm.h"
#include "iiif/Http.h"
#include "support/HostileServer.h"
#include "support/ProcessMemory.h"
#include "support/ScriptedPrompt.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using processmemory::StatusMb;

class TestHostileWindow : public QObject {
    Q_OBJECT
    THostileServer hostile;
    THttpSettings saved;

private slots:
    void initTestCase()
    {
        THostileServer::GzipBomb();
        hostile.SetTrickleIntervalMs(200);
    }
    void init()
    {
        saved = HttpSettings();
        THttpSettings& s = HttpSettings();
        for (TTransferKind kind : {TTransferKind::Manifest, TTransferKind::InfoDoc, TTransferKind::Image,
                                   TTransferKind::Probe})
            s.Limit(kind) = {16 * transferlimits::MB, 3000};
        s.ResponseTimeoutMs = 1500;
    }
    void cleanup() { HttpSettings() = saved; }

    void everyFailureToldThenAGoodOpen()
    {
        TAppFixture fx;
        TImageServer images{fx.server};
        Environment().ScreenHeight = 600;
        TScriptedPrompt prompt;
        prompt.SetDefaultAnswer(true);
        auto form = std::make_unique<TMainForm>(&prompt);
        form->CreateCompanions();
        form->resize(1156, 636);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        const qint64 before = StatusMb("VmRSS:");

        for (const char* path : {"/endless", "/bomb", "/trickle", "/held", "/silent", "/huge-length", "/loop"}) {
            prompt.Clear();
            QElapsedTimer t;
            t.start();
            form->Edit_DocUrl->setText(hostile.Url(QString::fromLatin1(path)));
            form->ButtonDocOpenClick();
            QVERIFY2(WaitIdle(*form, 12000), path);
            QVERIFY2(t.elapsed() < 12000, path);
            QVERIFY2(!prompt.Log().isEmpty(), path); // the user is told
            QVERIFY2(!form->Label_statusBar->text().isEmpty(), path); // and why
            QVERIFY(!form->IsDocumentOpen());
            QVERIFY(!form->LayoutAniIndicator->isVisible());
            QVERIFY(form->LayoutDefault->isEnabled());
        }
        const qint64 peak = StatusMb("VmHWM:");
        if (peak >= 0 && before >= 0)
            QVERIFY2(peak - before < 200, qPrintable(QStringLiteral("grew by %1 MB").arg(peak - before)));

        prompt.Clear();
        fx.server.Reply("/good.json", 200, images.Manifest(2));
        form->Edit_DocUrl->setText(fx.server.Url("/good.json"));
        form->ButtonDocOpenClick();
        QVERIFY(WaitIdle(*form));
        QVERIFY(form->IsDocumentOpen());
        QVERIFY(prompt.Log().isEmpty());
        form.reset();
    }
};

FOLIANNE_TEST(TestHostileWindow)
#include "tst_hostile_window.moc"
