// The main window against hostile servers: each failure is told to the user,
// the window stays usable and its memory bounded, and a good document opens
// afterwards.
#include "AppFixture.h"
#include "Controls.h"
#include "ImageServer.h"
#include "app/GalleryPage.h"
#include "app/MainForm.h"
#include "iiif/Http.h"
#include "support/HostileServer.h"
#include "support/ProcessMemory.h"
#include "support/ScriptedPrompt.h"
#include "support/TestMain.h"
#include "viewer/ImageViewerTarnix.h"
#include "viewer/LayoutGrid.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

using processmemory::StatusMb;

namespace {

// One colour over 5600 x 5600 pixels: about 100 KB as PNG, 120 MB decoded.
QByteArray HugePng()
{
    static const QByteArray bytes = [] {
        QImage image(5600, 5600, QImage::Format_RGB32);
        image.fill(QColor(170, 150, 120));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return png;
    }();
    return bytes;
}

} // namespace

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
        QVERIFY(WaitStartup(*form));
        const qint64 before = StatusMb("VmRSS:");

        for (const char* path : {"/endless", "/bomb", "/trickle", "/held", "/silent", "/huge-length", "/loop"}) {
            prompt.Clear();
            QElapsedTimer t;
            t.start();
            Ctl<QLineEdit>(form, "Edit_DocUrl")->setText(hostile.Url(QString::fromLatin1(path)));
            form->ButtonDocOpenClick();
            QVERIFY2(WaitIdle(*form, 12000), path);
            QVERIFY2(t.elapsed() < 12000, path);
            QVERIFY2(!prompt.Log().isEmpty(), path); // the user is told
            QVERIFY2(!Ctl<QLabel>(form, "Label_statusBar")->text().isEmpty(), path); // and why
            QVERIFY(!form->IsDocumentOpen());
            QVERIFY(!Ctl<QWidget>(form, "LayoutAniIndicator")->isVisible());
            QVERIFY(Ctl<QWidget>(form, "LayoutDefault")->isEnabled());
        }
        const qint64 peak = StatusMb("VmHWM:");
        if (peak >= 0 && before >= 0)
            QVERIFY2(peak - before < 200 + processmemory::kFreedButHeldMb, qPrintable(QStringLiteral("grew by %1 MB").arg(peak - before)));

        prompt.Clear();
        fx.server.Reply("/good.json", 200, images.Manifest(2));
        Ctl<QLineEdit>(form, "Edit_DocUrl")->setText(fx.server.Url("/good.json"));
        form->ButtonDocOpenClick();
        QVERIFY(WaitIdle(*form));
        QVERIFY(form->IsDocumentOpen());
        QVERIFY(prompt.Log().isEmpty());
        form.reset();
    }

    // Thirty canvases whose thumbnails, and the first one's picture, are all
    // one huge PNG: the gallery keeps each at most twice its cell, the full
    // view keeps the picture at the screen's height, and paging through the
    // gallery costs little memory.
    void hugePicturesInTheGallery()
    {
        TAppFixture fx;
        TImageServer images{fx.server};
        Environment().ScreenHeight = 600;
        fx.server.Reply("/huge.png", 200, HugePng(), "image/png");
        const QString huge = fx.server.Url("/huge.png");
        QSet<int> all;
        for (int i = 0; i < 30; ++i)
            all.insert(i);
        QByteArray manifest = images.Manifest(30, all, {0});
        for (int i = 0; i < 30; ++i)
            manifest.replace((images.ServiceId(i) + "/full/,90/0/default.jpg").toUtf8(), huge.toUtf8());
        manifest.replace((images.ServiceId(0) + "/full/full/0/default.jpg").toUtf8(), huge.toUtf8());
        fx.server.Reply("/huge.json", 200, manifest);

        TScriptedPrompt prompt;
        prompt.SetDefaultAnswer(true);
        auto form = std::make_unique<TMainForm>(&prompt);
        form->CreateCompanions();
        form->resize(1156, 636);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QVERIFY(WaitStartup(*form));
        const qint64 before = StatusMb("VmRSS:");
        processmemory::ResetPeak();

        Ctl<QLineEdit>(form, "Edit_DocUrl")->setText(fx.server.Url("/huge.json"));
        form->ButtonDocOpenClick();
        QVERIFY(WaitIdle(*form));
        QVERIFY(form->IsDocumentOpen());
        QCOMPARE(form->Document()->PictureCount(), 30);
        QVERIFY(!Ctl<TImageViewerTarnix>(form, "FullImageNew")->Bitmap().isNull());
        QCOMPARE(Ctl<TImageViewerTarnix>(form, "FullImageNew")->Bitmap().size(), QSize(600, 600));

        // The gallery shown, laid out at its size; two pages, and back to the first.
        Ctl<QTabWidget>(form, "TabControlDocDetail")->setCurrentWidget(Ctl<QWidget>(form, "GalleryTabItem"));
        TwwLayoutGrid* grid = Ctl<TGalleryPage>(form, "GalleryPage")->Grid();
        QTRY_VERIFY(grid->isVisible() && !grid->CellSize().isEmpty() && grid->PageSize() > 1);
        const QSize cell = grid->CellSize();
        // A cell in device pixels, twice a cell at most.
        const QSize wanted = Ctl<TGalleryPage>(form, "GalleryPage")->ThumbnailSize();
        QVERIFY(wanted.width() <= 2 * cell.width() && wanted.height() <= 2 * cell.height());
        for (int page = 0; page < 3; ++page) {
            if (page == 1) {
                Ctl<TGalleryPage>(form, "GalleryPage")->GalleryNextClick();
                QTRY_COMPARE(grid->TopRecNo(), grid->PageSize());
            } else if (page == 2) {
                Ctl<TGalleryPage>(form, "GalleryPage")->GalleryFirstClick();
                QTRY_COMPARE(grid->TopRecNo(), 0);
            }
            const int top = grid->TopRecNo();
            const int end = std::min(top + grid->PageSize(), form->Document()->PictureCount());
            for (int row = top; row < end; ++row) {
                QTRY_VERIFY2_WITH_TIMEOUT(!form->Document()->Picture(row).Dirty, qPrintable(QString::number(row)), 30000);
                const QSize kept = form->Document()->Picture(row).Bitmap.size();
                QVERIFY2(kept.width() <= wanted.width() && kept.height() <= wanted.height(),
                         qPrintable(QStringLiteral("row %1 kept at %2 x %3 for cells of %4 x %5")
                                        .arg(row).arg(kept.width()).arg(kept.height()).arg(cell.width()).arg(cell.height())));
            }
        }
        const qint64 grown = StatusMb("VmHWM:") - before;
        qInfo("%lld MB before, the peak %lld MB above it", before, grown);
        if (before >= 0)
            QVERIFY2(grown < 200 + processmemory::kFreedButHeldMb, qPrintable(QStringLiteral("grew by %1 MB").arg(grown)));
        QVERIFY(prompt.Log().isEmpty());
        form.reset();
    }

    // Documents past the reader's limits, from a loopback server: a million
    // empty canvases (version 2 or 3, 3 MB) is refused with the validator's
    // fatal line and nothing per canvas; a 100 MB label is cut, with a
    // warning. Either way the process stays under 600 MB, the window's
    // thread keeps answering, and a good document opens after.
    void documentLimits_data()
    {
        QTest::addColumn<QByteArray>("document"); // empty: a good manifest with a 100 MB label
        QTest::addColumn<QString>("line");        // a line the validator pane must hold
        QByteArray empty;
        empty.reserve(3000000);
        for (int i = 0; i < 1000000; ++i)
            empty += i ? ",{}" : "{}";
        const QString fatal = QStringLiteral("FATAL ERROR:  The document has more than 100,000 canvases.");
        QTest::newRow("a million canvases, version 2")
            << J("{'@context':'http://iiif.io/api/presentation/2/context.json','@type':'sc:Manifest',"
                 "'sequences':[{'canvases':[") + empty + "]}]}"
            << fatal;
        QTest::newRow("a million canvases, version 3")
            << J("{'@context':'http://iiif.io/api/presentation/3/context.json','id':'https://x/m',"
                 "'type':'Manifest','label':{'en':['M']},'items':[") + empty + "]}"
            << fatal;
        QTest::newRow("a 100 MB label")
            << QByteArray() << "WARNING:  The label of the manifest is longer than 65,536 characters; it is cut.";
    }
    void documentLimits()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, line);
        HttpSettings().Limit(TTransferKind::Manifest) = transferlimits::Manifest;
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
        QVERIFY(WaitStartup(*form));
        const bool opens = document.isEmpty();
        if (opens) {
            document = images.Manifest(2);
            const QByteArray label = J("'label':'Test <b>book</b>'");
            QVERIFY(document.contains(label));
            document.replace(label, J("'label':'") + QByteArray(100 * 1024 * 1024, 'x') + '"');
        }
        // The loopback server's copy of the document lives in this process too.
        const qint64 servedMb = document.size() / transferlimits::MB;
        hostile.SetBody(document);
        document.clear();

        // The longest wait of the window's thread for its next turn.
        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, this, [&] {
            longestGap = std::max(longestGap, sinceTick.restart());
        });
        const qint64 before = StatusMb("VmRSS:");
        processmemory::ResetPeak();
        sinceTick.start();
        ticker.start();
        Ctl<QLineEdit>(form, "Edit_DocUrl")->setText(hostile.Url(QStringLiteral("/limits.json")));
        form->ButtonDocOpenClick();
        QVERIFY(WaitIdle(*form, 60000));
        ticker.stop();
        const qint64 peak = StatusMb("VmHWM:");
        qInfo("%lld MB before, peak %lld MB, longest turn %lld ms", before, peak, longestGap);
        hostile.SetBody(QByteArray());

        QCOMPARE(form->IsDocumentOpen(), opens);
        const QStringList lines = form->ValidatorText().split(QLatin1Char('\n'));
        QVERIFY2(lines.contains(line), qPrintable(lines.mid(0, 10).join('\n')));
        if (opens) {
            QCOMPARE(form->Document()->Info()._label.size(), 65536);
        } else {
            QVERIFY2(lines.size() <= 8, qPrintable(QString::number(lines.size())));
            QVERIFY(prompt.Log().join('\n').contains(QStringLiteral("Manifest not valid!")));
        }
        // The reader as a whole stays under 600 MB. A sanitizer build starts far
        // higher (shadow memory) and keeps freed blocks: there the growth is bounded.
        const qint64 counted = processmemory::kFreedButHeldMb ? peak - before - servedMb : peak - servedMb;
        if (peak >= 0)
            QVERIFY2(counted < 600 + processmemory::kFreedButHeldMb,
                     qPrintable(QStringLiteral("peak %1 MB, %2 MB before, %3 MB served").arg(peak).arg(before).arg(servedMb)));
        QVERIFY2(longestGap < 1000, qPrintable(QStringLiteral("the window waited %1 ms").arg(longestGap)));

        prompt.Clear();
        fx.server.Reply("/good.json", 200, images.Manifest(2));
        Ctl<QLineEdit>(form, "Edit_DocUrl")->setText(fx.server.Url("/good.json"));
        form->ButtonDocOpenClick();
        QVERIFY(WaitIdle(*form));
        QVERIFY(form->IsDocumentOpen());
        const qint64 kept = StatusMb("VmRSS:") - before;
        qInfo("%lld MB kept after a good document", kept);
        if (before >= 0)
            QVERIFY2(kept < 150, qPrintable(QStringLiteral("kept %1 MB").arg(kept)));
        form.reset();
    }
};

FOLIANNE_TEST(TestHostileWindow)
#include "tst_hostile_window.moc"
