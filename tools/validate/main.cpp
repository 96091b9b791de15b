// folianne-validate: checks IIIF Presentation 2 and 3 manifests and
// collections from files or URLs and prints the validator's findings exactly
// as the reader's validator pane shows them, then one summary line per
// document.
//
// --pictures prints how the reader reads a manifest's canvases, one JSON
// object per canvas, from the same functions the window's picture table is
// filled by. --recursive validates a collection and everything it names.
//
// Exit status: 0 when every manifest is valid, 1 when one is not, 2 when one
// cannot be read.
#include "iiif/BlockingHttp.h"
#include "iiif/CanvasFill.h"
#include "iiif/CanvasObject.h"
#include "iiif/DocumentCheck.h"
#include "iiif/Errors.h"
#include "iiif/Http.h"
#include "iiif/InfoDocFetcher.h"
#include "iiif/JsonUtils.h"
#include "iiif/LanguageValue.h"
#include "iiif/Presentation3.h"
#include "iiif/Validator.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QSocketNotifier>
#include <QStringList>
#include <boost/json/serialize.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Printed by main to standard error with exit status 2 when there are no arguments, or to standard
// output with status 0 when --help or -h appears anywhere among them.
const char* const Usage =
    "Usage: folianne-validate FILE-OR-URL...\n"
    "       folianne-validate --pictures [--lang TAG] [--fetch] FILE-OR-URL\n"
    "       folianne-validate --recursive [--jobs N] [--json] FILE-OR-URL\n"
    "\n"
    "Checks IIIF Presentation API 2.x and 3.0 manifests and collections the way\n"
    "the Folianne reader does before opening them. For each document (a file path,\n"
    "or an http:// or https:// URL) it prints the validator's lines, each beginning\n"
    "with \"INFO:  \", \"WARNING:  \", \"ERROR:  \" or \"FATAL ERROR:  \", then one\n"
    "summary line:\n"
    "\n"
    "  Result for SOURCE: valid, N canvases\n"
    "  Result for SOURCE: not valid, N canvases\n"
    "  Result for SOURCE: collection, N manifests[, M collections]\n"
    "\n"
    "N is the number of canvases of the manifest (the first sequence's in version\n"
    "2), or of the manifests a collection lists; M that of the collections it\n"
    "lists. A paged collection counts the entries of the document itself.\n"
    "\n"
    "--pictures prints how the reader reads the manifest's canvases: one JSON\n"
    "object per canvas, in canvas order, with \"index\" (from 0), \"canvas\" (its\n"
    "id), \"label\" (whole, in the language TAG given with --lang, else the\n"
    "system's), \"image\" (the image's address as the manifest gives it),\n"
    "\"service\" (the image service's id), \"version\" (its Image API version, 0\n"
    "without one), \"thumbnail\", \"shown\" (the reader shows a picture for it)\n"
    "and \"reason\" (why not). Image information documents are read only with\n"
    "--fetch, as the reader reads them.\n"
    "\n"
    "--recursive validates a collection and every collection and manifest it\n"
    "names (the pages of a paged collection too), each document once, at most N\n"
    "transfers at a time (--jobs, default 8). It prints a line per document:\n"
    "\n"
    "  Result for URL: valid, N canvases\n"
    "  Result for URL: not valid: THE FIRST ERROR\n"
    "  Result for URL: cannot be read: REASON\n"
    "  Result for URL: collection, N manifests[, M collections]\n"
    "\n"
    "then a summary; with --json one JSON object per document and one for the\n"
    "summary. Progress goes to standard error when it is a terminal. Ctrl+C\n"
    "ends it with the summary of what was checked so far (exit status 130).\n"
    "\n"
    "Exit status: 0 when every manifest is valid, 1 when at least one is not valid,\n"
    "2 when at least one cannot be read (the reason goes to standard error), or\n"
    "when the options are wrong.\n";

