// The gallery: a paged grid of thumbnail cells, its paging toolbar, the jump
// box, and the thumbnail loader that fills it.
#include "app/Icons.h"
#include "app/ImageApiPage.h"
#include "app/MainForm.h"
#include "app/UiHelpers.h"
#include "document/Document.h"
#include "document/ThumbnailLoader.h"
#include "viewer/ImageViewerTarnix.h"
#include "viewer/LayoutGrid.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace {

int RoundHalfEven(double v) { return int(std::nearbyint(v)); }

QToolButton* GalleryButton(QWidget* parent, const char* name, const QIcon& icon, const char* hint)
{
    QToolButton* b = MakeToolButton(parent, name, icon, QString::fromLatin1(hint), 26);
    b->setFixedSize(46, 46);
    return b;
}

std::vector<TLayoutGridControl> CellTemplate()
{
    std::vector<TLayoutGridControl> t;
    TLayoutGridControl picture;
    picture.Name = QStringLiteral("IcHomePicture");
    picture.Kind = TLayoutGridControlKind::Picture;
    picture.Align = TLayoutGridAlign::Contents;
    picture.Margins = QMarginsF(5, 5, 5, 25);
    picture.ZoomToFill = false;
    t.push_back(picture);

    TLayoutGridControl strip;
    strip.Name = QStringLiteral("GridLayoutMiddle");
    strip.Kind = TLayoutGridControlKind::Layout;
    strip.Align = TLayoutGridAlign::Bottom;
    strip.Bounds = QRectF(0, 0, 0, 29);
    t.push_back(strip);

    TLayoutGridControl highlight;
    highlight.Name = QStringLiteral("Rectangle1");
    highlight.Kind = TLayoutGridControlKind::Rectangle;
    highlight.Parent = strip.Name;
    highlight.Align = TLayoutGridAlign::Contents;
    highlight.Fill = QBrush(Qt::white);
    highlight.Visible = false;
    t.push_back(highlight);

    TLayoutGridControl caption;
    caption.Name = QStringLiteral("lblRecNo");
    caption.Kind = TLayoutGridControlKind::Label;
    caption.Parent = strip.Name;
    caption.Align = TLayoutGridAlign::Client;
    caption.Margins = QMarginsF(2, 2, 5, 2);
    caption.Font.setPixelSize(13);
    caption.TextAlign = Qt::AlignCenter;
    t.push_back(caption);

    TLayoutGridControl loading;
    loading.Name = QStringLiteral("lblLoading");
    loading.Kind = TLayoutGridControlKind::Label;
    loading.Align = TLayoutGridAlign::Center;
    loading.Bounds = QRectF(0, 0, 110, 20);
    loading.Text = QStringLiteral("Loading ...");
    loading.FontColor = QColor(0xff, 0xff, 0xff);
    t.push_back(loading);
    return t;
}

} // namespace

// The caption of a gallery cell: the label (long ones shortened) and the 1-based number.
static QString CellCaption(const QString& label, int number)
{
    const QString shown = label.size() > 20 ? label.left(17) + QStringLiteral("...") : label;
    return shown + QLatin1Char(' ') + QString::number(number);
}

