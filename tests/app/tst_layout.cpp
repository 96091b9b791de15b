// The window's layout follows its size: a fitted picture is fitted again when
// its view changes size (the window resized, the side menu docked or
// collapsed, signing in), the gallery's cells follow its pane, and long
// labels are shortened in the middle with the whole text in the tooltip.
#include "TestWindow.h"
#include "app/CollectionListPage.h"
#include "app/DocumentPage.h"
#include "app/FullImagePage.h"
#include "app/GalleryPage.h"
#include "app/UiHelpers.h"
#include "support/TestMain.h"
#include "viewer/ImageViewerTarnix.h"
#include "viewer/LayoutGrid.h"

#include <QLabel>
#include <QListWidget>
#include <QTabWidget>
#include <QTest>
#include <cmath>

namespace {

// The scale at which the viewer's bitmap fits its view whole (never above 1).
float FitScale(const TImageViewerTarnix& viewer)
{
    const QSize view = viewer.ViewportSize();
    const QSize image = viewer.RotatedBitmapSize();
    return float(std::min({1.0, view.width() / double(image.width()), view.height() / double(image.height())}));
}

bool Near(float a, float b) { return std::fabs(a - b) < 0.002f; }

// As long as a picture's label is kept (50 characters).
const QString LongLabel = QStringLiteral("The beginning of a long label, and then at its end");

// A window narrow enough that a page's picture fits its view by its width
// and a long label does not fit its place.
void Narrow(TMainForm& form) { form.resize(800, 636); }

} // namespace

class TestLayout : public QObject {
    Q_OBJECT

private slots:
    void layoutFollowsTheView_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("zoomed");
        QTest::newRow("window widened") << "window" << false;
        QTest::newRow("side menu collapsed") << "side menu" << false;
        QTest::newRow("signed in") << "sign in" << false;
        QTest::newRow("window widened, zoomed") << "window" << true;
    }
    void layoutFollowsTheView()
    {
        QFETCH(QString, change);
        QFETCH(bool, zoomed);
        TTestWindow w(true, true);
        TMainForm& f = *w.form;
        Narrow(f);
        w.Open(w.Serve("/m.json", w.images.Manifest(30)));
        QVERIFY(f.IsDocumentOpen());
        Ctl<TDocumentPage>(f, "DocumentPage")->Tabs()->setCurrentWidget(Ctl<TDocumentPage>(f, "DocumentPage")->GalleryTab());
        TImageViewerTarnix* viewer = Ctl<TImageViewerTarnix>(f, "FullImageNew");
        TwwLayoutGrid* grid = Ctl<TGalleryPage>(f, "GalleryPage")->Grid();
        QTRY_VERIFY(viewer->isVisible() && grid->isVisible());
        QTRY_VERIFY(Near(viewer->BitmapScale(), FitScale(*viewer)));
        QVERIFY(viewer->BitmapScale() < 1); // the picture is larger than its view: the fit shows
        if (zoomed)
            viewer->ZoomAt(QPointF(10, 10), viewer->BitmapScale() * 1.5f);
        const float before = viewer->BitmapScale();
        const int viewWidth = viewer->width();
        const int gridWidth = grid->width();

        if (change == "window")
            f.resize(f.width() + 250, f.height() + 40);
        else if (change == "side menu")
            Ctl<QToolButton>(f, "SpeedButton10")->click();
        else if (change == "sign in")
            QVERIFY(w.SignIn());
        // The view's size changed, and the picture follows it.
        QTRY_VERIFY(viewer->width() != viewWidth || grid->width() != gridWidth);
        if (zoomed) {
            QCOMPARE(viewer->BitmapScale(), before);
        } else {
            QTRY_VERIFY2(Near(viewer->BitmapScale(), FitScale(*viewer)),
                         qPrintable(QStringLiteral("%1 for %2").arg(viewer->BitmapScale()).arg(FitScale(*viewer))));
            QVERIFY(!Near(viewer->BitmapScale(), before));
        }
        // The gallery's cells follow its pane (about 150 x 200 each).
        QTRY_COMPARE(grid->ColumnCount(), std::max(1, int(std::nearbyint(grid->width() / 150.0))));
        QTRY_COMPARE(grid->RowCount(), std::max(1, int(std::nearbyint(grid->height() / 200.0))));
    }

    void longLabelsShortenedInTheMiddle()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        Narrow(f);
        QByteArray manifest = w.images.Manifest(2);
        manifest.replace("\"label\":\"Page 1\"", "\"label\":\"" + LongLabel.toUtf8() + "\"");
        w.Open(w.Serve("/m.json", manifest));
        QVERIFY(f.IsDocumentOpen());
        Ctl<TDocumentPage>(f, "DocumentPage")->Tabs()->setCurrentWidget(Ctl<TDocumentPage>(f, "DocumentPage")->GalleryTab());
        auto* caption = dynamic_cast<TElidedLabel*>(Ctl<TFullImagePage>(f, "FullImagePage")->findChild<QLabel*>("LabelCurentImage"));
        QVERIFY(caption);
        QTRY_VERIFY(caption->isVisible());
        QCOMPARE(caption->text(), LongLabel);
        QCOMPARE(caption->toolTip(), LongLabel);
        const auto elidedInTheMiddle = [](const QString& shown, const QString& whole) {
            const qsizetype cut = shown.indexOf(QChar(0x2026));
            return cut > 0 && cut < shown.size() - 1 && whole.startsWith(shown.left(cut))
                && whole.endsWith(shown.mid(cut + 1));
        };
        QVERIFY2(elidedInTheMiddle(caption->ShownText(), LongLabel), qPrintable(caption->ShownText()));

        // The gallery cell's caption: the label's start and end, and the number.
        TwwLayoutGrid* grid = Ctl<TGalleryPage>(f, "GalleryPage")->Grid();
        QString cellCaption;
        QString cellShown;
        const auto draw = grid->OnCustomDrawControl;
        grid->OnCustomDrawControl = [&](TwwLayoutGrid& g, TLayoutGridDrawArgs& a) {
            draw(g, a);
            if (a.RecNo == 0 && a.Control.Name == "lblRecNo") {
                cellCaption = a.Clone.Text;
                cellShown = TwwLayoutGrid::ShownText(a.Clone, a.Rect.width());
            }
        };
        grid->RefreshGrid();
        grid->grab();
        grid->OnCustomDrawControl = draw;
        QCOMPARE(cellCaption, LongLabel + " 1");
        QVERIFY2(elidedInTheMiddle(cellShown, cellCaption), qPrintable(cellShown));
        QVERIFY(cellShown.endsWith(" 1"));
        QCOMPARE(Ctl<TGalleryPage>(f, "GalleryPage")->CellToolTip(0), LongLabel);

        // A collection's entries.
        TCollectionListPage* contents = Ctl<TDocumentPage>(f, "DocumentPage")->Contents();
        TCollectionListing listing;
        listing.label = "Books";
        TCollectionEntry entry;
        entry.id = "http://example.org/" + QString(200, 'x') + "/manifest.json";
        entry.label = LongLabel;
        entry.type = "Manifest";
        listing.entries.push_back(entry);
        contents->ShowListing(listing, false);
        QCOMPARE(contents->ListCollectionEntries->textElideMode(), Qt::ElideMiddle);
        const QString tip = contents->ListCollectionEntries->item(0)->toolTip();
        QVERIFY2(tip.contains(LongLabel) && tip.contains(entry.id), qPrintable(tip));
    }
};

FOLIANNE_TEST(TestLayout)
#include "tst_layout.moc"
