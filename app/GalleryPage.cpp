/*
 * The gallery page shows the document's pictures as a grid of thumbnail cells above a bar of
 * paging buttons and a go-to spin box. The grid builds each cell from CellTemplate, and the custom
 * draw callback fills it from the document's picture rows. A canvas not yet read gets a grey
 * placeholder, a dirty row gets a gradient (with the broken mark once it failed), and any other
 * row gets its bitmap; the current picture's number turns red and its strip is highlighted. Each
 * paging action, key, resize and go-to ends in LoadVisibleThumbnails, which asks the document for
 * the thumbnails in view. The document's thumbnail and current-picture signals redraw single
 * cells, and clicks and double clicks are passed on as pictureChosen and imageApiRequested.
 */
#include "app/GalleryPage.h"

#include "app/Icons.h"
#include "app/PicturesDataSource.h"
#include "app/UiHelpers.h"
#include "document/Document.h"
#include "document/PictureDecode.h"
#include "document/ThumbnailLoader.h"
#include "iiif/PictureTable.h"
#include "iiif/Transfer.h"
#include "viewer/LayoutGrid.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QSpinBox>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

int RoundHalfEven(double v) { return int(std::nearbyint(v)); }

QToolButton* GalleryButton(QWidget* parent, const char* name, const QIcon& icon, const char* hint)
{
    // Each gallery button is then fixed at a 46 by 46 pixel square.
    QToolButton* b = MakeToolButton(parent, name, icon, QString::fromLatin1(hint), 26);
    b->setFixedSize(46, 46);
    return b;
}

// The draw callback tells the template's controls apart by these names alone, so a renamed control
// silently loses its custom drawing.
std::vector<TLayoutGridControl> CellTemplate()
{
    std::vector<TLayoutGridControl> t;
    TLayoutGridControl picture;
    picture.Name = QStringLiteral("IcHomePicture");
    picture.Kind = TLayoutGridControlKind::Picture;
    picture.Align = TLayoutGridAlign::Contents;
    // The 25 pixel bottom margin keeps the picture clear of most of the 29 pixel strip aligned to
    // the cell's bottom.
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
    // Hidden in the template; the draw callback shows it only in the current picture's cell.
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
    caption.Elide = Qt::ElideMiddle; // the number at the end stays in sight
    t.push_back(caption);

    TLayoutGridControl loading;
    loading.Name = QStringLiteral("lblLoading");
    loading.Kind = TLayoutGridControlKind::Label;
    loading.Align = TLayoutGridAlign::Center;
    loading.Bounds = QRectF(0, 0, 110, 20);
    // Only a template default: the draw callback replaces it with CellNote for every cell it
    // draws.
    loading.Text = QStringLiteral("Loading ...");
    loading.FontColor = QColor(0xff, 0xff, 0xff);
    t.push_back(loading);
    return t;
}

} // namespace

// The mark of a cell without its picture: above the middle, clear of the note.
static void DrawBrokenMark(QPainter& canvas, const QRectF& cell)
{
    const QPixmap mark = icons::BrokenPicture(48);
    const QPointF centre = cell.center();
    // The mark's bottom edge sits 12 pixels above the cell's centre, so the centred note stays
    // readable. For a 48 by 48 pixmap in a cell at the origin sized 150 by 200, it is drawn at
    // (51, 40).
    canvas.drawPixmap(QPointF(centre.x() - mark.width() / 2.0, centre.y() - mark.height() - 12), mark);
}

// The caption of a gallery cell: the label and the 1-based number (the cell
// shortens it in the middle to its width; the tooltip holds the whole label).
static QString CellCaption(const QString& label, int number)
{
    // For example, label "Folio 3r" and number 12 give "Folio 3r 12".
    return label + QLatin1Char(' ') + QString::number(number);
}

