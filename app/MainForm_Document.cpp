// Opening a document from the address bar.
#include "app/MainForm.h"

#include <QLineEdit>
#include <QToolButton>

void TMainForm::ButtonDocOpenClick()
{
    // Validation and loading join here with document viewing; until then the
    // press ends with the clean-up that every open ends with.
    ShowLoader(false);
    FitFullImage();
    SpeedButtonValidMsgs->setEnabled(SpeedButtonColection->isChecked() || SpeedButtonBrowser->isChecked());
}