// Writes the line as UTF-8 followed by a newline on standard output; every validator line, result
// line and JSON object goes out through here.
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
        // An address is fetched with the manifest transfer kind, so downloads get the same limits
        // a manifest has in the reader.
        if (DownloadToStream(source, bytes, false, error, TTransferOptions{TTransferKind::Manifest}))
            return true;
        // A failed download that gives no message of its own gets a fixed reason instead, so the
        // caller never prints an empty reason.
        reason = error.isEmpty() ? QStringLiteral("the server did not answer with status 200") : error;
        return false;
    }
    // Only a plain file is read, as the reader does: a pipe would hold open(2)
    // until a writer comes, a device or a folder is no document. The file is
    // opened without blocking and looked at through what was opened.
    const int fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The reason is the system's text for the errno that open(2) left behind.
    if (fd < 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat info {};
    // On this path the QFile has not taken the descriptor yet, so it is closed by hand before
    // returning.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        reason = QStringLiteral("not a file");
        return false;
    }
    QFile file;
    // With AutoCloseHandle the QFile owns the descriptor once open succeeds and closes it when it
    // goes out of scope; only a failed open leaves it to be closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        reason = file.errorString();
        return false;
    }
    // Files have the cap of a downloaded manifest (a device may never end).
    const qint64 cap = HttpSettings().Limit(TTransferKind::Manifest).maxBytes;
    // Reading one byte more than the cap finds an oversized file with a single read. With a cap of
    // 100 bytes, a 100-byte file reads 100 and passes, while a 101-byte file reads 101 and is
    // refused.
    bytes = file.read(cap + 1);
    if (bytes.size() > cap) {
        bytes.clear();
        // The size is shown in whole MB by integer division, so a cap just under a whole number of
        // MB is shown rounded down.
        reason = QStringLiteral("the file is larger than %1 MB").arg(cap / transferlimits::MB);
        return false;
    }
    return true;
}


// The document's result line after "Result for SOURCE: " and its exit
// status: 0 valid, 1 not valid.
int CheckResult(const TDocumentCheck& check, QString& result)
{
    // Only a valid collection gets the collection summary and status 0. An invalid collection
    // falls through to the canvases line and status 1.
    if (check.kind == TDocumentKind::Collection && check.valid) {
        result = QStringLiteral("collection, ") + CollectionSummary(check.collection);
        return 0;
    }
    // For example "not valid, 12 canvases"; canvasCount is used as the check left it.
    result = QStringLiteral("%1, %2 canvases")
                 .arg(check.valid ? QStringLiteral("valid") : QStringLiteral("not valid"))
                 .arg(check.canvasCount);
    return check.valid ? 0 : 1;
}

// --- --pictures ---

QString Text(const json::object& o, std::string_view key)
{
    // Returns an empty string when the key is missing or its value is not a JSON string.
    const json::value* v = jsonutil::Find(o, key);
    return v && v->is_string() ? jsonutil::ToQ(v->get_string()) : QString();
}

// Null when the key is missing, its value is not an array, the array is empty, or its first
// element is not an object.
const json::object* FirstObject(const json::object& o, std::string_view key)
{
    const json::value* v = jsonutil::Find(o, key);
    const json::array* a = v ? v->if_array() : nullptr;
    return a && !a->empty() ? a->front().if_object() : nullptr;
}

// The address of the image a version 3 canvas paints, as the manifest gives
// it: the body of its first annotation (the first item of a Choice, the
// source of a SpecificResource).
QString Image3(const json::object& canvas)
{
    // Follows the canvas's first annotation page, then that page's first annotation, then its
    // body.
    const json::object* page = FirstObject(canvas, "items");
    const json::object* annotation = page ? FirstObject(*page, "items") : nullptr;
    const json::value* body = annotation ? jsonutil::Find(*annotation, "body") : nullptr;
    // A body that is an array stands for its first element; a body that is an object is taken as
    // it is.
    const json::object* b = body ? (body->is_array() && !body->get_array().empty() ? body->get_array().front().if_object()
                                                                                      : body->if_object())
                                 : nullptr;
    // Goes down at most four levels. A first `items` element (a Choice) is entered before `source`
    // is looked at; an object source is entered, and a string source is itself the address. When
    // neither applies, the id of the object reached is returned.
    for (int depth = 0; b && depth < 4; ++depth) {
        if (const json::object* item = FirstObject(*b, "items"))
            b = item;
        else if (const json::value* source = jsonutil::Find(*b, "source"); source && source->is_object())
            b = &source->get_object();
        else if (source && source->is_string())
            return jsonutil::ToQ(source->get_string());
        else
            break;
    }
    return b ? Text(*b, "id") : QString();
}