TGalleryPage::TGalleryPage(TDocument* document, QWidget* parent)
    : QWidget(parent)
    , Document(document)
{
    setObjectName(QStringLiteral("GalleryPage"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(2);
    lgImages = new TwwLayoutGrid(this);
    lgImages->setObjectName(QStringLiteral("lgImages"));
    lgImages->SetCellTemplate(CellTemplate());
    // The row count is asked through a lambda, so the data source follows the canvas count as the
    // document grows.
    FPicturesSource = std::make_unique<TPicturesDataSource>(Document->Pictures(), [this] { return Document->CanvasCount(); });
    lgImages->SetDataSource(FPicturesSource.get());
    // A single row until BuildFor or a resize sets the real geometry.
    lgImages->SetRowCount(1);
    lgImages->SetCellColor(QColor(0xf4, 0xf5, 0xf7));
    lgImages->SetShowSelection(false);
    box->addWidget(lgImages, 1);
    LabelNoPictures = new QLabel(this);
    LabelNoPictures->setObjectName(QStringLiteral("LabelNoPictures"));
    LabelNoPictures->setTextFormat(Qt::PlainText);
    LabelNoPictures->setWordWrap(true);
    LabelNoPictures->setAlignment(Qt::AlignCenter);
    LabelNoPictures->hide();
    box->addWidget(LabelNoPictures, 1);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(2, 0, 2, 2);
    SpeedButton_firstGall = GalleryButton(this, "SpeedButton_firstGall", icons::First(), "Browse gallery to start");
    SpeedButton_prevGall = GalleryButton(this, "SpeedButton_prevGall", icons::Previous(), "Browse previous gallery page");
    SpeedButton_nextGall = GalleryButton(this, "SpeedButton_nextGall", icons::Next(), "Browse next gallery page");
    SpeedButton_lastGall = GalleryButton(this, "SpeedButton_lastGall", icons::Last(), "Browse gallery to end");
    for (QToolButton* b : {SpeedButton_firstGall, SpeedButton_prevGall, SpeedButton_nextGall, SpeedButton_lastGall})
        bar->addWidget(b);
    bar->addStretch(1);
    SpinBox_GoToImg = new QSpinBox(this);
    SpinBox_GoToImg->setObjectName(QStringLiteral("SpinBox_GoToImg"));
    SpinBox_GoToImg->setToolTip(QStringLiteral("Image order number"));
    SpinBox_GoToImg->setRange(1, 1);
    SpinBox_GoToImg->setValue(1);
    SpinBox_GoToImg->setMinimumWidth(80);
    // The filter catches Return and Enter in the spin box to run GotoImage.
    SpinBox_GoToImg->installEventFilter(this);
    bar->addWidget(SpinBox_GoToImg);
    box->addLayout(bar);

    ImageNoBitmap = icons::Placeholder(100, 130).toImage();

    lgImages->OnCustomDrawControl = [this](TwwLayoutGrid& grid, TLayoutGridDrawArgs& a) {
        // A closed document or a record past the canvas count leaves the template's drawing
        // unchanged.
        if (!DocumentOpen() || a.RecNo < 0 || a.RecNo >= Document->CanvasCount())
            return;
        const QString& name = a.Control.Name;
        const int current = Document->CurrentPictureIndex();
        // Rows the document has not read yet; the early return keeps them from reaching
        // Picture(a.RecNo) below.
        if (!Document->HasPicture(a.RecNo)) {
            // A canvas still being read: a placeholder with its number; one
            // the stopped fill never read is marked as a failed thumbnail is.
            if (name == QLatin1String("lblLoading")) {
                a.Clone.Text = CellNote(a.RecNo);
            } else if (name == QLatin1String("lblRecNo")) {
                a.Clone.Text = QString::number(a.RecNo + 1);
            } else if (name == QLatin1String("IcHomePicture")) {
                a.DefaultDrawing = false;
                // The grey fill replaces the default drawing, so no bitmap is drawn for such a
                // cell.
                a.Canvas.fillRect(a.CellRect, QColor(0xFFB0B0B0));
                if (Document->Stopped())
                    DrawBrokenMark(a.Canvas, a.CellRect);
            } else if (name == QLatin1String("Rectangle1")) {
                a.Clone.Visible = false;
            }
            return;
        }
        const TPictureRow& d = Document->Picture(a.RecNo);
        // A page without a picture is marked as a failed thumbnail is.
        const bool failed = d.Dirty && (!d.ThumbError.isEmpty() || !d.Missing.isEmpty());
        if (name == QLatin1String("lblLoading")) {
            a.Clone.Text = CellNote(a.RecNo);
        } else if (name == QLatin1String("lblRecNo")) {
            // The shown number comes from the row's ID field plus one, not from the record index.
            const int number = grid.FieldValue(a.RecNo, QStringLiteral("ID")).toInt() + 1;
            // The cell is laid out for the label's short form; its tooltip has it whole.
            a.Clone.Text = CellCaption(TPictures::CutLabel(d.pLabel), number);
            a.Clone.FontColor = a.RecNo == current ? QColor(0xFF, 0x00, 0x00) : QColor(0x00, 0x00, 0x00);
        } else if (name == QLatin1String("IcHomePicture")) {
            if (d.Dirty) {
                a.DefaultDrawing = false;
                // Dirty rows get a gradient from darker grey at the top to lighter grey at the
                // bottom instead of a bitmap.
                QLinearGradient gradient(a.CellRect.topLeft(), a.CellRect.bottomLeft());
                gradient.setColorAt(0, QColor(0xFF808080));
                gradient.setColorAt(1, QColor(0xFFB0B0B0));
                a.Canvas.fillRect(a.CellRect, gradient);
                if (failed)
                    DrawBrokenMark(a.Canvas, a.CellRect);
            } else {
                a.Clone.Bitmap = d.Bitmap;
            }
        }
        // Outside the chain above, so read rows highlight their strip only for the current
        // picture.
        if (name == QLatin1String("Rectangle1"))
            a.Clone.Visible = a.RecNo == current;
    };
    lgImages->OnClick = [this](TwwLayoutGrid&, int) { lgImagesClick(); };
    lgImages->OnDblClick = [this](TwwLayoutGrid&, int) { lgImagesDblClick(); };
    lgImages->OnKeyDown = [this](TwwLayoutGrid&, QKeyEvent& e) {
        // Enter chooses the selected picture and redraws the grid within one update.
        if (e.key() == Qt::Key_Return || e.key() == Qt::Key_Enter) {
            const int i = lgImages->ItemIndex();
            if (Document->HasPicture(i)) {
                emit pictureChosen(i);
                lgImages->BeginUpdate();
                lgImages->RefreshGrid();
                lgImages->EndUpdate();
            }
        }
        // Every key reloads the thumbnails in view, since arrow keys may have scrolled the grid.
        LoadVisibleThumbnails();
    };
    lgImages->OnResize = [this](TwwLayoutGrid& grid) {
        // The page follows the grid's own size too: a grid laid out while its
        // tab was hidden gets its real size only when the tab is shown.
        ReCounGallerySize();
        // The go-to spin box is shown only while the grid is wider than 330 pixels.
        SpinBox_GoToImg->setVisible(grid.width() > 330);
        LoadVisibleThumbnails();
    };
    lgImages->OnTopRecChanged = [this](TwwLayoutGrid& grid) {
        if (DocumentOpen())
            grid.update();
    };

    connect(SpeedButton_firstGall, &QToolButton::clicked, this, &TGalleryPage::GalleryFirstClick);
    connect(SpeedButton_prevGall, &QToolButton::clicked, this, &TGalleryPage::GalleryPrevClick);
    connect(SpeedButton_nextGall, &QToolButton::clicked, this, &TGalleryPage::GalleryNextClick);
    connect(SpeedButton_lastGall, &QToolButton::clicked, this, &TGalleryPage::GalleryLastClick);

    connect(Document, &TDocument::thumbnailReady, this, &TGalleryPage::OnThumbnailReady);
    // A failure goes to the same slot, so the cell is redrawn with its broken mark.
    connect(Document, &TDocument::thumbnailFailed, this, &TGalleryPage::OnThumbnailReady);
    connect(Document, &TDocument::currentPictureChanged, this, &TGalleryPage::OnCurrentPictureChanged);
    // A thumbnail that could not be loaded tells why under the pointer.
    lgImages->installEventFilter(this);
}

TGalleryPage::~TGalleryPage() = default;

// Empty for an unread row, which makes the event filter hide the tooltip. A missing page's reason
// comes before any thumbnail error.
QString TGalleryPage::CellToolTip(int row) const
{
    if (!DocumentOpen() || !Document->HasPicture(row))
        return {};
    const TPictureRow& d = Document->Picture(row);
    if (!d.Missing.isEmpty())
        return QStringLiteral("%1\n%2").arg(d.pLabel, d.Missing).trimmed();
    if (!d.Dirty || d.ThumbError.isEmpty())
        return d.pLabel;
    // Bytes that arrived but are no picture (or too large) could not be read.
    const QString what = picturedecode::IsDecodeProblem(d.ThumbError) ? QStringLiteral("read") : QStringLiteral("loaded");
    return QStringLiteral("%1\nThe thumbnail could not be %2: %3").arg(d.pLabel, what, d.ThumbError).trimmed();
}

QString TGalleryPage::CellNote(int row) const
{
    if (!Document->HasPicture(row))
        return Document->Stopped() ? QStringLiteral("Not loaded (stopped)") : QStringLiteral("Loading ...");
    const TPictureRow& d = Document->Picture(row);
    if (!d.Missing.isEmpty())
        return d.Missing;
    if (!d.Dirty)
        return QString();
    // A dirty row without an error is still loading.
    return d.ThumbError.isEmpty() ? QStringLiteral("Loading ...") : QStringLiteral("Not loaded");
}

bool TGalleryPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lgImages && event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = CellToolTip(lgImages->RecordAt(help->pos()));
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, lgImages);
        // Every tooltip event on the grid is consumed, so the grid's own tooltip never shows.
        return true;
    }
    if (watched == SpinBox_GoToImg && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            GotoImage();
            // Only Return and Enter are consumed; other keys reach the spin box.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TGalleryPage::Reset()
{
    LabelNoPictures->hide();
    lgImages->ClearAll();
    lgImages->RefreshGrid();
    // The go-to range falls back to 1..1 until ResetGoTo is called.
    SpinBox_GoToImg->setRange(1, 1);
}

void TGalleryPage::BuildFor(int canvasCount)
{
    // The grid stays disabled and hidden while it is laid out.
    lgImages->setEnabled(false);
    lgImages->hide();
    lgImages->BeginUpdate();
    // The catch pairs EndUpdate with BeginUpdate even when layout throws, then rethrows; the grid
    // then stays hidden and disabled.
    try {
        // A book read from right to left is laid out so.
        lgImages->SetRightToLeft(Document->RightToLeft());
        const TGalleryGeometry g = FirstGalleryGeometry(canvasCount);
        if (g.clearLayout)
            lgImages->ClearAll();
        lgImages->SetRowCount(g.rows);
        lgImages->SetColumnCount(g.columns);
        lgImages->RefreshGrid();
    } catch (...) {
        lgImages->EndUpdate();
        throw;
    }
    lgImages->EndUpdate();
    lgImages->setEnabled(true);
    lgImages->show();
    lgImages->update();
    // This may hide the grid again if the document holds only sound or video.
    ShowSoundAndVideo();
    // Thumbnails are asked for only after the final rows and columns are set.
    StartThumbnailLoader();
}

void TGalleryPage::ResetGoTo()
{
    // At least 1, so an empty grid still has a valid range.
    SpinBox_GoToImg->setRange(1, qMax(1, lgImages->RecordCount()));
    SpinBox_GoToImg->setValue(1);
}

void TGalleryPage::RowsReady(int first, int count)
{
    const int top = lgImages->TopRecNo();
    // The cells in view plus one: with 2 rows and 4 columns, 2*(4+1)+1 = 11 records from the top.
    const int span = lgImages->RowCount() * (lgImages->ColumnCount() + 1) + 1;
    const int from = std::max(first, top);
    // Intersects the new rows with those in view. With first 8, count 10, top 0 and span 11,
    // records 8 to 10 are added.
    const int to = std::min(first + count, top + span);
    if (from < to) {
        for (int i = from; i < to; ++i)
            lgImages->InvalidateIndex(i);
        lgImages->update();
        // The cell size is set before adding, so the new thumbnails are asked at the grid's
        // current size.
        Document->SetThumbnailSize(ThumbnailSize());
        Document->AddThumbnails(from, to - from);
        FLoading = true;
    }
}

void TGalleryPage::ShowGrid(bool show)
{
    if (show) {
        // Showing the grid clears its layout, so cells kept from before are built again.
        lgImages->ClearAll();
        lgImages->show();
        ShowSoundAndVideo();
    } else {
        lgImages->hide();
        LabelNoPictures->hide();
    }
}

// Empty unless the label would show whenever the page shows.
QString TGalleryPage::NoPicturesNote() const { return LabelNoPictures->isVisibleTo(this) ? LabelNoPictures->text() : QString(); }

void TGalleryPage::ShowSoundAndVideo()
{
    // A document of sound or video only says so in place of its cells.
    const QString note = DocumentOpen() ? Document->SoundAndVideo() : QString();
    LabelNoPictures->setText(note);
    LabelNoPictures->setVisible(!note.isEmpty());
    if (!note.isEmpty())
        lgImages->hide();
}

void TGalleryPage::FillStopped()
{
    // Cells kept from before still show their rows as on the way.
    lgImages->RefreshGrid();
}

void TGalleryPage::OnCurrentPictureChanged(int previous, int current)
{
    // The cells of the previous and the new current picture are drawn again.
    lgImages->InvalidateIndex(previous);
    lgImages->InvalidateIndex(current);
    // The selection follows the picture shown, and the page turns to it.
    if (Document->HasPicture(current) && lgImages->ItemIndex() != current) {
        const int top = lgImages->TopRecNo();
        lgImages->SetItemIndex(current);
        if (lgImages->TopRecNo() != top)
            LoadVisibleThumbnails();
    }
    lgImages->update();
}

void TGalleryPage::ReCounGallerySize()
{
    // Rows come to about 200 pixels and columns to about 150: a 500 by 750 grid gets round(2.5) =
    // 2 rows and 5 columns. A grid under 100 pixels high gets 0 rows.
    lgImages->SetRowCount(RoundHalfEven(lgImages->height() / 200.0));
    lgImages->SetColumnCount(RoundHalfEven(lgImages->width() / 150.0));
}

void TGalleryPage::LoadVisibleThumbnails()
{
    // The page's rows and the next row's first cell, as far as they are written.
    const int top = lgImages->TopRecNo();
    const int count = lgImages->RowCount() * (lgImages->ColumnCount() + 1) + 1;
    Document->SetThumbnailSize(ThumbnailSize());
    // Clipped to the records left, so the last page asks for no rows past the end.
    Document->LoadThumbnails(top, std::min(count, lgImages->RecordCount() - top));
    // FLoading stays true only while the loader still has passes running.
    FLoading = Document->Thumbnails().RunningPasses() > 0;
}

QSize TGalleryPage::ThumbnailSize() const
{
    const QSize cell = lgImages->CellSize();
    if (cell.isEmpty())
        return {}; // not laid out yet: the loader's default
    // Scaled for the device pixel ratio, held between 1 and 2: a 150 by 200 cell at ratio 1.5 asks
    // 225 by 300, and at ratio 3 asks 300 by 400.
    return cell * std::clamp(lgImages->devicePixelRatioF(), 1.0, 2.0);
}

void TGalleryPage::OnThumbnailReady(int row)
{
    lgImages->InvalidateIndex(row);
    const int top = lgImages->TopRecNo();
    // A repaint comes only for rows on the page shown; an off-page cell is just invalidated for
    // its next drawing.
    if (row >= top && row < top + lgImages->RowCount() * (lgImages->ColumnCount() + 1))
        lgImages->update();
}

void TGalleryPage::StartThumbnailLoader()
{
    // The table's cursor goes back to its first row; the table here has no cursor.
    LoadVisibleThumbnails();
}

void TGalleryPage::StopThumbnailLoader()
{
    Document->StopThumbnails();
    FLoading = false;
}

int TGalleryPage::ThumbnailPassCount() const { return Document->Thumbnails().RunningPasses(); }

void TGalleryPage::lgImagesClick()
{
    const int i = lgImages->ItemIndex();
    if (!Document->HasPicture(i))
        return;
    emit pictureChosen(i);
}

void TGalleryPage::lgImagesDblClick()
{
    const int i = lgImages->ItemIndex();
    if (!Document->HasPicture(i))
        return;
    emit imageApiRequested(i);
}

void TGalleryPage::GalleryFirstClick()
{
    // To the first page, whatever the selection.
    lgImages->Animate(-lgImages->TopRecNo(), 1);
    LoadVisibleThumbnails();
}

void TGalleryPage::GalleryPrevClick()
{
    lgImages->AnimatePage(false);
    LoadVisibleThumbnails();
}

void TGalleryPage::GalleryNextClick()
{
    lgImages->AnimatePage(true);
    LoadVisibleThumbnails();
}

void TGalleryPage::GalleryLastClick()
{
    // To the last page, whatever the page size.
    lgImages->Animate(lgImages->MaxTopRecNo() - lgImages->TopRecNo(), 1);
    LoadVisibleThumbnails();
}

void TGalleryPage::GotoImage()
{
    bool ok = false;
    // Text typed but not yet committed counts too; setValue keeps it inside the spin box's range.
    const int typed = SpinBox_GoToImg->text().trimmed().toInt(&ok);
    if (ok && typed != SpinBox_GoToImg->value())
        SpinBox_GoToImg->setValue(typed);
    // The spin box counts from 1 and the grid from 0.
    const int index = SpinBox_GoToImg->value() - 1;
    lgImages->SetItemIndex(index);
    lgImages->SetTopRecNo(index - 1);
    // lgImagesClick then emits pictureChosen for the new index, provided its row has been read.
    lgImagesClick();
    LoadVisibleThumbnails();
}
