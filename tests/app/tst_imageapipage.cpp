// The Image API page: its controls, sending requests, failures.
#include "app/ImageApiPage.h"
#include "iiif/Errors.h"
#include "support/ScriptedPrompt.h"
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

namespace {

QImage Picture(int w, int h, Qt::GlobalColor color)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

QByteArray Png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QStringList LabelTexts(QWidget* page)
{
    QStringList texts;
    for (QLabel* label : page->findChildren<QLabel*>())
        texts << label->text();
    return texts;
}

QStringList Entries(QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

} // namespace

class TestImageApiPage : public QObject {
    Q_OBJECT
    TTestServer server;

    // A page whose failure hook records its calls.
    struct TPage {
        TImageApiPage page;
        QList<bool> offline;
        TPage()
        {
            page.OnNoInternetConnection = [this](bool on) { offline << on; };
        }
    };

private slots:
    void controlsAtStart()
    {
        TImageApiPage page;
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
        QCOMPARE(tabs->count(), 4);
        const QList<QPair<QString, QString>> pages{{"TabItem1", "Velikost"},
                                                  {"TabItem2", "Výřez"},
                                                  {"TabItem3", "Rotace/Převrácení"},
                                                  {"TabItem6", "Kvalita/Formát"}};
        for (int i = 0; i < pages.size(); ++i) {
            QCOMPARE(tabs->widget(i)->objectName(), pages[i].first);
            QCOMPARE(tabs->tabText(i), pages[i].second);
        }
        QCOMPARE(tabs->currentWidget(), page.TabItem2);

        QCOMPARE(LabelTexts(page.TabItem1), QStringList({"šířka:", "výška:", "procent:"}));
        QCOMPARE(LabelTexts(page.TabItem2), QStringList({"typ:", "x:", "y:", "šířka:", "výška:"}));
        QCOMPARE(LabelTexts(page.TabItem3), QStringList({"Stupně"}));
        QCOMPARE(page.CheckBoxFlip->text(), QString("Převrátit"));
        QCOMPARE(page.findChild<QGroupBox*>()->title(), QString("Zobrazení"));
        const QStringList radios{"výchozí", "barevné", "odstíny šedé", "černobílé"};
        for (int i = 0; i < radios.size(); ++i) {
            auto* b = page.findChild<QRadioButton*>(QStringLiteral("RadioButton%1").arg(i + 1));
            QVERIFY(b);
            QCOMPARE(b->text(), radios[i]);
            QCOMPARE(b->isChecked(), i == 0);
        }
        QCOMPARE(page.findChild<QPushButton*>("Button1")->text(), QString("Odeslat požadavek"));

        QCOMPARE(Entries(page.ComboBoxImageSize),
                 QStringList({"plná (full)", "maximální (max)", "preference šířky (w,)", "preference výšky (,h)",
                              "procentuelní (pct: n)", "šířka,výška (w, h)", "optim. šířka, výška (! w, h)"}));
        QCOMPARE(Entries(page.ComboBoxImageRegion),
                 QStringList({"bez výřezu (full)", "čtverec (square)", "v bodech (x,y,w,h)", "v proc. (x,y,w,h)"}));
        QCOMPARE(Entries(page.ComboBox1), QStringList({"jpg", "png", "gif"}));
        for (QComboBox* box : page.findChildren<QComboBox*>())
            QCOMPARE(box->currentIndex(), 0);
        QCOMPARE(page.SpinBoxWidh->maximum(), 10000);
        QCOMPARE(page.SpinBoxHeight->maximum(), 10000);
        QCOMPARE(page.SpinBoxRotationAngle->maximum(), 360);

        // The controls at start ask for the picture as it is.
        const ImageRequest start = page.Choices();
        QCOMPARE(SizePart(start) + RegionPart(start) + RotationPart(start) + QualityPart(start) + FormatPart(start),
                 QString("fullfull0defaultjpg"));
    }