// The image service of a row's picture: its full-image request less the
// request's region, size, rotation and quality.format.
QString ServiceOf(const TPictureRow& row)
{
    // A plain image row, or one with no Image API version, has no service to print.
    if (row.DumbImg || row.ImageApiVersion == 0)
        return {};
    // Cuts up to four trailing path segments from the full-image request. For example
    // ".../iiif/abc/full/max/0/default.jpg" loses default.jpg, 0, max and full, leaving
    // ".../iiif/abc". The `> 0` test never cuts at the string's first character.
    QString id = row.ResId;
    for (int segment = 0; segment < 4 && id.lastIndexOf(u'/') > 0; ++segment)
        id.truncate(id.lastIndexOf(u'/'));
    // Any slashes left at the end are removed, so the service id never ends in '/'.
    while (id.endsWith(u'/'))
        id.chop(1);
    return id;
}

// Checks a document's bytes as the reader does; what it raised (null when nothing).
QString CheckBytes(const QByteArray& bytes, TDocumentCheck& check)
{
    // An exception thrown by CheckDocument marks the check not valid and becomes the returned
    // message, so callers never see it thrown. PrintPictures calls CheckDocument itself instead,
    // because it treats a throw differently.
    try {
        CheckDocument(std::string_view(bytes.constData(), size_t(bytes.size())), check);
    } catch (const std::exception& e) {
        check.valid = false;
        return ExceptionMessage(e);
    }
    return QString();
}

// One printed canvas. `row` points into the rows vector of PrintPictures, so that vector must not
// change while lines refer to it.
struct TCanvasLine {
    QString canvas;
    QString label;
    QString image;
    const TPictureRow* row = nullptr;
    QString reason; // when no row
};

// Prints one JSON object per canvas. Without a row, service and thumbnail are empty, version is 0,
// shown is false and the reason comes from the line itself.
void PrintCanvas(int index, const TCanvasLine& line)
{
    json::object o;
    o["index"] = index;
    o["canvas"] = line.canvas.toStdString();
    o["label"] = line.label.toStdString();
    o["image"] = line.image.toStdString();
    o["service"] = line.row ? ServiceOf(*line.row).toStdString() : std::string();
    o["version"] = line.row && !line.row->DumbImg ? line.row->ImageApiVersion : 0;
    o["thumbnail"] = line.row && line.row->IsThumb ? line.row->ThumbUrl.toStdString() : std::string();
    const bool shown = line.row && line.row->Shown();
    o["shown"] = shown;
    o["reason"] = (line.row ? line.row->NotShownReason() : line.reason).toStdString();
    Print(QString::fromStdString(json::serialize(o)));
}

