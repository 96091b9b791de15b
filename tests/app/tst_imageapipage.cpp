// The Image API page: its controls, sending requests, failures.
#include "app/ImageApiPage.h"
#include "support/TestMain.h"
#include "support/TestServer.h"
#include "viewer/ImageViewerTarnix.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <httplib.h>
#include <thread>

namespace {

// A single-colour RGB32 picture of w x h pixels.
QImage Picture(int w, int h, Qt::GlobalColor color)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// PNG is lossless, so the tests can compare exact pixel colours, such as pure red, after the round
// trip.
QByteArray Png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Texts of all QLabel descendants in findChildren order. The tests compare these lists in order,
// so the order in which the labels are created matters.
QStringList LabelTexts(QWidget* page)
{
    QStringList texts;
    for (QLabel* label : page->findChildren<QLabel*>())
        texts << label->text();
    return texts;
}

// The combo box's item texts in index order.
QStringList Entries(QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

} // namespace

// One server is shared by all the test functions. Replies registered in a _data function are in
// place before its rows run.
class TestImageApiPage : public QObject {
    Q_OBJECT
    TTestServer server;

    // A page whose hooks record their calls.
    struct TPage {
        // A page whose two hooks record what they are given.
        TImageApiPage page;
        // One entry per call of OnNoInternetConnection, holding its argument.
        QList<bool> offline;
        // Every text passed to OnMessage, in order.
        QStringList messages;
        TPage()
        {
            // The hooks capture this, so a TPage must stay where it was built. A copy would leave
            // its page's hooks writing into the original.
            page.OnNoInternetConnection = [this](bool on) { offline << on; };
            page.OnMessage = [this](const QString& text) { messages << text; };
        }
        // Waits until the request under way has been answered and shown.
        bool Settled() { return QTest::qWaitFor([this] { return !page.Loading(); }, 10000); }
    };

private slots:
    void controlsAtStart()
    {
        // A bare page with no hooks set, checked only for its controls and their starting state.
        TImageApiPage page;
        // Finds a child by object name and checks its class with inherits, so a subclass of the
        // named class also passes.
        const auto named = [&page](const char* name, const char* className) {
            QObject* o = page.findChild<QObject*>(QString::fromLatin1(name));
            return o != nullptr && o->inherits(className);
        };
        QVERIFY(named("EditUrl", "QLineEdit") && page.EditUrl->isReadOnly());
        QVERIFY(named("ImageViewerIIIFclient", "TImageViewerTarnix"));
        QVERIFY(named("TabControl2", "QTabWidget"));
        for (const char* name : {"ComboBoxImageSize", "ComboBoxImageRegion", "ComboBox1"})
            QVERIFY2(named(name, "QComboBox"), name);
        for (const char* name : {"SpinBoxWidh", "SpinBoxHeight", "SpinBoxPct", "SpinBoxRegionX", "SpinBoxRegionY",
                                 "SpinBoxRegionW", "SpinBoxRegionH", "SpinBoxRotationAngle"})
            QVERIFY2(named(name, "QSpinBox"), name);

        QTabWidget* tabs = page.TabControl2;
        // The four tabs, checked in order by object name and caption.
        QCOMPARE(tabs->count(), 4);
        const QList<QPair<QString, QString>> pages{{"TabItem1", "Velikost"},
                                                  {"TabItem2", "Výřez"},
                                                  {"TabItem3", "Rotace/Převrácení"},
                                                  {"TabItem6", "Kvalita/Formát"}};
        for (int i = 0; i < pages.size(); ++i) {
            QCOMPARE(tabs->widget(i)->objectName(), pages[i].first);
            QCOMPARE(tabs->tabText(i), pages[i].second);
        }
        // The region tab is the current tab at start.
        QCOMPARE(tabs->currentWidget(), page.TabItem2);

        QCOMPARE(LabelTexts(page.TabItem1), QStringList({"šířka:", "výška:", "procent:"}));
        QCOMPARE(LabelTexts(page.TabItem2), QStringList({"typ:", "x:", "y:", "šířka:", "výška:"}));
        QCOMPARE(LabelTexts(page.TabItem3), QStringList({"Stupně"}));
        QCOMPARE(page.CheckBoxFlip->text(), QString("Převrátit"));
        QCOMPARE(page.findChild<QGroupBox*>()->title(), QString("Zobrazení"));
        // RadioButton1 to RadioButton4 carry these captions, and only the first one is checked.
        const QStringList radios{"výchozí", "barevné", "odstíny šedé", "černobílé"};
        for (int i = 0; i < radios.size(); ++i) {
            auto* b = page.findChild<QRadioButton*>(QStringLiteral("RadioButton%1").arg(i + 1));
            QVERIFY(b);
            QCOMPARE(b->text(), radios[i]);
            QCOMPARE(b->isChecked(), i == 0);
        }
        QCOMPARE(page.findChild<QPushButton*>("Button1")->text(), QString("Odeslat požadavek"));

        // The size box has seven entries, the region box four and the format box three. Later
        // tests select them by these indexes.
        QCOMPARE(Entries(page.ComboBoxImageSize),
                 QStringList({"plná (full)", "maximální (max)", "preference šířky (w,)", "preference výšky (,h)",
                              "procentuelní (pct: n)", "šířka,výška (w, h)", "optim. šířka, výška (! w, h)"}));
        QCOMPARE(Entries(page.ComboBoxImageRegion),
                 QStringList({"bez výřezu (full)", "čtverec (square)", "v bodech (x,y,w,h)", "v proc. (x,y,w,h)"}));
        QCOMPARE(Entries(page.ComboBox1), QStringList({"jpg", "png", "gif"}));
        // Every combo box on the page starts at index 0.
        for (QComboBox* box : page.findChildren<QComboBox*>())
            QCOMPARE(box->currentIndex(), 0);
        QCOMPARE(page.SpinBoxWidh->maximum(), 10000);
        QCOMPARE(page.SpinBoxHeight->maximum(), 10000);
        QCOMPARE(page.SpinBoxRotationAngle->maximum(), 360);

        // The controls at start ask for the picture as it is.
        const ImageRequest start = page.Choices();
        // The starting choices compose as size "full", region "full", rotation 0, quality
        // "default" and format "jpg".
        QCOMPARE(SizePart(start) + RegionPart(start) + RotationPart(start) + QualityPart(start) + FormatPart(start),
                 QString("fullfull0defaultjpg"));
    }

