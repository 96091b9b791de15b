// Documents dropped on the window (addresses, files, links carrying a
// manifest, content states naming a canvas) open as the address bar opens
// them; a drop during an open is refused; the command line's document opens
// once the window has started.
#include "TestWindow.h"
#include "app/MainForm.h"
#include "iiif/Http.h"
#include "support/TestMain.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

QByteArray CanvasId(const TTestWindow& w, int i) { return w.fx.server.Url(QStringLiteral("/canvas/%1").arg(i)).toUtf8(); }

// The test manifest of n canvases, each with its id (served under /canvas/i).
QByteArray ManifestWithCanvasIds(const TTestWindow& w, int n)
{
    QByteArray m = w.images.Manifest(n);
    for (int i = 0; i < n; ++i) {
        const QByteArray label = "{\"label\":\"Page " + QByteArray::number(i + 1) + "\"";
        m.replace(label, "{\"@id\":\"" + CanvasId(w, i) + "\",\"@type\":\"sc:Canvas\"," + label.mid(1));
    }
    return m;
}

// A content state naming a region of canvas (an index) of the manifest at manifestUrl.
QByteArray ContentState(const QByteArray& canvas, const QString& manifestUrl)
{
    return "{\"@context\":\"http://iiif.io/api/presentation/3/context.json\",\"type\":\"Annotation\","
           "\"motivation\":[\"contentState\"],\"target\":{\"id\":\"" + canvas + "#xywh=0,0,100,100\",\"type\":\"Canvas\","
           "\"partOf\":[{\"id\":\"" + manifestUrl.toUtf8() + "\",\"type\":\"Manifest\"}]}}";
}

QString Base64Url(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Drags mime over the window and drops it; false when the window refused the drag.
bool DragAndDrop(TMainForm& form, const QMimeData& mime)
{
    const QPoint at(form.width() / 2, form.height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::LinkAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::LinkAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &drop);
    return drop.isAccepted();
}

} // namespace

class TestDrop : public QObject {
    Q_OBJECT

private slots:
    void drop_data()
    {
        QTest::addColumn<QString>("what");   // what is dropped (see drop())
        QTest::addColumn<QString>("mime");   // "uri-list" or "text"
        QTest::addColumn<int>("picture");    // the picture shown once open; -1: nothing opens
        QTest::addColumn<QString>("prompt"); // what the user is told (in the prompt log); empty: nothing
        QTest::addColumn<QString>("status"); // what the status line tells (a part of it); empty: unchecked

        const QString invalid = QStringLiteral("notify: Invalid URL.");
        QTest::newRow("manifest address, uri-list") << "address" << "uri-list" << 0 << "" << "";
        QTest::newRow("manifest address, text") << "address" << "text" << 0 << "" << "";
        QTest::newRow("manifest file, uri-list") << "file" << "uri-list" << 0 << "" << "";
        QTest::newRow("manifest file's path, text") << "file" << "text" << 0 << "" << "";
        // The reason follows the message on a line of its own (%path: what was dropped).
        QTest::newRow("missing file") << "missing file" << "uri-list" << -1 << invalid + "\n%path: no such file."
                                      << "no such file";
        QTest::newRow("folder") << "folder" << "uri-list" << -1 << invalid + "\n%path: not a file." << "not a file";
        QTest::newRow("file over the size cap") << "large file" << "text" << -1
                                                << invalid + "\n%path: the file is larger than 0 MB." << "larger than";
        QTest::newRow("link carrying its manifest") << "manifest link" << "uri-list" << 0 << "" << "";
        QTest::newRow("content state naming canvas 3") << "content state" << "text" << 2 << "" << "";
        QTest::newRow("content state in a link") << "content state link" << "uri-list" << 2 << "" << "";
        QTest::newRow("content state naming canvas 3, version 3") << "content state 3" << "text" << 2 << "" << "";
        QTest::newRow("content state naming no manifest") << "no manifest" << "text" << -1
                                                          << "notify: The content state names no manifest." << "";
    }

