// The personal collection.
#include "app/MainForm.h"

void TMainForm::SaveCollection()
{
    // Saving to the service joins with the account features.
}