    void sendComposesShowsAndBuildsOnTheLastRequest()
    {
        // The two answers differ in size and colour, so the test can tell which one was shown.
        const QImage first = Picture(40, 30, Qt::red);
        const QImage second = Picture(24, 36, Qt::green);
        // The server answers exactly the addresses the page should compose: percent region, a
        // "!800,600" size, a "!90" rotation for the flip, quality gray and png.
        server.Reply("/iiif/p1/pct:10,10,50,50/!800,600/!90/gray.png", 200, Png(first), "image/png");
        server.Reply("/iiif/p1/pct:10,10,50,50/max/!90/gray.png", 200, Png(second), "image/png");

        TPage p;
        TImageApiPage& page = p.page;
        // The base address's own parts are replaced by the composed ones, and only the
        // ".../iiif/p1" prefix survives.
        page.SetBaseUrl(server.Url("/iiif/p1/full/full/0/default.jpg"));
        // Index 6 is the "! w,h" entry, region index 3 the percent entry, RadioButton3 the third
        // quality and format index 1 "png". Together they give
        // ".../pct:10,10,50,50/!800,600/!90/gray.png".
        page.ComboBoxImageSize->setCurrentIndex(6);
        page.SpinBoxWidh->setValue(800);
        page.SpinBoxHeight->setValue(600);
        page.ComboBoxImageRegion->setCurrentIndex(3);
        page.SpinBoxRegionX->setValue(10);
        page.SpinBoxRegionY->setValue(10);
        page.SpinBoxRegionW->setValue(50);
        page.SpinBoxRegionH->setValue(50);
        page.CheckBoxFlip->setChecked(true);
        page.SpinBoxRotationAngle->setValue(90);
        page.RadioButton3->setChecked(true);
        page.ComboBox1->setCurrentIndex(1);

        // The address is shown at once, while the picture is still loading.
        page.Button1->click();
        QCOMPARE(page.EditUrl->text(), server.Url("/iiif/p1/pct:10,10,50,50/!800,600/!90/gray.png"));
        // The request runs without holding up the window: the answer comes later.
        QVERIFY(page.Loading());
        QVERIFY(p.Settled());
        // The answer is decoded into the viewer, and the status shows its size.
        QCOMPARE(page.ImageViewerIIIFclient->Bitmap().size(), first.size());
        QCOMPARE(page.ImageViewerIIIFclient->Bitmap().pixelColor(5, 5), QColor(Qt::red));
        QCOMPARE(page.StatusText(), QStringLiteral("40 × 30"));

        // With no region entry, the region of the last request stays.
        page.ComboBoxImageRegion->setCurrentIndex(-1);
        page.ComboBoxImageSize->setCurrentIndex(1);
        page.Button1->click();
        QCOMPARE(page.EditUrl->text(), server.Url("/iiif/p1/pct:10,10,50,50/max/!90/gray.png"));
        QVERIFY(p.Settled());
        QCOMPARE(page.ImageViewerIIIFclient->Bitmap().size(), second.size());

        // Successful requests call neither hook.
        QVERIFY(p.offline.isEmpty());
        QVERIFY(p.messages.isEmpty());
    }