    void drop()
    {
        QFETCH(QString, what);
        QFETCH(QString, mime);
        QFETCH(int, picture);
        QFETCH(QString, prompt);
        QFETCH(QString, status);
        TTestWindow w;
        TMainForm& f = *w.form;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());

        const QString served = w.Serve("/m.json", ManifestWithCanvasIds(w, 5));
        QString dropped;   // the text dropped
        QString expected;  // the address of the document that opens
        if (what == "address") {
            dropped = expected = served;
        } else if (what == "file" || what == "missing file" || what == "large file") {
            dropped = dir.filePath("book one.json");
            expected = QUrl::fromLocalFile(dropped).toString();
            if (what != "missing file") {
                QFile file(dropped);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(ManifestWithCanvasIds(w, 5));
            }
        } else if (what == "folder") {
            dropped = dir.path();
        } else if (what == "manifest link") {
            dropped = w.fx.server.Url("/viewer") + "?manifest=" + QString::fromLatin1(QUrl::toPercentEncoding(served));
            expected = served;
        } else if (what == "content state") {
            dropped = QString::fromUtf8(ContentState(CanvasId(w, 2), served));
            expected = served;
        } else if (what == "content state link") {
            dropped = w.fx.server.Url("/viewer") + "?iiif-content=" + Base64Url(ContentState(CanvasId(w, 2), served));
            expected = served;
        } else if (what == "content state 3") {
            expected = w.Serve("/m3.json", w.images.Manifest3(5));
            dropped = QString::fromUtf8(ContentState("http://example.org/c2", expected));
        } else if (what == "no manifest") {
            dropped = QStringLiteral("{\"id\":\"%1\",\"type\":\"Canvas\"}").arg(QString::fromUtf8(CanvasId(w, 2)));
        }

        // Files have the cap of a downloaded manifest.
        const TTransferLimit cap = HttpSettings().Manifest;
        if (what == "large file")
            HttpSettings().Manifest.maxBytes = 1000;
        const auto restoreCap = qScopeGuard([cap] { HttpSettings().Manifest = cap; });

        prompt.replace("%path", dropped);
        QMimeData data;
        if (mime == "uri-list")
            data.setUrls({dropped.startsWith('/') ? QUrl::fromLocalFile(dropped) : QUrl(dropped)});
        else
            data.setText(dropped);
        QVERIFY(DragAndDrop(f, data));

