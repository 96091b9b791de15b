#pragma once
// The full-image view: one picture of the document at screen height under a
// toolbar (previous, next, fit, full size - hidden - and "Copy URL"), its
// label and number below; wheel zoom about the pointer, drag panning, keys
// (zoom, fit, 1:1, pan, step, rotate).
//
// The page follows the document's current picture and downloads: it asks the
// document for a picture and shows it when it arrives. What the window does
// around it (the status line, the overlay, the open waiting for picture 0,
// the connection glyph) it learns from the page's signals.
//
// Deep zoom: for a picture with an image service, the page reads the
// service's information document, and once the view enlarges the picture
// past its own resolution it draws the service's tiles of the visible part
// over it (coarser tiles stand in for those still on their way).
#include "iiif/TileGrid.h"
#include "iiif/Transfer.h"

#include <QPoint>
#include <QSet>
#include <QSize>
#include <QString>
#include <QVector>
#include <QWidget>
#include <functional>
#include <memory>

class QImage;
class QLabel;
class QLineEdit;
class QPainter;
class QTransform;
class QPushButton;
class QToolButton;
class TDocument;
class TImageViewerTarnix;
class TTileLoader;

class TFullImagePage : public QWidget {
    Q_OBJECT
public:
    explicit TFullImagePage(TDocument* document, QWidget* parent = nullptr);
    ~TFullImagePage() override;

    TImageViewerTarnix* Viewer() const { return FullImageNew; }
    // The address of the picture shown (empty: none).
    QString CurrentImageUrl() const { return FCurrentImageUrl; }
    // Why the current picture is not shown, as the status line said it
    // ("Picture not loaded: HTTP 404 Not Found"); empty once a picture shows.
    QString PictureProblem() const { return FPictureProblem; }

    // On a tablet computer dragging does not pan.
    void SetTabletPC(bool tablet) { FTabletPC = tablet; }
    // The address probed after a picture failed, to tell a lost connection.
    void SetProbeAddress(std::function<QString()> address) { FProbeAddress = std::move(address); }
    // The status line once the picture asked for is shown (empty without one).
    void SetShownStatus(std::function<QString()> status) { FShownStatus = std::move(status); }

    // Shows picture index of the document, asked at size ("," + height,
    // "full"); it becomes the document's current picture. Pictures may share
    // an image resource: the label and number shown are those of index.
    void ShowFullImage(int index, const QString& size, TCancelGeneration generation = ForegroundGeneration());
    void ShowNextImage();
    void ShowPreviousImage();
    // The picture at full resolution, under the soft loader.
    void ShowFullSizeImage(const QString& url, TCancelGeneration generation = ForegroundGeneration());
    void SpeedButton3Click(); // full size
    void Button3Click();      // copies the picture's address
    void FitFullImage();
    static QString ScreenSize(); // "," + screen height

    // The size of the full image behind the picture shown (it is fetched at
    // screen height): "1" then shows one full-image pixel per screen pixel, and
    // zooming goes on to at least 4 screen pixels per full-image pixel. Told for
    // the current picture; forgotten when another picture becomes current.
    void SetFullImageSize(const QSize& size);
    QSize FullImageSize() const { return FFullImageSize; }

    // --- deep zoom ---
    TTileLoader* TileLoader() const { return FTiles; }
    // The scale factor the visible tiles are asked at; 0 when no tiles are
    // wanted (a plain image, no information yet, the picture not enlarged).
    int TileScaleFactor() const { return FTileFactor; }
    // The tiles of the visible part at that factor, the middle first.
    const QVector<TTileRequest>& WantedTiles() const { return FTileView; }
    // True when the last paint drew every one of WantedTiles (false while none are wanted).
    bool TilesComplete() const { return FTilesComplete; }

