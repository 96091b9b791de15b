// Sign-in and session.
#include "app/MainForm.h"

#include <QToolButton>

void TMainForm::DoBeforeLogin()
{
    // The service address is handed to the service client with the account features.
}

void TMainForm::ArrangeSideMenu(bool signedIn)
{
    SpeedButtonLogout->setVisible(signedIn);
}

void TMainForm::CreateServiceClient()
{
}