    void showPicture_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<int>("version"); // of the picture's image service; 0: a plain image
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QString>("told");

        // Every reply is a 16 x 12 blue PNG, even at addresses ending in .jpg. Each address is the
        // form the page is expected to rewrite its given address into.
        server.Reply("/iiif/p2/0,0,100,100/full/90/color.png", 200, Png(Picture(16, 12, Qt::blue)), "image/png");
        server.Reply("/iiif3/p2/0,0,100,100/max/90/color.png", 200, Png(Picture(16, 12, Qt::blue)), "image/png");
        server.Reply("/plain/page-1.jpg", 200, Png(Picture(16, 12, Qt::blue)), "image/png");
        server.Reply("/iiif1/p2/full/full/0/native.jpg", 200, Png(Picture(16, 12, Qt::blue)), "image/png");
        // Version 1 resets the size to "full", and the expected address also drops the given size
        // ",1080".
        QTest::newRow("Image API 1: native") << server.Url("/iiif1/p2/full/,1080/0/native.jpg") << 1
                                             << server.Url("/iiif1/p2/full/full/0/native.jpg")
                                             << "IIIF Image API 1";
        // Version 2 keeps the region, rotation, quality and format, and replaces the size ",1080"
        // with "full".
        QTest::newRow("Image API 2: full") << server.Url("/iiif/p2/0,0,100,100/,1080/90/color.png") << 2
                                           << server.Url("/iiif/p2/0,0,100,100/full/90/color.png")
                                           << "IIIF Image API 2";
        // Version 3 does the same, but with "max".
        QTest::newRow("Image API 3: max") << server.Url("/iiif3/p2/0,0,100,100/,1080/90/color.png") << 3
                                          << server.Url("/iiif3/p2/0,0,100,100/max/90/color.png")
                                          << "IIIF Image API 3";
        // A plain image has no parts to rewrite: it is shown as it is, and nothing can be composed.
        QTest::newRow("plain image: as it is") << server.Url("/plain/page-1.jpg") << 0
                                              << server.Url("/plain/page-1.jpg")
                                              << "A plain image, without an image service";
    }
    void showPicture()
    {
        QFETCH(QString, given);
        QFETCH(int, version);
        QFETCH(QString, requested);
        QFETCH(QString, told);
        TPage p;
        // The rewritten address is shown, and the label names the version.
        p.page.ShowPicture(given, version);
        QCOMPARE(p.page.EditUrl->text(), requested);
        QCOMPARE(p.page.LabelImageApiVersion->text(), told);
        QVERIFY(p.Settled());
        QCOMPARE(p.page.ImageViewerIIIFclient->Bitmap().size(), QSize(16, 12));
        // Composing is possible only for pictures with an image service: the button and the tabs
        // are enabled only when version > 0.
        QCOMPARE(p.page.Button1->isEnabled(), version > 0);
        QCOMPARE(p.page.TabControl2->isEnabled(), version > 0);
        QVERIFY(p.offline.isEmpty());
        QVERIFY(p.messages.isEmpty());
        // The button composes in the service's version (the size entry at start is the whole
        // image), and sends nothing for a plain image.
        server.ClearLog();
        // Composes from the untouched starting controls.
        p.page.Button1Click();
        QVERIFY(p.Settled());
        // A service picture leads to one request, and a plain image to none.
        QCOMPARE(server.Requests().size(), version > 0 ? 1 : 0);
        if (version > 0)
            QCOMPARE(p.page.EditUrl->text(), requested.section('/', 0, -5) + (version == 3   ? "/full/max/0/default.jpg"
                                                                                : version == 1 ? "/full/full/0/native.jpg"
                                                                                               : "/full/full/0/default.jpg"));
    }