// The rows of a version 2 manifest as the reader's fill writes them; with
// fetch the information documents are read as the reader reads them,
// without it each canvas is read from the manifest alone. A canvas that
// cannot be read has no row and its reason in `failures`.
std::vector<TPictureRow> Rows2(const json::array& canvases, const QStringList& wanted, bool fetch,
                               QHash<int, QString>& failures)
{
    // Without fetch, each canvas is modelled on its own with an empty info-document fetch and gets
    // its index as the row ID. A canvas that fails leaves a failure entry and does not stop the
    // canvases after it.
    std::vector<TPictureRow> rows;
    if (!fetch) {
        for (size_t i = 0; i < canvases.size(); ++i) {
            const json::object* canvas = canvases[i].if_object();
            if (!canvas) {
                failures.insert(int(i), QStringLiteral("Canvas number %1 is not a JSON object").arg(i));
                continue;
            }
            try {
                TCanvasObject model;
                model.SetCanvasJson(*canvas, TInfoDocFetch(), wanted);
                rows.push_back(MakePictureRow(i, model));
            } catch (const std::exception& e) {
                failures.insert(int(i), ExceptionMessage(e));
            }
        }
        return rows;
    }
    // With fetch, the fill runs on the event loop: exec blocks until OnFinished or OnFailed calls
    // exit. Rows arrive in batches; each batch is moved out and then cleared.
    TInfoDocFetcher fetcher(NotCancellable);
    TCanvasFill fill(canvases, fetcher);
    fill.SetWantedLanguages(wanted);
    fill.OnRows = [&rows](std::vector<TPictureRow>& written) {
        for (TPictureRow& row : written)
            rows.push_back(std::move(row));
        written.clear();
    };
    // A failure at canvas k records the message for k and for every canvas after it, since the
    // fill stops there.
    fill.OnFailed = [&](int index, const QString& message) {
        // The reader's open ends here: no canvas after it is read.
        for (int i = index; i < int(canvases.size()); ++i)
            failures.insert(i, message);
        QCoreApplication::exit(0);
    };
    fill.OnFinished = [] { QCoreApplication::exit(0); };
    fill.Start();
    QCoreApplication::exec();
    return rows;
}

// Exit status 2 when the document cannot be read, 1 when checking throws or the document is not
// valid, otherwise 0.
int PrintPictures(const QString& source, const QStringList& wanted, bool fetch)
{
    QByteArray bytes;
    QString reason;
    if (!ReadSource(source, bytes, reason)) {
        std::fprintf(stderr, "folianne-validate: cannot read %s: %s\n", source.toUtf8().constData(),
                     reason.toUtf8().constData());
        return 2;
    }
    TDocumentCheck check;
    try {
        CheckDocument(std::string_view(bytes.constData(), size_t(bytes.size())), check);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "folianne-validate: %s: %s\n", source.toUtf8().constData(),
                     ExceptionMessage(e).toUtf8().constData());
        return 1;
    }
    // A document that did not parse, is not a JSON object, or is a collection prints no canvases;
    // its status still follows validity.
    if (!check.parsed || !check.parsed->is_object() || check.kind == TDocumentKind::Collection) {
        std::fprintf(stderr, "folianne-validate: %s: %s\n", source.toUtf8().constData(),
                     check.kind == TDocumentKind::Collection ? "a collection has no canvases of its own"
                                                             : "not a manifest");
        return check.valid ? 0 : 1;
    }
    const json::object& root = check.parsed->get_object();
    const bool three = check.kind == TDocumentKind::Manifest3;
    const json::array* canvases = nullptr;
    // Version 3 canvases are the root's `items`. Version 2 canvases are the first sequence's
    // `canvases`. When neither is an array, no canvas line is printed.
    if (three) {
        const json::value* items = jsonutil::Find(root, "items");
        canvases = items ? items->if_array() : nullptr;
    } else if (const json::object* sequence = FirstObject(root, "sequences")) {
        const json::value* list = jsonutil::Find(*sequence, "canvases");
        canvases = list ? list->if_array() : nullptr;
    }
    if (!canvases)
        return check.valid ? 0 : 1;
    QHash<int, QString> failures;
    std::vector<TPictureRow> rows;
    try {
        // Only the version 2 path fills `failures`; version 3 rows come from the whole root at
        // once.
        rows = three ? Presentation3Pictures(root, wanted) : Rows2(*canvases, wanted, fetch, failures);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "folianne-validate: %s: %s\n", source.toUtf8().constData(),
                     ExceptionMessage(e).toUtf8().constData());
        return 1;
    }
    // Rows are matched to their canvases by the canvas id, in order.
    size_t next = 0;
    // Every entry of the canvas array gets a line, including entries that are not objects, which
    // keep an empty id, label and image.
    for (int i = 0; i < int(canvases->size()); ++i) {
        TCanvasLine line;
        const json::object* canvas = (*canvases)[size_t(i)].if_object();
        if (canvas) {
            line.canvas = Text(*canvas, three ? "id" : "@id");
            if (three) {
                const json::value* label = jsonutil::Find(*canvas, "label");
                line.label = label ? LanguageMapText(*label, wanted) : QString();
                line.image = Image3(*canvas);
            } else {
                // For version 2, the image comes from a fresh model built without info documents,
                // whatever Rows2 did. A throw is ignored, so the canvas still gets its label and
                // whatever address the model holds.
                line.label = ReadCanvasLabel(*canvas, wanted);
                TCanvasObject model;
                try {
                    model.SetCanvasJson(*canvas, TInfoDocFetch(), wanted);
                } catch (const std::exception&) {
                }
                line.image = model.DumbImageUrl();
            }
        }
        // Rows are consumed in order. A row that does not match stays for a later canvas: with
        // version 2 row IDs 0 and 2, canvas 0 takes row 0, canvas 1 gets its failure or the
        // default reason, and canvas 2 takes row 2.
        if (next < rows.size() && (three ? rows[next].CanvasId == line.canvas : rows[next].ID == i))
            line.row = &rows[next++];
        else
            line.reason = failures.value(i, QStringLiteral("No picture on this page"));
        PrintCanvas(i, line);
    }
    return check.valid ? 0 : 1;
}

