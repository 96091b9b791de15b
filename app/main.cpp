// Folianne: a desktop reader for IIIF documents.
//
//   folianne [FILE-OR-URL]
//
// opens the document given (a manifest's address or file, a link carrying a
// manifest, a content state) once the window has started.
#include "app/MainForm.h"
#include "iiif/Prompt.h"
#include "service/AsyncTask.h"

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

namespace {

void DescribeCommandLine(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral("A reader of IIIF documents."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FILE-OR-URL"),
                                 QStringLiteral("The document to open: a manifest's address or file, a link "
                                                "carrying a manifest, or a IIIF content state."),
                                 QStringLiteral("[FILE-OR-URL]"));
}

// --help and --version need no display: they are answered before the
// toolkit looks for one.
bool AsksOnlyForText(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--")
            return false;
        if (a == "-h" || a == "--help" || a == "-?" || a == "--help-all" || a == "-v" || a == "--version")
            return true;
    }
    return false;
}

void SetNames()
{
    QCoreApplication::setApplicationName(QStringLiteral("Folianne"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(TMainForm::VersionCaption));
}

} // namespace

int main(int argc, char** argv)
{
    if (AsksOnlyForText(argc, argv)) {
        QCoreApplication app(argc, argv);
        SetNames();
        QCommandLineParser parser;
        DescribeCommandLine(parser);
        parser.process(app); // prints and ends the program
        return 0;
    }
    QApplication app(argc, argv);
    SetNames();

    QCommandLineParser parser;
    DescribeCommandLine(parser);
    parser.process(app); // an unknown option ends with its error
    const QStringList given = parser.positionalArguments();
    if (given.size() > 1) {
        std::fprintf(stderr, "folianne: one document at a time (%lld given)\n%s", qlonglong(given.size()),
                     parser.helpText().toLocal8Bit().constData());
        return 2;
    }

    CreateTaskMonitor();
    int status = 0;
    {
        TMainForm form;
        if (form.Terminating()) {
            // The message saying why is up; the program ends once it has been read.
            status = 1;
            Prompt().WhenAnswered(&form, [] { QApplication::quit(); });
            QApplication::exec();
        } else {
            form.CreateCompanions();
            form.show();
            if (!given.isEmpty())
                form.OpenOnStart(given.first());
            status = QApplication::exec();
        }
    }
    DestroyTaskMonitor();
    return status;
}