    // The viewer blank, no picture shown.
    void ClearPicture();
    // Nothing of the document stays: no picture, no label, number or address.
    void Clear();
    // Empties the address field alone.
    void ClearUrlField();
    // Ends the connection probe under way (the window closes).
    void StopProbe();
    // The caption shows the current picture's label as the document now
    // gives it (its texts came in another language); nothing else changes.
    void RefreshCaption();

signals:
    // A picture was shown, or kept as it was (it was already shown), or its
    // download ended without one.
    void pictureShown();
    // The picture's download failed and the probe that followed found no connection.
    void connectionLost();
    // The picture's download was cancelled: the picture shown stays.
    void pictureCancelled();
    // A line for the status bar.
    void statusMessage(const QString& text);
    // The soft loader (a full-size picture on its way) goes up or down;
    // caption: its line while up (empty: the line stays as it is).
    void softLoaderChanged(bool up, const QString& caption);
    // Whatever blurred the window over the picture may go.
    void blurEnded();
    // The picture asked for comes from this image resource.
    void imageResourceChanged(const QString& url);
    // A paint drew every visible tile at the current scale factor (once for
    // each set of wanted tiles; emitted from the event loop after that paint).
    void tilesDrawn();

private:
    void OnCurrentPictureChanged(int previous, int current);
    void OnPictureReady(const QImage& image, const QString& url);
    void OnPictureFailed(bool cancelled, bool notAnImage, const QString& reason);
    // The current picture could not be had: the view is emptied and the
    // caption line says why.
    void ShowMissingPicture(const QString& reason);
    // The page of row index shows no picture (its row says why): nothing is asked for.
    void ShowPageWithoutPicture(int index);
    void PictureShown();
    // The viewer's full size and largest scale from FFullImageSize and the bitmap shown.
    void ApplyFullImageSize();
    // A key pressed in the viewer: +, - (and =) zoom, 0 fits, 1 shows full-image
    // pixels 1:1, arrows pan or step, Page Up/Down step, Home/End go to the
    // first/last picture, R / Shift+R turn the view. False: not a key of the view.
    bool ViewerKey(int key, Qt::KeyboardModifiers modifiers);
    void ShowFullSize(const QString& url, TCancelGeneration generation, const QString& caption);
    // The picture now shown: the tiles of its image service, if it has one.
    void StartTiles(const QString& shownUrl);
    void OnTileInfo(const TImageInfo& info);
    // The tiles the view needs now (none unless the picture is enlarged).
    void UpdateTiles();
    void PaintTiles(QPainter& painter, const QTransform& imageToViewport);
    // No tiles over the picture (the cache stays); a new picture is on its way.
    void StopTiles();
    // Nothing of the tiles stays (no picture, or one without a service).
    void ResetTiles();
    // The image at url asked at size, shown as picture index of the document:
    // its label and number below.
    void ShowPicture(int index, const QString& url, const QString& size, TCancelGeneration generation);

    TDocument* Document = nullptr;
    TImageViewerTarnix* FullImageNew = nullptr;
    QToolButton* SpeedButton_ImgPrev = nullptr;
    QToolButton* SpeedButton_ImgNext = nullptr;
    QToolButton* SpeedButton4 = nullptr; // fit
    QToolButton* SpeedButton3 = nullptr; // full size
    QPushButton* Button3 = nullptr;      // copy URL
    QLabel* LabelCurentImage = nullptr;
    QLabel* LabelNumberFrom = nullptr;
    QLineEdit* FullImgURLEditReadOnly = nullptr;

    std::function<QString()> FProbeAddress;
    std::function<QString()> FShownStatus;
    bool FTabletPC = false;
    QPoint oldMousePos;
    QSize FFullImageSize;
    QString FCurrentImageUrl;
    QString FPictureSized; // the address asked for
    QString FPictureProblem;
    bool FSoftLoaderUp = false;
    std::unique_ptr<TTransfer> FConnectionProbe;
    TTileLoader* FTiles = nullptr;
    QString FTileService; // of the picture shown; empty: no tiles
    QVector<TTileRequest> FTileView; // wanted now
    QSet<QString> FTileViewUrls;
    int FTileFactor = 0;
    bool FTileRepaintQueued = false;
    bool FTilesComplete = false;
    bool FTilesDrawnTold = false;
};