// --- --recursive ---

int gInterruptPipe[2] = {-1, -1};

// Only write(2) is called here, since the handler runs as a signal handler rather than on the
// event loop.
void OnInterrupt(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(gInterruptPipe[1], &c, 1);
}

// The same prefix test ReadSource uses to choose between download and file.
bool IsWebAddress(const QString& s)
{
    return s.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
           || s.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// Validates a collection and what it names, breadth first, each address
// once, at most `jobs` transfers at a time, on this thread's event loop.
class TRecursiveCheck : public QObject {
public:
    // Progress is shown only when standard error is a terminal.
    TRecursiveCheck(int jobs, bool asJson)
        : FJobs(jobs), FJson(asJson), FProgress(::isatty(2) == 1)
    {
    }

    // A root address is queued; a root file is read and checked at once and marked seen. Exec runs
    // only while work remains; otherwise Finish prints the summary directly. Returns 130 after
    // Ctrl+C, otherwise the worst status reported.
    int Run(const QString& root)
    {
        if (IsWebAddress(root)) {
            Add(root, false);
        } else {
            // A file is read at once; what it names comes from the network.
            QByteArray bytes;
            QString reason;
            FSeen.insert(root);
            if (ReadSource(root, bytes, reason))
                Checked(root, false, bytes);
            else
                Report(root, QStringLiteral("cannot be read"), QStringLiteral("cannot be read: ") + reason, 2, {});
        }
        if (::pipe(gInterruptPipe) == 0) {
            auto* notifier = new QSocketNotifier(gInterruptPipe[0], QSocketNotifier::Read, this);
            // FInterrupted is set before Finish so the summary reports the interruption and how
            // much was left.
            connect(notifier, &QSocketNotifier::activated, this, [this] {
                FInterrupted = true;
                Finish();
            });
            std::signal(SIGINT, OnInterrupt);
        }
        StartQueued();
        if (!FRunning.empty() || !FQueue.empty())
            QCoreApplication::exec();
        else
            Finish();
        std::signal(SIGINT, SIG_DFL);
        return FInterrupted ? 130 : FStatus;
    }

private:
    struct TJob {
        QString url;
        bool page = false; // a page of a paged collection: its entries count, it has no line
    };

    // Every address is marked seen before the http test, so a duplicate, including a non-web one,
    // is skipped and reported at most once. An empty address, such as a missing next page, is
    // ignored.
    void Add(const QString& url, bool page)
    {
        if (url.isEmpty() || FSeen.contains(url))
            return;
        FSeen.insert(url);
        if (!IsWebAddress(url)) {
            Report(url, QStringLiteral("cannot be read"), QStringLiteral("cannot be read: not an http or https address"), 2, {});
            return;
        }
        FQueue.push_back({url, page});
    }

    // Starts transfers until FJobs are running or nothing waits. A transfer that cannot start is
    // reported right away and the loop moves on. Nothing starts after Finish.
    void StartQueued()
    {
        while (!FFinished && int(FRunning.size()) < FJobs && !FQueue.empty()) {
            const TJob job = FQueue.front();
            FQueue.pop_front();
            QString problem;
            std::unique_ptr<TTransfer> transfer =
                StartGet(job.url, TTransferOptions{TTransferKind::Manifest, NotCancellable}, problem);
            if (!transfer) {
                Unreadable(job, problem);
                continue;
            }
            TTransfer* t = transfer.get();
            // FRunning owns each transfer, keyed by its raw pointer, so Ended can find the job and
            // take ownership back.
            FRunning.emplace(t, std::make_pair(job, std::move(transfer)));
            connect(t, &TTransfer::finished, this, [this, t] { Ended(t); });
        }
        ShowProgress();
        // Reaching the end with nothing running or waiting ends the run with the summary.
        if (FRunning.empty() && FQueue.empty() && !FFinished)
            Finish();
    }

    void Ended(TTransfer* t)
    {
        // A transfer that Finish already removed is not found and is ignored.
        auto it = FRunning.find(t);
        if (it == FRunning.end())
            return;
        const TJob job = it->second.first;
        std::unique_ptr<TTransfer> transfer = std::move(it->second.second);
        FRunning.erase(it);
        transfer->disconnect(this);
        // No answer gives the transfer's own failure reason, and any status other than 200 is
        // unreadable; only a 200 body is checked.
        if (!transfer->Answered())
            Unreadable(job, transfer->FailureReason());
        else if (transfer->Status() != 200)
            Unreadable(job, QStringLiteral("the server answered %1").arg(transfer->Status()));
        else
            Checked(job.url, job.page, transfer->TakeBody());
        // The transfer goes once its signal has returned.
        transfer.release()->deleteLater();
        // The slot just freed is filled from the queue.
        StartQueued();
    }

    void Unreadable(const TJob& job, const QString& reason)
    {
        Report(job.url, QStringLiteral("cannot be read"), QStringLiteral("cannot be read: ") + reason, 2, {});
    }

    // A page of a paged collection is only parsed for its entries and next page, with no
    // validation and no line of its own. Any other document is validated and reported, and a valid
    // collection is then followed.
    void Checked(const QString& url, bool page, const QByteArray& bytes)
    {
        if (page) {
            // A page adds its entries to what is to be checked.
            auto parsed = jsonutil::TryParse(std::string_view(bytes.constData(), size_t(bytes.size())));
            if (!parsed || !parsed->is_object()) {
                Report(url, QStringLiteral("cannot be read"), QStringLiteral("cannot be read: the page is not a JSON object"), 2, {});
                return;
            }
            TCollectionListing listing;
            ReadCollectionPage(parsed->get_object(), url, listing);
            Follow(listing);
            return;
        }
        TDocumentCheck check;
        const QString raised = CheckBytes(bytes, check);
        json::object o;
        if (check.kind == TDocumentKind::Collection && check.valid) {
            int manifests = 0;
            // Entries whose type is "Collection" count as collections and all others as manifests:
            // Manifest, Collection, Manifest gives 2 manifests and 1 collection.
            for (const TCollectionEntry& entry : check.collection.entries)
                manifests += entry.type == QLatin1String("Collection") ? 0 : 1;
            o["manifests"] = manifests;
            o["collections"] = int(check.collection.entries.size()) - manifests;
            ++FCollections;
            Report(url, QStringLiteral("collection"), QStringLiteral("collection, ") + CollectionSummary(check.collection), 0,
                   std::move(o));
            Follow(check.collection);
            return;
        }
        o["canvases"] = check.canvasCount;
        // A document counts as valid only when the check passed and nothing was thrown.
        if (check.valid && raised.isEmpty()) {
            Report(url, QStringLiteral("valid"), QStringLiteral("valid, %1 canvases").arg(check.canvasCount), 0, std::move(o));
            return;
        }
        // The first error tells why.
        QString why = raised;
        // The exception message wins; otherwise it is the first error or fatal error message,
        // which may be empty if there is none.
        for (qsizetype i = 0; why.isEmpty() && i < check.messages.size(); ++i)
            if (check.messages.Type(i) == msgFatalError || check.messages.Type(i) == msgError)
                why = check.messages.Text(i);
        o["reason"] = why.toStdString();
        Report(url, QStringLiteral("not valid"), QStringLiteral("not valid: ") + why, 1, std::move(o));
    }

    // Entries are queued as documents, while the next page is queued as a page.
    void Follow(const TCollectionListing& listing)
    {
        for (const TCollectionEntry& entry : listing.entries)
            Add(entry.id, false);
        Add(listing.next, true);
    }

    // Results that come in after Finish are dropped, so nothing prints after the summary. The
    // progress line is erased before each result line.
    void Report(const QString& url, const QString& result, const QString& line, int status, json::object o)
    {
        if (FFinished)
            return;
        ClearProgress();
        ++FCounts[result];
        if (FJson) {
            json::object out;
            out["url"] = url.toStdString();
            out["result"] = result.toStdString();
            // Strips the 16 characters of "cannot be read: " so the JSON reason holds only the
            // cause.
            if (line.startsWith(QLatin1String("cannot be read: ")))
                out["reason"] = line.mid(16).toStdString();
            for (auto& member : o)
                out[member.key()] = member.value();
            Print(QString::fromStdString(json::serialize(out)));
        } else {
            Print(QStringLiteral("Result for %1: %2").arg(url, line));
        }
        std::fflush(stdout);
        // Status 2 always wins, and 1 is set only over 0, so one unreadable document makes the
        // exit status 2 whatever else happened.
        if (status == 2)
            FStatus = 2;
        else if (status == 1 && FStatus == 0)
            FStatus = 1;
    }

    // Counts every result kind, collections included, and rewrites the same terminal line using
    // the carriage return.
    void ShowProgress()
    {
        if (!FProgress || FFinished)
            return;
        int done = 0;
        for (int n : FCounts)
            done += n;
        std::fprintf(stderr, "\r%d checked, %d under way, %d waiting ", done, int(FRunning.size()), int(FQueue.size()));
        std::fflush(stderr);
    }
    void ClearProgress()
    {
        // The carriage return and the ANSI erase-to-end-of-line sequence clear the progress line.
        if (FProgress)
            std::fputs("\r\033[K", stderr);
    }

    // Runs once. FFinished is set first, so Report, ShowProgress and StartQueued do nothing from
    // then on. Transfers still running are disconnected so they never reach Ended, and are deleted
    // later. `left` is counted before the clearing.
    void Finish()
    {
        if (FFinished)
            return;
        ClearProgress();
        FFinished = true;
        // What is under way or waiting is left unchecked.
        const int left = int(FRunning.size() + FQueue.size());
        for (auto& running : FRunning) {
            running.second.second->disconnect(this);
            running.second.second.release()->deleteLater();
        }
        FRunning.clear();
        FQueue.clear();
        const int valid = FCounts.value(QStringLiteral("valid"));
        const int invalid = FCounts.value(QStringLiteral("not valid"));
        const int unreadable = FCounts.value(QStringLiteral("cannot be read"));
        // Documents are the three per-document results plus collections; pages add nothing.
        const int documents = valid + invalid + unreadable + FCollections;
        if (FJson) {
            json::object summary;
            summary["documents"] = documents;
            summary["valid"] = valid;
            summary["not valid"] = invalid;
            summary["cannot be read"] = unreadable;
            summary["collections"] = FCollections;
            summary["interrupted"] = FInterrupted;
            summary["left"] = left;
            Print(QString::fromStdString(json::serialize(json::object{{"summary", summary}})));
        } else {
            // Plurals follow the counts: one document prints "1 document".
            Print(QStringLiteral("Checked %1 document%2: %3 collection%4, %5 valid, %6 not valid, %7 cannot be read%8")
                      .arg(documents)
                      .arg(documents == 1 ? "" : "s")
                      .arg(FCollections)
                      .arg(FCollections == 1 ? "" : "s")
                      .arg(valid)
                      .arg(invalid)
                      .arg(unreadable)
                      .arg(FInterrupted ? QStringLiteral(" (interrupted, %1 not checked)").arg(left) : QString()));
        }
        std::fflush(stdout);
        // Ends the exec in Run; the exit status comes from Run's return value, not from this call.
        QCoreApplication::exit(0);
    }

    const int FJobs;
    const bool FJson;
    const bool FProgress;
    // Every address ever added, plus a root file path, so no document is checked twice.
    QSet<QString> FSeen;
    std::deque<TJob> FQueue;
    std::map<TTransfer*, std::pair<TJob, std::unique_ptr<TTransfer>>> FRunning;
    // Number of reports per result word: "valid", "not valid", "cannot be read" and "collection".
    QHash<QString, int> FCounts;
    int FCollections = 0;
    // Worst status so far: 0, 1 or 2.
    int FStatus = 0;
    bool FInterrupted = false;
    bool FFinished = false;
};
} // namespace