        if (picture >= 0) {
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             return f.IsDocumentOpen() && f.Document()->currentDocumentUrl() == expected
                                    && f.Opening().Stage() == TOpenStage::None
                                    && f.Document()->CurrentPictureIndex() == picture;
                         },
                         30000),
                     qPrintable(w.prompt.Log().join(" | ")));
            QVERIFY(WaitIdle(f));
            QCOMPARE(f.Document()->PictureCount(), 5);
            QCOMPARE(f.Document()->CurrentPictureIndex(), picture);
            QCOMPARE(Ctl<QLineEdit>(f, "Edit_DocUrl")->text(), expected);
            QVERIFY2(w.prompt.Log().isEmpty(), qPrintable(w.prompt.Log().join(" | ")));
            // The link's own page is never asked for.
            QCOMPARE(w.fx.server.Hits("/viewer"), 0);
        } else {
            QVERIFY2(QTest::qWaitFor([&] { return w.prompt.Log().contains(prompt); }, 30000),
                     qPrintable(w.prompt.Log().join(" | ")));
            QVERIFY(WaitIdle(f));
            QVERIFY(!f.IsDocumentOpen());
            QCOMPARE(w.prompt.Log(), QStringList{prompt});
            if (!status.isEmpty())
                QVERIFY2(Ctl<QLabel>(f, "Label_statusBar")->text().contains(status), qPrintable(Ctl<QLabel>(f, "Label_statusBar")->text()));
        }
        // A file that is not there says nothing about the network.
        QVERIFY(!f.Offline());
    }

    // A content state naming a canvas of the document already open shows the
    // canvas without opening the document again.
    void canvasOfTheOpenDocument()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        const QString served = w.Serve("/m.json", ManifestWithCanvasIds(w, 5));
        w.Open(served);
        QVERIFY(f.IsDocumentOpen());
        QCOMPARE(f.Document()->CurrentPictureIndex(), 0);
        const int hits = w.fx.server.Hits("/m.json");

        QMimeData data;
        data.setText(QString::fromUtf8(ContentState(CanvasId(w, 3), served)));
        QVERIFY(DragAndDrop(f, data));
        QVERIFY(QTest::qWaitFor([&] { return f.Document()->CurrentPictureIndex() == 3; }, 30000));
        QVERIFY(WaitIdle(f));
        QCOMPARE(w.fx.server.Hits("/m.json"), hits);
        QCOMPARE(f.Document()->currentDocumentUrl(), served);
        QVERIFY2(w.prompt.Log().isEmpty(), qPrintable(w.prompt.Log().join(" | ")));
    }

    void refusedWhileOpening()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        w.fx.server.Reply("/slow.json", 200, w.images.Manifest(3), "application/json", 1500);
        const QString slow = w.fx.server.Url("/slow.json");
        const QString other = w.Serve("/other.json", w.images.Manifest(4));
        w.StartOpen(slow);
        QVERIFY(f.Opening().Stage() != TOpenStage::None);

        QMimeData data;
        data.setUrls({QUrl(other)});
        QVERIFY(!DragAndDrop(f, data));
        // Nor is a drop already accepted opened once an open has begun.
        QVERIFY(!f.OpenDropped(other));

        QVERIFY(WaitIdle(f));
        QCOMPARE(f.Document()->currentDocumentUrl(), slow);
        QCOMPARE(f.Document()->PictureCount(), 3);
        QCOMPARE(w.fx.server.Hits("/other.json"), 0);
    }

    void openOnStart_data()
    {
        QTest::addColumn<QString>("given");  // "address", "relative path", "content state"
        QTest::addColumn<int>("picture");

        QTest::newRow("manifest address") << "address" << 0;
        QTest::newRow("path relative to the current directory") << "relative path" << 0;
        QTest::newRow("content state naming canvas 3") << "content state" << 2;
    }

    // What main() does with its argument, on a started window.
    void openOnStart()
    {
        QFETCH(QString, given);
        QFETCH(int, picture);
        TTestWindow w;
        TMainForm& f = *w.form;
        QVERIFY(f.StartupDone());
        const QString served = w.Serve("/m.json", ManifestWithCanvasIds(w, 5));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString previousDir = QDir::currentPath();
        QString text = served;
        QString expected = served;
        if (given == "relative path") {
            QFile file(dir.filePath("m.json"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(ManifestWithCanvasIds(w, 5));
            file.close();
            QVERIFY(QDir::setCurrent(dir.path()));
            text = "./m.json";
            expected = QUrl::fromLocalFile(QDir::currentPath() + "/m.json").toString();
        } else if (given == "content state") {
            text = Base64Url(ContentState(CanvasId(w, 2), served));
        }
        f.OpenOnStart(text);
        // Queued: nothing has begun before the event loop runs it.
        QCOMPARE(f.Opening().Stage(), TOpenStage::None);
        const bool opened = QTest::qWaitFor(
            [&] {
                return f.IsDocumentOpen() && f.Opening().Stage() == TOpenStage::None
                       && f.Document()->CurrentPictureIndex() == picture;
            },
            30000);
        QDir::setCurrent(previousDir);
        QVERIFY2(opened, qPrintable(w.prompt.Log().join(" | ")));
        QVERIFY(WaitIdle(f));
        QCOMPARE(f.Document()->currentDocumentUrl(), expected);
        QCOMPARE(Ctl<QLineEdit>(f, "Edit_DocUrl")->text(), expected);
        QCOMPARE(f.Document()->CurrentPictureIndex(), picture);
    }
};

FOLIANNE_TEST(TestDrop)
#include "tst_drop.moc"
