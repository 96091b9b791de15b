#pragma once
// The gallery: a paged grid of thumbnail cells (each with its picture, a
// caption with the label and number, the current one marked), a toolbar that
// pages through it, and a box that jumps to a picture by number.
//
// The page follows the document's pictures, thumbnails and current picture
// itself, and asks the document for the thumbnails of the cells it shows.
// What a choice in the grid leads to (the full image, the Image API page) it
// leaves to the window through its signals.
#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QSpinBox;
class QToolButton;
class TDocument;
class TPicturesDataSource;
class TwwLayoutGrid;

class TGalleryPage : public QWidget {
    Q_OBJECT
public:
    explicit TGalleryPage(TDocument* document, QWidget* parent = nullptr);
    ~TGalleryPage() override;

    TwwLayoutGrid* Grid() const { return lgImages; }

    // Whether a document is open: cells are drawn and pages followed only then.
    void SetDocumentOpen(std::function<bool()> open) { FDocumentOpen = std::move(open); }

    // --- the open (the window's open code calls these) ---
    // Nothing of a document: the grid empty, the jump box at 1.
    void Reset();
    // The grid laid out for a document of canvasCount canvases, shown, and
    // its thumbnails asked for.
    void BuildFor(int canvasCount);
    // The jump box reaches every record of the grid and stands at 1.
    void ResetGoTo();
    // Rows first .. first + count - 1 are written: the cells of those on the
    // page change from placeholders and their thumbnails join the pass.
    void RowsReady(int first, int count);
    // Shows or hides the grid; shown, its cells are drawn again from scratch.
    void ShowGrid(bool show);
    // The fill was stopped: the cells of the rows not read say so.
    void FillStopped();
    // What is shown in place of the grid, when the document holds only sound
    // or video (TDocument::SoundAndVideo()); empty and hidden otherwise.
    QString NoPicturesNote() const;

    // --- layout, paging, jumping ---
    // Rows and columns follow the grid's size (cells about 150 x 200).
    void ReCounGallerySize();
    void GotoImage(); // to the picture numbered in the jump box
    void GalleryFirstClick();
    void GalleryPrevClick();
    void GalleryNextClick();
    void GalleryLastClick();
    void lgImagesClick();    // shows the selected picture
    void lgImagesDblClick(); // the selected picture in the Image API page

    // --- the thumbnail loader ---
    void LoadVisibleThumbnails();
    void StartThumbnailLoader();
    void StopThumbnailLoader();
    int ThumbnailPassCount() const; // passes still running
    bool PictureLoadingInProgress() const { return FLoading; }
    // The tooltip of a gallery cell: the label, and why its thumbnail is missing.
    QString CellToolTip(int row) const;
    // What a cell says over its picture: "Loading ..." while its row or its
    // thumbnail is on the way, "Not loaded" when the thumbnail failed, "Not
    // loaded (stopped)" for a row the stopped fill never read; empty once
    // the thumbnail shows.
    QString CellNote(int row) const;
    // The most a thumbnail is kept at: a cell in device pixels, never more
    // than twice a cell (empty before the grid is laid out).
    QSize ThumbnailSize() const;

signals:
    // The picture of this row is chosen (a click, Enter, a jump): to be shown.
    void pictureChosen(int row);
    // The picture of this row is asked for in the Image API page.
    void imageApiRequested(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool DocumentOpen() const { return FDocumentOpen && FDocumentOpen(); }
    void OnThumbnailReady(int row);
    void OnCurrentPictureChanged(int previous, int current);
    // The grid shown gives way to the sound and video note when there is one.
    void ShowSoundAndVideo();

    TDocument* Document = nullptr;
    std::function<bool()> FDocumentOpen;
    TwwLayoutGrid* lgImages = nullptr;
    QLabel* LabelNoPictures = nullptr;
    QToolButton* SpeedButton_firstGall = nullptr;
    QToolButton* SpeedButton_prevGall = nullptr;
    QToolButton* SpeedButton_nextGall = nullptr;
    QToolButton* SpeedButton_lastGall = nullptr;
    QSpinBox* SpinBox_GoToImg = nullptr;
    QImage ImageNoBitmap; // the placeholder picture, 100 x 130
    std::unique_ptr<TPicturesDataSource> FPicturesSource;
    bool FLoading = false; // a thumbnail pass was started and not stopped
};