// Options may come in any order among the sources. --lang and --fetch only matter with --pictures,
// and --jobs and --json only with --recursive.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        std::fputs(Usage, args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? 2 : 0;
    }
    bool pictures = false;
    bool recursive = false;
    bool fetch = false;
    bool asJson = false;
    int jobs = 8;
    QString lang;
    QStringList sources;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Takes the next argument as the option's value and skips over it; false when the option
        // is the last argument.
        const auto value = [&](QString& out) {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        QString text;
        if (a == QLatin1String("--pictures"))
            pictures = true;
        else if (a == QLatin1String("--recursive"))
            recursive = true;
        else if (a == QLatin1String("--fetch"))
            fetch = true;
        else if (a == QLatin1String("--json"))
            asJson = true;
        else if (a == QLatin1String("--lang")) {
            if (!value(lang) || lang.trimmed().isEmpty()) {
                std::fputs("folianne-validate: --lang needs a language tag\n", stderr);
                return 2;
            }
        } else if (a == QLatin1String("--jobs")) {
            bool ok = false;
            // A missing value leaves ok false, and a number below 1 is refused too.
            jobs = value(text) ? text.toInt(&ok) : 0;
            if (!ok || jobs < 1) {
                std::fputs("folianne-validate: --jobs needs a number of at least 1\n", stderr);
                return 2;
            }
        } else if (a.startsWith(QLatin1String("--"))) {
            std::fprintf(stderr, "folianne-validate: unknown option %s\n", a.toUtf8().constData());
            return 2;
        } else {
            // Everything not starting with "--" is a source, including single-dash words other
            // than -h.
            sources << a;
        }
    }
    // Each of these modes needs exactly one source, and the two cannot be combined.
    if ((pictures || recursive) && (sources.size() != 1 || (pictures && recursive))) {
        std::fputs("folianne-validate: --pictures and --recursive take one document\n", stderr);
        return 2;
    }
    if (pictures) {
        // The reader's language rules: the language asked for, then the system's.
        QStringList wanted = PreferredLanguages();
        if (!lang.isEmpty()) {
            wanted.removeAll(lang);
            wanted.prepend(lang);
        }
        return PrintPictures(sources.first(), wanted, fetch);
    }
    if (recursive) {
        TRecursiveCheck check(jobs, asJson);
        return check.Run(sources.first());
    }
    // Each source gets its messages and one result line. An unreadable source prints only to
    // standard error and sets status 2, which a later invalid document does not lower.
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
        // Messages gathered before a throw are still printed; after a throw the result is "not
        // valid" with the canvas count, and the outcome stays 1.
        const QString raised = CheckBytes(bytes, check);
        // Each line is made as it is printed.
        for (qsizetype i = 0; i < check.messages.size(); ++i)
            Print(check.messages.Line(i));
        if (!raised.isEmpty())
            std::fprintf(stderr, "folianne-validate: %s: %s\n", source.toUtf8().constData(), raised.toUtf8().constData());
        QString result;
        int outcome = 1;
        if (raised.isEmpty())
            outcome = CheckResult(check, result);
        else
            result = QStringLiteral("not valid, %1 canvases").arg(check.canvasCount);
        Print(QStringLiteral("Result for %1: %2").arg(source, result));
        if (outcome != 0 && status == 0)
            status = 1;
    }
    return status;
}
