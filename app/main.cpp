// Folianne: a desktop reader for IIIF documents.
#include "app/MainForm.h"
#include "service/AsyncTask.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Folianne"));
    CreateTaskMonitor();
    int status = 0;
    {
        TMainForm form;
        if (form.Terminating()) {
            status = 1;
        } else {
            form.CreateCompanions();
            form.show();
            status = QApplication::exec();
        }
    }
    DestroyTaskMonitor();
    return status;
}