void TMainForm::BuildGallery(QWidget* pane)
{
    auto* box = new QVBoxLayout(pane);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(2);
    lgImages = new TwwLayoutGrid(pane);
    lgImages->setObjectName(QStringLiteral("lgImages"));
    lgImages->SetCellTemplate(CellTemplate());
    FPicturesSource = std::make_unique<TPicturesDataSource>(Document->Pictures(), [this] { return Document->CanvasCount(); });
    lgImages->SetDataSource(FPicturesSource.get());
    lgImages->SetRowCount(1);
    lgImages->SetCellColor(QColor(0xf4, 0xf5, 0xf7));
    lgImages->SetShowSelection(false);
    box->addWidget(lgImages, 1);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(2, 0, 2, 2);
    SpeedButton_firstGall = GalleryButton(pane, "SpeedButton_firstGall", icons::First(), "Browse gallery to start");
    SpeedButton_prevGall = GalleryButton(pane, "SpeedButton_prevGall", icons::Previous(), "Browse previous gallery page");
    SpeedButton_nextGall = GalleryButton(pane, "SpeedButton_nextGall", icons::Next(), "Browse next gallery page");
    SpeedButton_lastGall = GalleryButton(pane, "SpeedButton_lastGall", icons::Last(), "Browse gallery to end");
    for (QToolButton* b : {SpeedButton_firstGall, SpeedButton_prevGall, SpeedButton_nextGall, SpeedButton_lastGall})
        bar->addWidget(b);
    bar->addStretch(1);
    SpinBox_GoToImg = new QSpinBox(pane);
    SpinBox_GoToImg->setObjectName(QStringLiteral("SpinBox_GoToImg"));
    SpinBox_GoToImg->setToolTip(QStringLiteral("Image order number"));
    SpinBox_GoToImg->setRange(1, 1);
    SpinBox_GoToImg->setValue(1);
    SpinBox_GoToImg->setMinimumWidth(80);
    SpinBox_GoToImg->installEventFilter(this);
    bar->addWidget(SpinBox_GoToImg);
    box->addLayout(bar);

    ImageNoBitmap = icons::Placeholder(100, 130).toImage();

    lgImages->OnCustomDrawControl = [this](TwwLayoutGrid& grid, TLayoutGridDrawArgs& a) {
        if (!isDocumentOpen || a.RecNo < 0 || a.RecNo >= Document->CanvasCount())
            return;
        const QString& name = a.Control.Name;
        const int current = Document->CurrentPictureIndex();
        if (!Document->HasPicture(a.RecNo)) {
            // A canvas still being read: a placeholder with its number.
            if (name == QLatin1String("lblLoading")) {
                a.Clone.Text = QStringLiteral("Loading ...");
            } else if (name == QLatin1String("lblRecNo")) {
                a.Clone.Text = QString::number(a.RecNo + 1);
            } else if (name == QLatin1String("IcHomePicture")) {
                a.DefaultDrawing = false;
                a.Canvas.fillRect(a.CellRect, QColor(0xFFB0B0B0));
            } else if (name == QLatin1String("Rectangle1")) {
                a.Clone.Visible = false;
            }
            return;
        }
        const TPictureRow& d = Document->Picture(a.RecNo);
        if (name == QLatin1String("lblLoading")) {
            a.Clone.Text = d.Dirty ? QStringLiteral("Loading ...") : QString();
        } else if (name == QLatin1String("lblRecNo")) {
            const int number = grid.FieldValue(a.RecNo, QStringLiteral("ID")).toInt() + 1;
            a.Clone.Text = CellCaption(d.pLabel, number);
            a.Clone.FontColor = a.RecNo == current ? QColor(0xFF, 0x00, 0x00) : QColor(0x00, 0x00, 0x00);
        } else if (name == QLatin1String("IcHomePicture")) {
            if (d.Dirty) {
                a.DefaultDrawing = false;
                QLinearGradient gradient(a.CellRect.topLeft(), a.CellRect.bottomLeft());
                gradient.setColorAt(0, QColor(0xFF808080));
                gradient.setColorAt(1, QColor(0xFFB0B0B0));
                a.Canvas.fillRect(a.CellRect, gradient);
            } else {
                a.Clone.Bitmap = d.Bitmap;
            }
        }
        if (name == QLatin1String("Rectangle1"))
            a.Clone.Visible = a.RecNo == current;
    };
    lgImages->OnClick = [this](TwwLayoutGrid&, int) { lgImagesClick(); };
    lgImages->OnDblClick = [this](TwwLayoutGrid&, int) { lgImagesDblClick(); };
    lgImages->OnKeyDown = [this](TwwLayoutGrid&, QKeyEvent& e) {
        if (e.key() == Qt::Key_Return || e.key() == Qt::Key_Enter) {
            const int i = lgImages->ItemIndex();
            if (Document->HasPicture(i)) {
                ShowFullImage(Document->Picture(i).ResId, true, ScreenSize());
                FitFullImage();
                lgImages->BeginUpdate();
                lgImages->RefreshGrid();
                lgImages->EndUpdate();
            }
        }
        LoadVisibleThumbnails();
    };
    lgImages->OnResize = [this](TwwLayoutGrid& grid) {
        // The page follows the grid's own size too: a grid laid out while its
        // tab was hidden gets its real size only when the tab is shown.
        ReCounGallerySize();
        SpinBox_GoToImg->setVisible(grid.width() > 330);
        LoadVisibleThumbnails();
    };
    lgImages->OnTopRecChanged = [this](TwwLayoutGrid& grid) {
        if (isDocumentOpen)
            grid.update();
    };

    connect(SpeedButton_firstGall, &QToolButton::clicked, this, &TMainForm::GalleryFirstClick);
    connect(SpeedButton_prevGall, &QToolButton::clicked, this, &TMainForm::GalleryPrevClick);
    connect(SpeedButton_nextGall, &QToolButton::clicked, this, &TMainForm::GalleryNextClick);
    connect(SpeedButton_lastGall, &QToolButton::clicked, this, &TMainForm::GalleryLastClick);

}