    // A server that answers is not a lost connection: its answer is told and
    // the reader stays online. Only a request that gets no answer means offline.
    void failures_data()
    {
        // The address given to the page.
        QTest::addColumn<QString>("url");
        // True: given through ShowPicture. False: set as the base address and sent with the
        // button.
        QTest::addColumn<bool>("showPicture");
        // The address the edit field must show afterwards.
        QTest::addColumn<QString>("shownUrl");
        // True when the offline hook must be called once with true.
        QTest::addColumn<bool>("offline");
        // The expected start of the single message. Empty when no message may be sent.
        QTest::addColumn<QString>("message");

        // Four answers: a 404 page, a 400 for png, an HTML page with status 200, and a connection
        // closed after the first 40 bytes of a PNG.
        server.Reply("/iiif/gone/full/full/0/default.jpg", 404, "<html>gone</html>", "text/html");
        server.Reply("/iiif/png/full/full/0/default.png", 400, "format not supported", "text/plain");
        server.Reply("/iiif/html/full/full/0/default.jpg", 200, "<html>not a picture</html>", "text/html");
        server.CloseMidAnswer("/iiif/cut/full/full/0/default.jpg", Png(Picture(50, 50, Qt::red)).left(40), 5000);
        const QString gone = server.Url("/iiif/gone/full/full/0/default.jpg");
        const QString png = server.Url("/iiif/png/full/full/0/default.png");
        const QString html = server.Url("/iiif/html/full/full/0/default.jpg");
        const QString cut = server.Url("/iiif/cut/full/full/0/default.jpg");
        // A free loopback port, so nothing answers there.
        const QString nobody = QStringLiteral("http://127.0.0.1:%1/iiif/a/full/full/0/default.jpg").arg(testmain::FreeLoopbackPort());

        QTest::newRow("404") << gone << false << gone << false
                             << QStringLiteral("The image server answered HTTP 404 Not Found: ") + gone;
        QTest::newRow("400 to a format it does not make")
            << png << false << png << false << QStringLiteral("The image server answered HTTP 400 Bad Request: ") + png;
        // Through ShowPicture the ",900" size is rewritten to "full", so both the shown address
        // and the message name the rewritten address.
        QTest::newRow("picture 404") << server.Url("/iiif/gone/full/,900/0/default.jpg") << true << gone << false
                                     << QStringLiteral("The image server answered HTTP 404 Not Found: ") + gone;
        QTest::newRow("not a picture") << html << false << html << false
                                       << QStringLiteral("The answer to the image request is not a readable image: ") + html;
        // An empty address yields a message but does not count as offline.
        QTest::newRow("no address") << QString() << true << QString() << false
                                    << QStringLiteral("The image request cannot be sent");
        // The two cases without an answer set the reader offline, send no message and show "No
        // answer: " in the status.
        QTest::newRow("nothing listens") << nobody << false << nobody << true << QString();
        QTest::newRow("connection cut") << cut << false << cut << true << QString();
    }
    void failures()
    {
        QFETCH(QString, url);
        QFETCH(bool, showPicture);
        QFETCH(QString, shownUrl);
        QFETCH(bool, offline);
        QFETCH(QString, message);

        TPage p;
        const QImage previous = Picture(10, 10, Qt::yellow);
        // A yellow picture is shown first, so every row can check that a failure leaves the viewer
        // unchanged.
        p.page.ImageViewerIIIFclient->SetBitmap(previous);
        if (showPicture) {
            p.page.ShowPicture(url);
        } else {
            p.page.SetBaseUrl(url);
            // With no format chosen, the address keeps its own extension, so the png row asks for
            // default.png.
            p.page.ComboBox1->setCurrentIndex(-1); // the address's own format stays
            p.page.Button1->click();
        }
        QVERIFY(p.Settled());
        QCOMPARE(p.page.EditUrl->text(), shownUrl);
        QCOMPARE(p.page.ImageViewerIIIFclient->Bitmap(), previous);
        // The offline hook is called exactly once with true, or not at all.
        QCOMPARE(p.offline, offline ? QList<bool>({true}) : QList<bool>());
        if (message.isEmpty()) {
            QVERIFY(p.messages.isEmpty());
            QVERIFY2(p.page.StatusText().startsWith(QStringLiteral("No answer: ")), qPrintable(p.page.StatusText()));
        } else {
            // An answered failure sends exactly one message, and the status repeats it.
            QCOMPARE(p.messages.size(), 1);
            QVERIFY2(p.messages.first().startsWith(message), qPrintable(p.messages.first()));
            QCOMPARE(p.page.StatusText(), p.messages.first());
        }
    }

