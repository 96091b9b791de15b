// folianne-validate: checks IIIF Presentation 2 and 3 manifests and
// collections from files or URLs and prints the validator's findings exactly
// as the reader's validator pane shows them, then one summary line per
// document.
//
// Exit status: 0 when every manifest is valid, 1 when one is not, 2 when one
// cannot be read.
#include "iiif/BlockingHttp.h"
#include "iiif/DocumentCheck.h"
#include "iiif/Errors.h"
#include "iiif/Validator.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const Usage =
    "Usage: folianne-validate FILE-OR-URL...\n"
    "\n"
    "Checks IIIF Presentation API 2.x and 3.0 manifests and collections the way\n"
    "the Folianne reader does before opening them. For each document (a file path,\n"
    "or an http:// or https:// URL) it prints the validator's lines, each beginning\n"
    "with \"INFO:  \", \"WARNING:  \", \"ERROR:  \" or \"FATAL ERROR:  \", then one\n"
    "summary line:\n"
    "\n"
    "  Result for SOURCE: valid, N canvases\n"
    "  Result for SOURCE: not valid, N canvases\n"
    "  Result for SOURCE: collection, N manifests\n"
    "\n"
    "N is the number of canvases of the manifest (the first sequence's in version\n"
    "2), or of the manifests a collection lists (nested collections are named on\n"
    "the collection's INFO line).\n"
    "\n"
    "Exit status: 0 when every manifest is valid, 1 when at least one is not valid,\n"
    "2 when at least one cannot be read (the reason goes to standard error).\n";

void Print(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

bool ReadSource(const QString& source, QByteArray& bytes, QString& reason)
{
    if (source.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || source.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        QString error;
        if (DownloadToStream(source, bytes, false, error, TTransferOptions{TTransferKind::Manifest}))
            return true;
        reason = error.isEmpty() ? QStringLiteral("the server did not answer with status 200") : error;
        return false;
    }
    // Only a plain file is read, as the reader does: a pipe would hold open(2)
    // until a writer comes, a device or a folder is no document. The file is
    // opened without blocking and looked at through what was opened.
    const int fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        reason = QStringLiteral("not a file");
        return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        reason = file.errorString();
        return false;
    }
    // Files have the cap of a downloaded manifest (a device may never end).
    const qint64 cap = HttpSettings().Limit(TTransferKind::Manifest).maxBytes;
    bytes = file.read(cap + 1);
    if (bytes.size() > cap) {
        bytes.clear();
        reason = QStringLiteral("the file is larger than %1 MB").arg(cap / transferlimits::MB);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList sources = app.arguments().mid(1);
    if (sources.isEmpty() || sources.contains(QLatin1String("--help")) || sources.contains(QLatin1String("-h"))) {
        std::fputs(Usage, sources.isEmpty() ? stderr : stdout);
        return sources.isEmpty() ? 2 : 0;
    }
    int status = 0;
    for (const QString& source : sources) {
        QByteArray bytes;
        QString reason;
        if (!ReadSource(source, bytes, reason)) {
            std::fprintf(stderr, "folianne-validate: cannot read %s: %s\n", source.toUtf8().constData(),
                         reason.toUtf8().constData());
            status = 2;
            continue;
        }
        TDocumentCheck check;
        QString raised;
        try {
            CheckDocument(std::string_view(bytes.constData(), size_t(bytes.size())), check);
        } catch (const std::exception& e) {
            raised = ExceptionMessage(e);
            check.valid = false;
        }
        // Each line is made as it is printed.
        for (qsizetype i = 0; i < check.messages.size(); ++i)
            Print(check.messages.Line(i));
        if (!raised.isEmpty())
            std::fprintf(stderr, "folianne-validate: %s: %s\n", source.toUtf8().constData(), raised.toUtf8().constData());
        const bool valid = check.valid;
        if (raised.isEmpty() && check.kind == TDocumentKind::Collection && valid) {
            int manifests = 0;
            for (const TCollectionEntry& entry : check.collection.entries)
                manifests += entry.type == QLatin1String("Collection") ? 0 : 1;
            Print(QStringLiteral("Result for %1: collection, %2 manifests").arg(source).arg(manifests));
            continue;
        }
        Print(QStringLiteral("Result for %1: %2, %3 canvases")
                  .arg(source, valid ? QStringLiteral("valid") : QStringLiteral("not valid"))
                  .arg(check.canvasCount));
        if (!valid && status == 0)
            status = 1;
    }
    return status;
}