void TMainForm::ReCounGallerySize()
{
    if (!lgImages)
        return;
    lgImages->SetRowCount(RoundHalfEven(lgImages->height() / 200.0));
    lgImages->SetColumnCount(RoundHalfEven(lgImages->width() / 150.0));
}

void TMainForm::LoadVisibleThumbnails()
{
    if (!lgImages)
        return;
    // The page's rows and the next row's first cell, as far as they are written.
    const int top = lgImages->TopRecNo();
    const int count = lgImages->RowCount() * (lgImages->ColumnCount() + 1) + 1;
    Document->LoadThumbnails(top, std::min(count, lgImages->RecordCount() - top));
    PictureLoadingInProgress = Document->Thumbnails().RunningPasses() > 0;
}

void TMainForm::OnThumbnailReady(int row)
{
    lgImages->InvalidateIndex(row);
    const int top = lgImages->TopRecNo();
    if (row >= top && row < top + lgImages->RowCount() * (lgImages->ColumnCount() + 1))
        lgImages->update();
}

void TMainForm::StartThumbnailLoader()
{
    // The table's cursor goes back to its first row; the table here has no cursor.
    LoadVisibleThumbnails();
}

void TMainForm::StopThumbnailLoader()
{
    Document->StopThumbnails();
    PictureLoadingInProgress = false;
}

int TMainForm::ThumbnailPassCount() const { return Document->Thumbnails().RunningPasses(); }

void TMainForm::lgImagesClick()
{
    const int i = lgImages->ItemIndex();
    if (!Document->HasPicture(i))
        return;
    ShowFullImage(Document->Picture(i).ResId, true, ScreenSize());
    FullImageNew->viewport()->update();
    FitFullImage();
}

void TMainForm::lgImagesDblClick()
{
    if (!ImageApiPage)
        return;
    const int i = lgImages->ItemIndex();
    if (!Document->HasPicture(i))
        return;
    TabControlDocDetail->setTabVisible(TabControlDocDetail->indexOf(TabItemIIIFClient), true);
    try {
        const TPictureRow& row = Document->Picture(i);
        ImageApiPage->ShowPicture(row.IsThumb ? QString() : row.Location);
    } catch (const std::exception& e) {
        Prompt().ShowMessage(ExceptionMessage(e));
    }
    TabControlDocDetail->setCurrentWidget(TabItemIIIFClient);
}

void TMainForm::GalleryFirstClick()
{
    // To the first page, whatever the selection.
    lgImages->Animate(-lgImages->TopRecNo(), 1);
    LoadVisibleThumbnails();
}

void TMainForm::GalleryPrevClick()
{
    lgImages->AnimatePage(false);
    LoadVisibleThumbnails();
}

void TMainForm::GalleryNextClick()
{
    lgImages->AnimatePage(true);
    LoadVisibleThumbnails();
}

void TMainForm::GalleryLastClick()
{
    // To the last page, whatever the page size.
    lgImages->Animate(lgImages->MaxTopRecNo() - lgImages->TopRecNo(), 1);
    LoadVisibleThumbnails();
}

void TMainForm::GotoImage()
{
    bool ok = false;
    const int typed = SpinBox_GoToImg->text().trimmed().toInt(&ok);
    if (ok && typed != SpinBox_GoToImg->value())
        SpinBox_GoToImg->setValue(typed);
    const int index = SpinBox_GoToImg->value() - 1;
    lgImages->SetItemIndex(index);
    lgImages->SetTopRecNo(index - 1);
    lgImagesClick();
    LoadVisibleThumbnails();
}