    // A newer request replaces the one under way; the older answer never lands.
    void newerRequestReplacesTheOneUnderWay()
    {
        const QByteArray slow = Png(Picture(30, 30, Qt::red));
        // The flags are atomic because they are set on the server's thread while the test reads
        // them. The handler holds them through shared pointers.
        auto started = std::make_shared<std::atomic<bool>>(false);
        auto answered = std::make_shared<std::atomic<bool>>(false);
        server.Handle("/iiif/slow/full/full/0/default.jpg", [slow, started, answered](const httplib::Request&, httplib::Response& res) {
            *started = true;
            // The 300 ms delay keeps the slow request under way while the second one is made.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            res.set_content(slow.toStdString(), "image/png");
            *answered = true;
        });
        server.Reply("/iiif/fast/full/full/0/default.jpg", 200, Png(Picture(12, 8, Qt::green)), "image/png");
        TPage p;
        p.page.ShowPicture(server.Url("/iiif/slow/full/full/0/default.jpg"));
        // Waits until the slow request has reached the server, so the second call replaces a
        // request that is truly under way.
        QTRY_VERIFY_WITH_TIMEOUT(started->load(), 10000);
        QVERIFY(p.page.Loading());
        p.page.ShowPicture(server.Url("/iiif/fast/full/full/0/default.jpg"));
        QVERIFY(p.Settled());
        // The fast answer is the one shown.
        QCOMPARE(p.page.ImageViewerIIIFclient->Bitmap().size(), QSize(12, 8));
        // Once the server has sent the slow answer, nothing of it is shown.
        QTRY_VERIFY_WITH_TIMEOUT(answered->load(), 10000);
        // After the slow answer has been sent, pending events are handled once, so any delivery of
        // it would have happened before the check.
        QCoreApplication::processEvents();
        QCOMPARE(p.page.ImageViewerIIIFclient->Bitmap().size(), QSize(12, 8));
        // A replaced request does not make the reader go offline.
        QVERIFY(p.offline.isEmpty());
    }
};

FOLIANNE_TEST(TestImageApiPage)
#include "tst_imageapipage.moc"
