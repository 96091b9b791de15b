// The gallery page's place in the window (GalleryPage.h): beside the full
// image, in the gallery tab; a picture chosen there is shown in the full
// image, and a double click leads to the Image API page.
#include "app/DocumentPage.h"
#include "app/GalleryPage.h"
#include "app/ImageApiPage.h"
#include "app/MainForm.h"
#include "viewer/ImageViewerTarnix.h"
#include "viewer/LayoutGrid.h"


void TMainForm::ConnectGallery()
{
    GalleryPage = DocumentPage->Gallery();
    lgImages = GalleryPage->Grid();

    GalleryPage->SetDocumentOpen([this] { return isDocumentOpen; });
    connect(GalleryPage, &TGalleryPage::pictureChosen, this, [this](int row) {
        if (!Document->HasPicture(row))
            return;
        ShowFullImage(row, ScreenSize());
        FullImageNew->viewport()->update();
        FitFullImage();
    });
    connect(GalleryPage, &TGalleryPage::imageApiRequested, this, [this](int row) {
        if (!ImageApiPage || !Document->HasPicture(row))
            return;
        DocumentPage->ShowImageApiTab();
        // The picture's own image: its service's full request, or the plain image.
        const TPictureRow& picture = Document->Picture(row);
        ImageApiPage->ShowPicture(picture.ResId, picture.DumbImg ? 0 : picture.ImageApiVersion);
    });
}

void TMainForm::ReCounGallerySize()
{
    if (GalleryPage)
        GalleryPage->ReCounGallerySize();
}

void TMainForm::GotoImage() { GalleryPage->GotoImage(); }

void TMainForm::LoadVisibleThumbnails()
{
    if (GalleryPage)
        GalleryPage->LoadVisibleThumbnails();
}

void TMainForm::StartThumbnailLoader() { GalleryPage->StartThumbnailLoader(); }

void TMainForm::StopThumbnailLoader() { GalleryPage->StopThumbnailLoader(); }

int TMainForm::ThumbnailPassCount() const { return GalleryPage->ThumbnailPassCount(); }

bool TMainForm::PictureLoadingInProgress() const { return GalleryPage && GalleryPage->PictureLoadingInProgress(); }

void TMainForm::lgImagesClick() { GalleryPage->lgImagesClick(); }

void TMainForm::GalleryNextClick() { GalleryPage->GalleryNextClick(); }
