// The gallery grid and its thumbnail loader.
#include "app/MainForm.h"

void TMainForm::ReCounGallerySize()
{
    // The gallery's page size follows the window; the grid arrives with document viewing.
}

void TMainForm::StopThumbnailLoader()
{
    PictureLoadingInProgress = false;
}