    void sendComposesShowsAndBuildsOnTheLastRequest()
    {
        const QImage first = Picture(40, 30, Qt::red);
        const QImage second = Picture(24, 36, Qt::green);
        server.Reply("/iiif/p1/pct:10,10,50,50/!800,600/!90/gray.png", 200, Png(first), "image/png");
        server.Reply("/iiif/p1/pct:10,10,50,50/max/!90/gray.png", 200, Png(second), "image/png");

        TScriptedPrompt prompt;
        TPage p;
        TImageApiPage& page = p.page;
        page.SetBaseUrl(server.Url("/iiif/p1/full/full/0/default.jpg"));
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

        page.Button1->click();
        QCOMPARE(page.EditUrl->text(), server.Url("/iiif/p1/pct:10,10,50,50/!800,600/!90/gray.png"));
        QCOMPARE(page.ImageViewerIIIFclient->Bitmap().size(), first.size());
        QCOMPARE(page.ImageViewerIIIFclient->Bitmap().pixelColor(5, 5), QColor(Qt::red));

        // With no region entry, the region of the last request stays.
        page.ComboBoxImageRegion->setCurrentIndex(-1);
        page.ComboBoxImageSize->setCurrentIndex(1);
        page.Button1->click();
        QCOMPARE(page.EditUrl->text(), server.Url("/iiif/p1/pct:10,10,50,50/max/!90/gray.png"));
        QCOMPARE(page.ImageViewerIIIFclient->Bitmap().size(), second.size());

        QVERIFY(p.offline.isEmpty());
        QVERIFY(prompt.Log().isEmpty());
    }

    void showPictureAsksForFullSize()
    {
        server.Reply("/iiif/p2/0,0,100,100/full/90/color.png", 200, Png(Picture(16, 12, Qt::blue)), "image/png");
        TPage p;
        p.page.ShowPicture(server.Url("/iiif/p2/0,0,100,100/,1080/90/color.png"));
        QCOMPARE(p.page.EditUrl->text(), server.Url("/iiif/p2/0,0,100,100/full/90/color.png"));
        QCOMPARE(p.page.ImageViewerIIIFclient->Bitmap().size(), QSize(16, 12));
        QVERIFY(p.offline.isEmpty());
    }

    void failedDownloadReportsOfflineAndKeepsThePicture_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("showPicture");
        QTest::addColumn<QString>("shownUrl");

        server.Reply("/iiif/gone/full/full/0/default.jpg", 404, "<html>gone</html>", "text/html");
        QTest::newRow("404") << server.Url("/iiif/gone/full/full/0/default.jpg") << false
                             << server.Url("/iiif/gone/full/full/0/default.jpg");
        QTest::newRow("nothing listens") << QStringLiteral("http://127.0.0.1:9/iiif/a/full/full/0/default.jpg") << false
                                         << QStringLiteral("http://127.0.0.1:9/iiif/a/full/full/0/default.jpg");
        QTest::newRow("picture without image URL") << QString() << true << QString();
        QTest::newRow("picture 404") << server.Url("/iiif/gone/full/,900/0/default.jpg") << true
                                     << server.Url("/iiif/gone/full/full/0/default.jpg");
    }
    void failedDownloadReportsOfflineAndKeepsThePicture()
    {
        QFETCH(QString, url);
        QFETCH(bool, showPicture);
        QFETCH(QString, shownUrl);

        TScriptedPrompt prompt;
        TPage p;
        const QImage previous = Picture(10, 10, Qt::yellow);
        p.page.ImageViewerIIIFclient->SetBitmap(previous);
        if (showPicture) {
            p.page.ShowPicture(url);
        } else {
            p.page.SetBaseUrl(url);
            p.page.Button1->click();
        }
        QCOMPARE(p.offline, QList<bool>({true}));
        QCOMPARE(p.page.EditUrl->text(), shownUrl);
        QCOMPARE(p.page.ImageViewerIIIFclient->Bitmap(), previous);
        QVERIFY(prompt.Log().isEmpty());
    }

    void answerThatIsNoImageRaises()
    {
        const QString path = QStringLiteral("/iiif/html/full/full/0/default.jpg");
        server.Reply(path, 200, "<html>not a picture</html>", "text/html");
        TScriptedPrompt prompt;
        TPage p;
        const QImage previous = Picture(10, 10, Qt::yellow);
        p.page.ImageViewerIIIFclient->SetBitmap(previous);
        p.page.SetBaseUrl(server.Url(path));

        QVERIFY_THROWS_EXCEPTION(EFolianneError, p.page.Button1Click());
        QCOMPARE(p.page.ImageViewerIIIFclient->Bitmap(), previous);
        QVERIFY(p.offline.isEmpty());

        // The button reports the error in a message box instead of letting it escape.
        p.page.Button1->click();
        QCOMPARE(prompt.Messages().size(), 1);
        QVERIFY(prompt.Messages().first().contains(server.Url(path)));
        QCOMPARE(server.Hits(path), 2);
    }
};

FOLIANNE_TEST(TestImageApiPage)
#include "tst_imageapipage.moc"
