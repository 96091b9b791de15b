// The reader against a real IIIF Image API 2 server on loopback (iipsrv behind
// lighttpd, with generated pyramidal TIFF pages): documents open end to end,
// picture 0 and the visible thumbnails arrive.
#include "app/AppFixture.h"
#include "app/FullImagePage.h"
#include "app/MainForm.h"
#include "support/ScriptedPrompt.h"
#include "support/TestMain.h"
#include "viewer/ImageViewerTarnix.h"
#include "viewer/LayoutGrid.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTcpServer>
#include <QTest>

using testmain::FreeLoopbackPort;

class TestIiifServer : public QObject {
    Q_OBJECT
    QTemporaryDir data;
    QProcess server;
    int iiifPort = 0;
    int samplesPort = 0;

    QString Samples(const QString& file) const { return QStringLiteral("http://127.0.0.1:%1/samples/%2").arg(samplesPort).arg(file); }

private slots:
    void initTestCase()
    {
        if (!QFileInfo::exists("/usr/lib/iipimage-server/iipsrv.fcgi") || QStandardPaths::findExecutable("lighttpd").isEmpty())
            QSKIP("iipsrv and lighttpd are needed");
        iiifPort = FreeLoopbackPort();
        samplesPort = FreeLoopbackPort();
        const QString scripts = QStringLiteral(FOLIANNE_SOURCE_DIR "/scripts/");
        QProcess make;
        make.start("bash", {scripts + "make-samples", "--iiif-port", QString::number(iiifPort), "--samples-port",
                            QString::number(samplesPort), data.path()});
        QVERIFY(make.waitForFinished(180000));
        QVERIFY2(make.exitCode() == 0, make.readAllStandardError().constData());
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start("bash", {scripts + "iiif-server", "--port", QString::number(iiifPort), "--samples-port",
                              QString::number(samplesPort), "--data", data.path(), "--wait"});
        QVERIFY(server.waitForStarted());
        QElapsedTimer t;
        t.start();
        QByteArray out;
        while (!out.contains("ready") && t.elapsed() < 30000 && server.state() == QProcess::Running) {
            server.waitForReadyRead(200);
            out += server.readAll();
        }
        QVERIFY2(out.contains("ready"), out.constData());
    }
    void cleanupTestCase()
    {
        if (server.state() == QProcess::Running) {
            server.terminate();
            server.waitForFinished(10000);
        }
    }

    void openBookEndToEnd()
    {
        TAppFixture fx;
        fx.WriteConfig(Samples(""));
        Environment().ScreenHeight = 700;
        TScriptedPrompt prompt;
        prompt.SetDefaultAnswer(true);
        {
            TMainForm form(&prompt);
            form.CreateCompanions();
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            form.Edit_DocUrl->setText(Samples("sample-book.json"));
            form.ButtonDocOpenClick();
            QVERIFY(WaitIdle(form, 60000));
            QVERIFY2(form.IsDocumentOpen(), qPrintable(prompt.Log().join(" | ")));
            QVERIFY(prompt.Log().isEmpty());
            QCOMPARE(form.Document->CurrentPictureIndex(), 0);
            QCOMPARE(form.FullImageNew->Bitmap().height(), 700); // asked at the screen height
            form.TabControlDocDetail->setCurrentWidget(form.GalleryTabItem);
            const int visible = qMin(form.lgImages->PageSize(), form.Document->PictureCount());
            QVERIFY(visible >= 2);
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    for (int i = 0; i < visible; ++i)
                        if (form.Document->Picture(i).Dirty || form.Document->Picture(i).Bitmap.isNull())
                            return false;
                    return true;
                }(),
                20000);
            // Clicking another cell shows that picture.
            form.lgImages->SetItemIndex(1);
            form.lgImagesClick();
            QVERIFY(WaitIdle(form));
            QCOMPARE(form.Document->CurrentPictureIndex(), 1);
            QVERIFY(form.FullImagePage->CurrentImageUrl().contains(",700"));
            form.StopThumbnailLoader();
        }
    }

    void openLargeDocumentWithInformationDocuments()
    {
        TAppFixture fx;
        fx.WriteConfig(Samples(""));
        TScriptedPrompt prompt;
        prompt.SetDefaultAnswer(true);
        {
            TMainForm form(&prompt);
            form.CreateCompanions();
            form.show();
            QElapsedTimer t;
            t.start();
            form.Edit_DocUrl->setText(Samples("sample-large.json"));
            form.ButtonDocOpenClick();
            QVERIFY(WaitIdle(form, 60000));
            QVERIFY2(form.IsDocumentOpen(), qPrintable(prompt.Log().join(" | ")));
            QCOMPARE(form.Document->PictureCount(), 500);
            QVERIFY(t.elapsed() < 60000);
            form.StopThumbnailLoader();
        }
    }
};

FOLIANNE_TEST(TestIiifServer)
#include "tst_iiifserver.moc"
