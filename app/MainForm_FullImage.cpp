// The full-image page's place in the window (FullImagePage.h): beside the
// gallery, with the status line, the overlay, the connection glyph and the
// open that waits for picture 0 following its reports.
#include "app/DocumentPage.h"
#include "app/Environment.h"
#include "app/FullImagePage.h"
#include "app/ImageApiPage.h"
#include "app/MainForm.h"
#include "viewer/ImageViewerTarnix.h"
#include "viewer/LayoutGrid.h"

#include <QGraphicsBlurEffect>
#include <QLabel>
#include <QScreen>
#include <algorithm>

namespace {

// The most the full view shows a picture at, in device pixels: the screen's
// height (what a picture is asked for at) and twice the screen's width, so a
// wide picture fitted to the view stays sharp when zoomed to its height.
// Pictures larger than that are decoded at that size; deep zoom's tiles bring
// the detail.
QSize FullViewFit(const QWidget* view)
{
    const QScreen* screen = view->screen();
    const int height = Environment().ScreenHeightPx();
    const int width = std::max(screen ? screen->geometry().width() : 0, height);
    const qreal ratio = screen ? std::max<qreal>(screen->devicePixelRatio(), 1) : 1;
    return QSize(2 * width, height) * ratio;
}

} // namespace

void TMainForm::ConnectFullImage()
{
    FullImagePage = DocumentPage->FullImage();
    FullImageNew = FullImagePage->Viewer();

    FullImagePage->SetProbeAddress([this] { return ProbeAddress(); });
    // Once the picture shows, the status line tells how far the fill has come.
    FullImagePage->SetShownStatus([this] {
        return FDocument->Filling() && FOpening->Stage() == TOpenStage::Filling ? ProgressText() : QString();
    });
    connect(FullImagePage, &TFullImagePage::pictureShown, this, [this] {
        if (FOpenView.waitingForPicture0)
            OnPicture0Shown();
    });
    connect(FullImagePage, &TFullImagePage::connectionLost, this, [this] { NoInternetConnection(true); });
    connect(FullImagePage, &TFullImagePage::pictureCancelled, this, &TMainForm::ShowCancelled);
    connect(FullImagePage, &TFullImagePage::statusMessage, this, &TMainForm::ProgresStatus);
    connect(FullImagePage, &TFullImagePage::softLoaderChanged, this, [this](bool up, const QString& caption) {
        if (!caption.isEmpty())
            LoaderLabel->setText(caption);
        ShowLoadeSoft(up);
    });
    connect(FullImagePage, &TFullImagePage::blurEnded, this, [this] { BlurEffect1->setEnabled(false); });
    connect(FullImagePage, &TFullImagePage::imageResourceChanged, this, [this](const QString& url) {
        const int shown = FDocument->CurrentPictureIndex();
        if (!ImageApiPage)
            return;
        const TPictureRow* picture = FDocument->HasPicture(shown) ? &FDocument->Picture(shown) : nullptr;
        ImageApiPage->SetBaseUrl(url, !picture ? 2 : picture->DumbImg ? 0 : picture->ImageApiVersion);
    });
}

QString TMainForm::ScreenSize() const { return TFullImagePage::ScreenSize(); }

void TMainForm::ShowFullImage(int index, const QString& size, TCancelGeneration generation)
{
    // Every picture a document shows starts here (the full view's own paging
    // follows); the window may have moved to another screen since.
    FDocument->SetPictureFit(FullViewFit(FullImageNew));
    FullImagePage->ShowFullImage(index, size, generation);
}

void TMainForm::FitFullImage()
{
    if (FullImagePage)
        FullImagePage->FitFullImage();
}
