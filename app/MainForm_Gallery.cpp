// The gallery page's place in the window (GalleryPage.h): beside the full
// image, in the gallery tab; a picture chosen there is shown in the full
// image, and a double click leads to the Image API page.
#include "app/DocumentPage.h"
#include "app/GalleryPage.h"
#include "app/ImageApiPage.h"
#include "app/MainForm.h"
#include "viewer/ImageViewerTarnix.h"
#include "viewer/LayoutGrid.h"

#include <QTabWidget>

namespace {

// The Image API page is left for the gallery: its tab goes (the gallery's
// comes to the front if it was in front, and is the one to come back to),
// and the page forgets its picture, its request and its settings.
void LeaveImageApiPage(TDocumentPage& page)
{
    QTabWidget* tabs = page.Tabs();
    if (tabs->currentWidget() == page.ImageApiTab())
        tabs->setCurrentWidget(page.GalleryTab());
    tabs->setTabVisible(tabs->indexOf(page.ImageApiTab()), false);
    if (page.LastTab() == page.ImageApiTab())
        page.RememberTab(page.GalleryTab());
    page.ImageApi()->Reset();
}

} // namespace

void TMainForm::ConnectGallery()
{
    GalleryPage = DocumentPage->Gallery();
    lgImages = GalleryPage->Grid();

    GalleryPage->SetDocumentOpen([this] { return isDocumentOpen; });
    connect(GalleryPage, &TGalleryPage::pictureChosen, this, [this](int row) {
        if (!FDocument->HasPicture(row))
            return;
        ShowFullImage(row, ScreenSize());
        FullImageNew->viewport()->update();
        FitFullImage();
    });
    connect(GalleryPage, &TGalleryPage::imageApiRequested, this, [this](int row) {
        if (!ImageApiPage || !FDocument->HasPicture(row))
            return;
        DocumentPage->ShowImageApiTab();
        // The picture's own image: its service's full request, or the plain image.
        const TPictureRow& picture = FDocument->Picture(row);
        ImageApiPage->ShowPicture(picture.ResId, picture.DumbImg ? 0 : picture.ImageApiVersion, row);
    });
    // The page belongs to the picture it was opened for: another picture
    // shown, or another document (whose start leaves no picture current),
    // leaves it.
    connect(FDocument, &TDocument::currentPictureChanged, this, [this](int, int current) {
        if (ImageApiPage && ImageApiPage->Picture() >= 0 && current != ImageApiPage->Picture())
            LeaveImageApiPage(*DocumentPage);
    });
}

void TMainForm::ReCounGallerySize()
{
    if (GalleryPage)
        GalleryPage->ReCounGallerySize();
}

void TMainForm::StartThumbnailLoader() { GalleryPage->StartThumbnailLoader(); }

void TMainForm::StopThumbnailLoader() { GalleryPage->StopThumbnailLoader(); }

int TMainForm::ThumbnailPassCount() const { return GalleryPage->ThumbnailPassCount(); }

bool TMainForm::PictureLoadingInProgress() const { return GalleryPage && GalleryPage->PictureLoadingInProgress(); }
