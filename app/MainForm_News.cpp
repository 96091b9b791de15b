// The news feed.
#include "app/MainForm.h"

void TMainForm::RequestNews()
{
    // News are requested from the service with the account features.
}
