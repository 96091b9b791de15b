#include "document/Document.h"

#include "document/PictureDecode.h"
#include "document/ThumbnailLoader.h"
#include "iiif/CanvasFill.h"
#include "iiif/CanvasObject.h"
#include "iiif/CanvasResources.h"
#include "iiif/DocumentLimits.h"
#include "iiif/Http.h"
#include "iiif/ImageUrl.h"
#include "iiif/InfoDocFetcher.h"
#include "iiif/JsonUtils.h"
#include "iiif/LanguageValue.h"
#include "iiif/Presentation3.h"
#include "iiif/RestEnvelope.h"
#include "iiif/Validator.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// Progress is reported at most this often (and with every batch of rows).
constexpr int kProgressIntervalMs = 40;

const json::array* FirstSequenceCanvases(const json::value& manifest)
{
    const json::object* root = manifest.if_object();
    const json::value* sequences = root ? jsonutil::Find(*root, "sequences") : nullptr;
    if (!sequences || !sequences->is_array() || sequences->get_array().empty())
        return nullptr;
    const json::object* first = sequences->get_array().front().if_object();
    const json::value* canvases = first ? jsonutil::Find(*first, "canvases") : nullptr;
    return canvases ? canvases->if_array() : nullptr;
}

// The languages of the manifest's texts; those of the canvas labels too
// unless the rows take their labels as plain text.
QStringList DocumentLanguages(const json::object& manifest, const json::array& canvases, bool withCanvasLabels)
{
    QStringList languages = ManifestLanguages(manifest);
    if (withCanvasLabels) {
        for (const json::value& element : canvases) {
            const json::object* canvas = element.if_object();
            if (const json::value* label = canvas ? jsonutil::Find(*canvas, "label") : nullptr)
                AddValueLanguages(*label, languages);
        }
    }
    return languages;
}

// A manifest named by a file:// address: it is read from the disk, not downloaded.
bool IsFileAddress(const QString& url)
{
    return url.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) && QUrl(url).isLocalFile();
}

// Opens the file of a manifest for reading: a plain file only (no device,
// pipe or folder); false with the reason when it cannot be read.
bool OpenManifestFile(QFile& file, QString& reason)
{
    const QFileInfo info(file);
    if (!info.isFile()) {
        reason = QString::fromLatin1(info.exists() ? "%1: not a file" : "%1: no such file").arg(file.fileName());
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        reason = QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

constexpr qint64 kFilePiece = 1024 * 1024;

// Reads a manifest file with the cap of a downloaded manifest, in pieces, so
// that a cancel is seen between them.
bool ReadManifestFile(const QString& path, TCancelGeneration generation, QByteArray& bytes, QString& reason)
{
    const qint64 cap = HttpSettings().Limit(TTransferKind::Manifest).maxBytes;
    QFile file(path);
    if (!OpenManifestFile(file, reason))
        return false;
    // Read straight into a buffer one byte longer than the file (one past the
    // cap at most), so that the end is seen without growing it; it grows
    // should the file have grown since.
    bytes.clear();
    bytes.resize(qMin(file.size() + 1, cap + 1));
    qint64 have = 0;
    for (;;) {
        if (IsCancelled(generation)) {
            bytes.clear();
            reason = QStringLiteral("Cancelled");
            return false;
        }
        if (have == bytes.size()) {
            if (have > cap)
                break;
            bytes.resize(qMin(have + kFilePiece, cap + 1));
        }
        const qint64 n = file.read(bytes.data() + have, qMin(kFilePiece, bytes.size() - have));
        if (n < 0) {
            bytes.clear();
            reason = QStringLiteral("%1: %2").arg(path, file.errorString());
            return false;
        }
        if (n == 0)
            break;
        have += n;
    }
    bytes.truncate(have);
    if (have > cap) {
        bytes.clear();
        reason = QStringLiteral("%1: the file is larger than %2 MB").arg(path).arg(cap / transferlimits::MB);
        return false;
    }
    return true;
}

// Whether the file holds exactly these bytes: read piece by piece into one
// small buffer and compared, so that a file unchanged since it was read
// costs no second copy of it.
bool FileHolds(const QString& path, const QByteArray& expected, TCancelGeneration generation)
{
    QFile file(path);
    QString reason;
    if (expected.isEmpty() || !OpenManifestFile(file, reason) || file.size() != expected.size())
        return false;
    QByteArray piece(kFilePiece, Qt::Uninitialized);
    qint64 at = 0;
    while (at < expected.size()) {
        if (IsCancelled(generation))
            return false;
        const qint64 n = file.read(piece.data(), qMin(kFilePiece, expected.size() - at));
        if (n <= 0 || std::memcmp(piece.constData(), expected.constData() + at, size_t(n)) != 0)
            return false;
        at += n;
    }
    char more = 0;
    return file.read(&more, 1) == 0; // and nothing after them
}

// What a validation read, to know the load's bytes again. A manifest up to
// kKeptWhole is kept as it came (compared byte for byte, and a file unchanged
// since serves as it is); a larger one only by its digest, so that it is not
// held twice while the load reads it again.
constexpr qsizetype kKeptWhole = 16 * 1024 * 1024;

class TValidatedBytes {
public:
    void Keep(QByteArray bytes)
    {
        Clear();
        FSize = bytes.size();
        if (bytes.size() <= kKeptWhole)
            FBytes = std::move(bytes);
        else
            FDigest = QCryptographicHash::hash(bytes, QCryptographicHash::Blake2b_256);
    }
    void Clear()
    {
        FBytes.clear();
        FDigest.clear();
        FSize = -1;
    }
    // The bytes themselves, when they were kept whole (else empty).
    const QByteArray& Whole() const { return FBytes; }
    bool Matches(const QByteArray& bytes) const
    {
        if (FSize < 0 || bytes.size() != FSize)
            return false;
        if (!FDigest.isEmpty())
            return QCryptographicHash::hash(bytes, QCryptographicHash::Blake2b_256) == FDigest;
        return bytes.isSharedWith(FBytes) || bytes == FBytes;
    }

private:
    QByteArray FBytes;
    QByteArray FDigest;
    qsizetype FSize = -1;
};

} // namespace

// The document's work off the window thread: transfers, parsing, validation
// and the fill. Everything here is asynchronous on the worker's own event
// loop; results go back to the document as queued calls, tagged with the open
// they belong to.
class TDocumentWorker : public QObject {
public:
    explicit TDocumentWorker(TDocument* document) : FDocument(document) {}

    void Validate(quint64 token, const QString& url, TCancelGeneration generation);
    // wanted: the languages the document's texts are read in.
    void Load(quint64 token, const QString& url, bool repository, TCancelGeneration generation, QStringList wanted);
    // Ends the open as refused for where its address came from: nothing is
    // requested or read. validation: as a validation, else as a load.
    void Refuse(quint64 token, const QString& reason, bool validation);
    // Ends every transfer and the fill; keeps what was validated.
    void Stop();
    // Reads the texts of the open document again in the languages now wanted
    // (which opens from now on read theirs in too); document: the open they
    // belong to.
    void ReadTexts(quint64 document, std::shared_ptr<const json::value> manifest, bool namesDescription,
                   bool namesMetadata, bool repository, QStringList wanted);

private:
    // Reports to the document on its thread, unless a newer open has begun.
    void Report(quint64 token, std::function<void(TDocument&)> report);
    void Probe(const QString& url, TCancelGeneration generation, std::function<void(bool, QString)> done);
    // done(answered, status, body, failure reason)
    using TDownloaded = std::function<void(bool, int, QByteArray, QString)>;
    void Download(const QString& url, TCancelGeneration generation, bool asClient, TDownloaded done);
    void Read(quint64 token, const QString& url, QByteArray bytes, bool repository, TCancelGeneration generation);
    void ReadCollectionDocument(quint64 token, const json::object& root);
    void Fail(quint64 token, const QString& message, const QString& envelope = QString());
    void Progress(quint64 token, int done, bool force);

    TDocument* FDocument;
    std::unique_ptr<TTransfer> FTransfer;
    // The last validated manifest, kept so that an identical download is not parsed again.
    TValidatedBytes FValidatedBytes;
    std::shared_ptr<json::value> FValidatedParse;
    std::shared_ptr<const json::value> FManifest;
    std::unique_ptr<TInfoDocFetcher> FFetcher;
    std::unique_ptr<TCanvasFill> FFill;
    QElapsedTimer FSinceProgress;
    int FProgressed = 0; // canvases the fill has come to
    quint64 FWork = 0; // steps of an older open check it
    // The document's wanted languages as last handed over (a copy: the
    // document's own list is its thread's).
    QStringList FWanted;
};

void TDocumentWorker::Report(quint64 token, std::function<void(TDocument&)> report)
{
    TDocument* document = FDocument;
    QMetaObject::invokeMethod(
        document,
        [document, token, report = std::move(report)] {
            if (document->FToken == token)
                report(*document);
        },
        Qt::QueuedConnection);
}

void TDocumentWorker::Stop()
{
    ++FWork;
    // The fill and the fetcher may be the ones calling: they end now and go
    // once the call has returned.
    if (FFill) {
        FFill->Stop();
        FFill.release()->deleteLater();
    }
    if (FFetcher) {
        FFetcher->CancelAll();
        FFetcher.release()->deleteLater();
    }
    FTransfer.reset();
    FManifest.reset();
}

void TDocumentWorker::Probe(const QString& url, TCancelGeneration generation, std::function<void(bool, QString)> done)
{
    if (IsFileAddress(url)) {
        // A file answers when it is there to be read.
        QString reason;
        QFile file(QUrl(url).toLocalFile());
        const bool readable = OpenManifestFile(file, reason);
        done(readable, reason);
        return;
    }
    QString problem;
    FTransfer = StartGet(url, TTransferOptions{TTransferKind::Probe, qint64(generation), true}, problem);
    if (!FTransfer) {
        done(false, problem);
        return;
    }
    TTransfer* transfer = FTransfer.get();
    connect(transfer, &TTransfer::finished, this, [this, transfer, done = std::move(done)] {
        const bool answered = transfer->Answered();
        const QString reason = transfer->FailureReason();
        FTransfer.release()->deleteLater();
        done(answered, reason);
    });
}

void TDocumentWorker::Download(const QString& url, TCancelGeneration generation, bool asClient, TDownloaded done)
{
    if (IsFileAddress(url)) {
        QByteArray bytes;
        QString reason;
        if (ReadManifestFile(QUrl(url).toLocalFile(), generation, bytes, reason))
            done(true, 200, std::move(bytes), QStringLiteral("OK"));
        else
            done(false, 0, QByteArray(), reason);
        return;
    }
    QString problem;
    FTransfer = StartGet(url, TTransferOptions{TTransferKind::Manifest, qint64(generation)}, problem,
                         asClient ? std::function<void(QNetworkRequest&)>(restclient::SetClientHeaders)
                                  : std::function<void(QNetworkRequest&)>());
    if (!FTransfer) {
        done(false, 0, QByteArray(), problem); // a malformed address fails as a transfer would
        return;
    }
    TTransfer* transfer = FTransfer.get();
    connect(transfer, &TTransfer::finished, this, [this, transfer, done = std::move(done)] {
        FTransfer.release()->deleteLater();
        // Answered: the status's reason phrase; otherwise why the transfer failed.
        done(transfer->Answered(), transfer->Status(), transfer->TakeBody(),
             transfer->Answered() ? transfer->ReasonPhrase() : transfer->FailureReason());
    });
}

void TDocumentWorker::Validate(quint64 token, const QString& url, TCancelGeneration generation)
{
    Stop();
    const quint64 work = FWork;
    auto report = [this, token](TValidation result) {
        Report(token, [result = std::move(result)](TDocument& d) {
            d.FOpening = false;
            if (result.outcome == TValidation::Valid)
                d.FValidatedCanvasCount = result.canvasCount;
            emit d.validated(result);
        });
    };
    Probe(url, generation, [=, this](bool answered, const QString& reason) {
        if (work != FWork)
            return;
        if (!answered) {
            // A file that cannot be read says nothing about the network.
            TValidation result;
            result.outcome = IsCancelled(generation) ? TValidation::Cancelled
                             : IsFileAddress(url)    ? TValidation::DownloadFailed
                                                     : TValidation::Unreachable;
            result.reason = reason;
            report(result);
            return;
        }
        Download(url, generation, false, [=, this](bool answered, int status, QByteArray bytes, QString reason) {
            if (work != FWork)
                return;
            TValidation result;
            if (!answered || status != 200) {
                result.outcome = IsCancelled(generation) ? TValidation::Cancelled : TValidation::DownloadFailed;
                if (answered) {
                    result.status = status;
                    result.statusText = reason;
                } else {
                    result.reason = reason;
                }
                report(result);
                return;
            }
            TDocumentCheck check;
            try {
                CheckDocument(std::string_view(bytes.constData(), size_t(bytes.size())), check);
                result.outcome = check.valid ? TValidation::Valid : TValidation::Invalid;
                result.kind = check.kind;
                result.canvasCount = check.canvasCount;
                result.lines = std::move(check.messages);
            } catch (const std::exception& e) {
                result.outcome = TValidation::Raised;
                result.reason = ExceptionMessage(e);
                result.lines.clear();
            }
            if (result.outcome == TValidation::Valid && check.parsed) {
                FValidatedBytes.Keep(std::move(bytes));
                FValidatedParse = std::make_shared<json::value>(std::move(*check.parsed));
            } else {
                FValidatedBytes.Clear();
                FValidatedParse.reset();
            }
            report(std::move(result));
        });
    });
}

void TDocumentWorker::Refuse(quint64 token, const QString& reason, bool validation)
{
    Stop();
    Report(token, [reason, validation](TDocument& d) {
        d.FOpening = false;
        if (validation) {
            TValidation result;
            result.outcome = TValidation::Refused;
            result.reason = reason;
            emit d.validated(result);
        } else {
            emit d.failed(TLoadFailure{reason, QString(), true});
        }
    });
}

void TDocumentWorker::Fail(quint64 token, const QString& message, const QString& envelope)
{
    TLoadFailure failure{message, envelope}; // before Stop, which may end what message belongs to
    Stop();
    Report(token, [failure](TDocument& d) {
        d.FOpening = false;
        d.FFilling = false;
        emit d.failed(failure);
    });
}

void TDocumentWorker::Progress(quint64 token, int done, bool force)
{
    if (!force && FSinceProgress.isValid() && FSinceProgress.elapsed() < kProgressIntervalMs)
        return;
    FSinceProgress.restart();
    Report(token, [done](TDocument& d) {
        d.FProgressCount = done;
        emit d.progress(done, d.FValidatedCanvasCount);
    });
}

void TDocumentWorker::Load(quint64 token, const QString& url, bool repository, TCancelGeneration generation,
                           QStringList wanted)
{
    Stop();
    FWanted = std::move(wanted);
    const quint64 work = FWork;
    Probe(url, generation, [=, this](bool answered, const QString& reason) {
        if (work != FWork)
            return;
        if (!answered && IsFileAddress(url) && !IsCancelled(generation)) {
            // A file gone since it was validated fails as its reading would.
            Fail(token, QStringLiteral("An Error occured: unable to open given IIIF manifest : ") + url + QStringLiteral(" (")
                            + reason + QLatin1Char(')'));
            return;
        }
        if (!answered) {
            Report(token, [reason, generation](TDocument& d) {
                d.FOpening = false;
                if (IsCancelled(generation))
                    emit d.cancelled();
                else
                    emit d.unreachable(reason);
            });
            return;
        }
        // The new document's state starts when its address has answered.
        Report(token, [url](TDocument& d) {
            d.Reset(url);
            d.FFilling = true;
            emit d.started();
        });
        if (IsFileAddress(url) && FValidatedParse && !FValidatedBytes.Whole().isEmpty()
            && FileHolds(QUrl(url).toLocalFile(), FValidatedBytes.Whole(), generation)) {
            // The file validated a moment ago, unchanged: its reading serves.
            Read(token, url, FValidatedBytes.Whole(), repository, generation);
            return;
        }
        Download(url, generation, true, [=, this](bool answered, int, QByteArray bytes, QString) {
            if (work != FWork)
                return;
            if (IsCancelled(generation)) {
                Stop();
                Report(token, [](TDocument& d) {
                    d.FOpening = false;
                    d.FFilling = false;
                    emit d.cancelled();
                });
                return;
            }
            if (!answered) {
                // The client's reply to a request that could not be made.
                Fail(token, QStringLiteral("An Error occured: unable to open given IIIF manifest : ") + url,
                     QString::fromUtf8(restclient::ConnectionFailedMessage));
                return;
            }
            Read(token, url, std::move(bytes), repository, generation);
        });
    });
}

void TDocumentWorker::Read(quint64 token, const QString& url, QByteArray bytes, bool repository,
                           TCancelGeneration generation)
{
    // The validator's reading serves when the bytes are the ones it read.
    std::shared_ptr<json::value> parsed;
    if (FValidatedParse && FValidatedBytes.Matches(bytes)) {
        parsed = std::move(FValidatedParse);
    } else if (auto fresh = jsonutil::TryParse(std::string_view(bytes.constData(), size_t(bytes.size())),
                                                json::make_shared_resource<json::monotonic_resource>())) {
        parsed = std::make_shared<json::value>(std::move(*fresh));
    }
    FValidatedParse.reset();
    FValidatedBytes.Clear();

    QStringList detail;
    QStringList basic;
    CurrentDocumentInfo info;
    QString infoError;
    TDocumentKind kind = TDocumentKind::Manifest2;
    const bool namesDescription = bytes.contains(QByteArrayView("\"description\""));
    const bool namesMetadata = bytes.contains(QByteArrayView("\"metadata\""));
    if (parsed && parsed->is_object()) {
        const json::object& manifest = parsed->get_object();
        QString envelope;
        if (CheckResponseError(&manifest, &envelope)) {
            Fail(token, QStringLiteral("An Error occured: unable to open given IIIF manifest : ") + url, envelope);
            return;
        }
        kind = repository ? TDocumentKind::Manifest2 : DocumentKind(manifest);
        if (kind == TDocumentKind::Collection) {
            ReadCollectionDocument(token, manifest);
            return;
        }
        // The canvases are counted before anything else is read.
        const json::value* items = jsonutil::Find(manifest, "items");
        const json::array* counted = kind == TDocumentKind::Manifest3 ? (items ? items->if_array() : nullptr)
                                                                      : FirstSequenceCanvases(*parsed);
        if (counted && counted->size() > documentlimits::MaxCanvases) {
            Stop();
            Report(token, [](TDocument& d) {
                d.FOpening = false;
                d.FFilling = false;
                emit d.failed(TLoadFailure{documentlimits::TooManyCanvasesText(), QString(), true});
            });
            return;
        }
        try {
            if (kind == TDocumentKind::Manifest3) {
                Presentation3MetadataLines(manifest, &detail, FWanted);
                Presentation3BasicInfoLines(manifest, &basic, FWanted);
            } else {
                FillMetadataLines(manifest, namesDescription, namesMetadata, &detail, FWanted);
                FillBasicInfoLines(manifest, &basic, FWanted);
            }
        } catch (const std::exception& e) {
            Fail(token, ExceptionMessage(e));
            return;
        }
        // Read for the collection; its error is the collection's to report.
        try {
            info = kind == TDocumentKind::Manifest3 ? Presentation3Info(manifest, FWanted)
                                                    : DocumentInfoFromManifest(manifest, FWanted);
        } catch (const std::exception& e) {
            infoError = ExceptionMessage(e);
        }
    }
    bytes = QByteArray();
    // A version 3 manifest's rows need no information documents: all are read at once.
    std::vector<TPictureRow> rows3;
    QString soundAndVideo;
    const json::array* canvases = nullptr;
    if (kind == TDocumentKind::Manifest3) {
        try {
            rows3 = Presentation3Pictures(parsed->get_object(), FWanted);
        } catch (const std::exception& e) {
            Fail(token, ExceptionMessage(e));
            return;
        }
        // Sound or video only: the document opens with its texts and says what it holds.
        soundAndVideo = Presentation3SoundAndVideoNote(parsed->get_object());
        const bool pictures =
            std::any_of(rows3.cbegin(), rows3.cend(), [](const TPictureRow& row) { return row.Missing.isEmpty(); });
        if (!pictures && soundAndVideo.isEmpty()) {
            Stop();
            Report(token, [](TDocument& d) {
                d.FOpening = false;
                d.FFilling = false;
                emit d.failed(TLoadFailure{QStringLiteral("This document has no pictures to show."), QString(), true});
            });
            return;
        }
    } else {
        canvases = parsed ? FirstSequenceCanvases(*parsed) : nullptr;
        if (!canvases || canvases->empty()) {
            Fail(token, QStringLiteral("The document has no pictures."));
            return;
        }
    }
    FManifest = parsed;
    const int count = canvases ? int(canvases->size()) : int(rows3.size());
    const bool rightToLeft = ViewingDirection(parsed->get_object()) == QLatin1String("right-to-left");
    const QStringList languages = canvases ? DocumentLanguages(parsed->get_object(), *canvases, !repository)
                                           : Presentation3Languages(parsed->get_object());
    Report(token, [=](TDocument& d) {
        d.FCanvasCount = count;
        d.FManifest = parsed;
        d.FMetadataLines = detail;
        d.FBasicInfoLines = basic;
        d.FInfo = info;
        d.FInfoError = infoError;
        d.FLanguages = languages;
        d.FNamesDescription = namesDescription;
        d.FNamesMetadata = namesMetadata;
        d.FRepository = repository;
        d.FKind = kind;
        d.FRightToLeft = rightToLeft;
        d.FSoundAndVideo = soundAndVideo;
        emit d.opened();
    });

    auto deliver = [this, token](std::vector<TPictureRow> rows) {
        Report(token, [rows = std::move(rows)](TDocument& d) mutable {
            const int first = d.FPictures.RecordCount();
            QList<std::pair<int, QString>> missing;
            for (TPictureRow& row : rows) {
                // Read before the language was chosen: the label in that language.
                if (row.ID >= 0 && size_t(row.ID) < d.FCanvasLabels.size())
                    row.pLabel = d.FCanvasLabels[size_t(row.ID)];
                if (!row.Missing.isEmpty())
                    missing.append({int(row.ID), row.Missing});
                d.FPictures.Append(std::move(row));
            }
            emit d.rowsReady(first, int(rows.size()));
            for (const auto& [index, reason] : missing)
                emit d.canvasMissing(index, reason);
        });
    };
    auto finish = [this, token] {
        Report(token, [](TDocument& d) {
            d.FOpening = false;
            d.FFilling = false;
            emit d.loaded();
        });
    };

    if (!canvases) {
        deliver(std::move(rows3));
        Progress(token, count, true);
        finish();
        return;
    }

    if (repository) {
        // The repository's own manifests: the first image resource of each canvas.
        std::vector<TPictureRow> rows;
        QStringList ids;
        for (size_t i = 0; i < canvases->size(); ++i) {
            try {
                const json::object* canvas = canvases->at(i).if_object();
                if (!canvas)
                    throw EFolianneError(QStringLiteral("Canvas number %1 is not a JSON object").arg(i));
                ids.clear();
                GetImageResourceIds(*canvas, ids);
                if (ids.isEmpty())
                    throw EFolianneError(QStringLiteral("Canvas number %1 has no image").arg(i));
                TPictureRow row;
                row.ID = qint32(i);
                row.ResId = ids.first();
                row.Location = RewriteImageUrl(row.ResId, QString(), QStringLiteral(",130"), QString(), QString(), QString());
                const json::value* label = jsonutil::Find(*canvas, "label");
                row.pLabel = label ? DisplayValueText(*label) : QString();
                rows.push_back(std::move(row));
            } catch (const std::exception& e) {
                if (!rows.empty())
                    deliver(std::move(rows));
                Fail(token, ExceptionMessage(e));
                return;
            }
        }
        deliver(std::move(rows));
        finish();
        FManifest.reset();
        return;
    }

    FFetcher = std::make_unique<TInfoDocFetcher>(generation);
    FFill = std::make_unique<TCanvasFill>(*canvases, *FFetcher);
    FFill->SetWantedLanguages(FWanted);
    FSinceProgress.invalidate();
    FProgressed = 0;
    FFill->OnProgress = [this, token](int index) {
        FProgressed = index + 1;
        Progress(token, FProgressed, index == 0);
    };
    FFill->OnRows = [this, token, deliver](std::vector<TPictureRow>& rows) {
        deliver(std::move(rows));
        rows.clear();
        // Rows go out when the fill waits or after a batch: the count shown is current then.
        Progress(token, FProgressed, true);
    };
    FFill->OnFailed = [this, token](int, const QString& message) { Fail(token, message); };
    FFill->OnFinished = [this, token, finish, count] {
        Progress(token, count, true);
        finish();
        // The fill's objects go once this call has returned.
        QTimer::singleShot(0, this, [this] {
            FFill.reset();
            FFetcher.reset();
            FManifest.reset();
        });
    };
    FFill->Start();
}

void TDocumentWorker::ReadCollectionDocument(quint64 token, const json::object& root)
{
    TCollectionListing listing;
    ReadCollection(root, listing, FWanted);
    if (listing.entries.isEmpty() && listing.next.isEmpty()) {
        Fail(token, QStringLiteral("The collection lists no documents."));
        return;
    }
    Report(token, [listing = std::move(listing)](TDocument& d) {
        d.FOpening = false;
        d.FFilling = false;
        d.FKind = TDocumentKind::Collection;
        d.FCollection = listing;
        d.FInfo = CurrentDocumentInfo{listing.id, listing.label, QString(), {}};
        emit d.collectionOpened();
    });
}

void TDocumentWorker::ReadTexts(quint64 document, std::shared_ptr<const json::value> manifest, bool namesDescription,
                                bool namesMetadata, bool repository, QStringList wanted)
{
    FWanted = std::move(wanted);
    const json::object* root = manifest->if_object();
    if (!root)
        return;
    // The manifest was read once without an error: only the language differs now.
    const bool three = !repository && IsPresentation3(*root);
    std::optional<QStringList> detail(std::in_place);
    std::optional<QStringList> basic(std::in_place);
    try {
        if (three)
            Presentation3MetadataLines(*root, &*detail, FWanted);
        else
            FillMetadataLines(*root, namesDescription, namesMetadata, &*detail, FWanted);
    } catch (const std::exception&) {
        detail.reset();
    }
    try {
        if (three)
            Presentation3BasicInfoLines(*root, &*basic, FWanted);
        else
            FillBasicInfoLines(*root, &*basic, FWanted);
    } catch (const std::exception&) {
        basic.reset();
    }
    CurrentDocumentInfo info;
    QString infoError;
    try {
        info = three ? Presentation3Info(*root, FWanted) : DocumentInfoFromManifest(*root, FWanted);
    } catch (const std::exception& e) {
        infoError = ExceptionMessage(e);
    }
    // The repository's rows take their labels as plain text: no language to choose.
    std::vector<QString> labels;
    if (three) {
        try {
            for (const TPictureRow& row : Presentation3Pictures(*root, FWanted))
                labels.push_back(row.pLabel);
        } catch (const std::exception&) {
            labels.clear();
        }
    } else if (const json::array* canvases = repository ? nullptr : FirstSequenceCanvases(*manifest)) {
        labels.reserve(canvases->size());
        for (const json::value& element : *canvases) {
            const json::object* canvas = element.if_object();
            labels.push_back(canvas ? ReadCanvasLabel(*canvas, FWanted) : QString());
        }
    }
    TDocument* target = FDocument;
    QMetaObject::invokeMethod(
        target,
        [target, document, detail, basic, info, infoError, labels = std::move(labels)]() mutable {
            TDocument& d = *target;
            if (d.FTextsDocument != document)
                return;
            if (detail)
                d.FMetadataLines = *detail;
            if (basic)
                d.FBasicInfoLines = *basic;
            d.FInfo = info;
            d.FInfoError = infoError;
            for (int i = 0; i < d.FPictures.RecordCount(); ++i) {
                TPictureRow& row = d.FPictures.Row(i);
                if (row.ID >= 0 && size_t(row.ID) < labels.size())
                    row.pLabel = labels[size_t(row.ID)];
            }
            d.FCanvasLabels = std::move(labels);
            emit d.textsChanged();
        },
        Qt::QueuedConnection);
}

// --- the document, on the window's thread ---

TDocument::TDocument(QImage placeholder, QObject* parent)
    : QObject(parent)
    , FThumbnails(std::make_unique<TThumbnailLoader>(std::move(placeholder)))
{
    FPictures.Open();
    FThread.setObjectName(QStringLiteral("Document"));
    FWorker = new TDocumentWorker(this);
    FWorker->moveToThread(&FThread);
    FThread.start();
    connect(FThumbnails.get(), &TThumbnailLoader::thumbnailReady, this, [this](int row, const QImage& image) {
        if (!HasPicture(row))
            return;
        TPictureRow& r = FPictures.Row(row);
        r.Bitmap = image;
        r.Dirty = false;
        r.ThumbError.clear();
        emit thumbnailReady(row);
    });
    // A failed thumbnail stays to be loaded: the next pass tries it again.
    connect(FThumbnails.get(), &TThumbnailLoader::thumbnailFailed, this, [this](int row, const QString& reason) {
        if (!HasPicture(row))
            return;
        FPictures.Row(row).ThumbError = reason;
        emit thumbnailFailed(row);
    });
}

TDocument::~TDocument()
{
    FPictureDecodes.Cancel();
    ++FToken;
    FPictureTransfer.reset();
    FThumbnails->StopAll();
    // The worker goes on its own thread, aborting what it still runs.
    TDocumentWorker* worker = std::exchange(FWorker, nullptr);
    QMetaObject::invokeMethod(
        worker,
        [worker] {
            worker->Stop();
            delete worker;
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    FThread.wait();
}

void TDocument::Post(std::function<void(TDocumentWorker&)> job)
{
    TDocumentWorker* worker = FWorker;
    QMetaObject::invokeMethod(worker, [worker, job = std::move(job)] { job(*worker); }, Qt::QueuedConnection);
}

void TDocument::Validate(const QString& url, TCancelGeneration generation, TOpenOrigin origin)
{
    const quint64 token = ++FToken;
    FOpening = true;
    const QString refusal = OpenRefusal(url, origin);
    Post([token, url, generation, refusal](TDocumentWorker& w) {
        if (refusal.isEmpty())
            w.Validate(token, url, generation);
        else
            w.Refuse(token, refusal, true);
    });
}

void TDocument::Load(const QString& url, bool repository, TCancelGeneration generation, TOpenOrigin origin)
{
    const quint64 token = ++FToken;
    FOpening = true;
    const QString refusal = OpenRefusal(url, origin);
    Post([token, url, repository, generation, refusal, wanted = WantedLanguages()](TDocumentWorker& w) {
        if (refusal.isEmpty())
            w.Load(token, url, repository, generation, wanted);
        else
            w.Refuse(token, refusal, false);
    });
}

void TDocument::CancelOpen()
{
    ++FToken;
    FOpening = false;
    FFilling = false;
    Post([](TDocumentWorker& w) { w.Stop(); });
}

void TDocument::StopFill()
{
    if (!FFilling)
        return;
    // Rows on their way to this thread are dropped with the rest of the fill's reports.
    ++FToken;
    FOpening = false;
    FFilling = false;
    FStopped = true;
    Post([](TDocumentWorker& w) { w.Stop(); });
}

void TDocument::Close()
{
    CancelOpen();
    Reset(QString());
}

void TDocument::Reset(const QString& url)
{
    StopThumbnails();
    CancelPicture();
    FPictures.EmptyTable();
    FUrl = url;
    FStopped = false;
    FCanvasCount = 0;
    FProgressCount = 0;
    FManifest.reset();
    FManifestText.clear();
    FMetadataLines.clear();
    FBasicInfoLines.clear();
    FInfo = CurrentDocumentInfo();
    FInfoError.clear();
    FKind = TDocumentKind::Manifest2;
    FRightToLeft = false;
    FSoundAndVideo.clear();
    FCollection = TCollectionListing();
    FLanguages.clear();
    FCanvasLabels.clear();
    ++FTextsDocument;
    SetCurrentPictureIndex(-1);
}

QStringList TDocument::WantedLanguages() const
{
    return FChosenLanguages.isEmpty() ? PreferredLanguages() : FChosenLanguages;
}

QString TDocument::TextLanguage() const
{
    for (const QString& wanted : WantedLanguages()) {
        for (const QString& language : FLanguages)
            if (language.compare(wanted, Qt::CaseInsensitive) == 0)
                return language;
        for (const QString& language : FLanguages)
            if (LanguagePart(language) == LanguagePart(wanted))
                return language;
    }
    return FLanguages.value(0);
}

void TDocument::SetTextLanguage(const QString& language)
{
    if (!FManifest)
        return;
    // This document's choice alone: nothing process-wide changes, and the
    // worker reads with its own copy.
    QStringList wanted = PreferredLanguages();
    wanted.removeAll(language);
    wanted.prepend(language);
    FChosenLanguages = wanted;
    Post([document = FTextsDocument, manifest = FManifest, namesDescription = FNamesDescription,
          namesMetadata = FNamesMetadata, repository = FRepository, wanted](TDocumentWorker& w) {
        w.ReadTexts(document, manifest, namesDescription, namesMetadata, repository, wanted);
    });
}

const QByteArray& TDocument::currentIIIFJsonText()
{
    if (FManifestText.isEmpty() && FManifest)
        FManifestText = jsonutil::WriteIndentedUtf8(*FManifest, 2);
    return FManifestText;
}

void TDocument::SetCurrentPictureIndex(int index)
{
    if (index == FCurrent)
        return;
    const int previous = std::exchange(FCurrent, index);
    emit currentPictureChanged(previous, index);
}

void TDocument::RequestPicture(const QString& url, const QString& sizedUrl, TCancelGeneration generation)
{
    CancelPicture();
    FPictureBare = url;
    FPictureSized = sizedUrl;
    PictureStep(sizedUrl, generation, false);
}

void TDocument::PictureStep(const QString& url, TCancelGeneration generation, bool bare)
{
    QString problem;
    FPictureTransfer = StartGet(url, TTransferOptions{TTransferKind::Image, qint64(generation)}, problem);
    auto failed = [this, generation, bare](const QString& reason) {
        if (IsCancelled(generation)) {
            emit pictureFailed(true, false, transfertext::Cancelled());
        } else if (!bare && FPictureBare != FPictureSized) {
            PictureStep(FPictureBare, generation, true);
        } else {
            emit pictureFailed(false, false, reason);
        }
    };
    if (!FPictureTransfer) {
        // Reported from the event loop, as a transfer's end would be.
        QTimer::singleShot(0, this, [failed, problem] { failed(problem); });
        return;
    }
    TTransfer* transfer = FPictureTransfer.get();
    connect(transfer, &TTransfer::finished, this, [this, transfer, url, failed] {
        std::unique_ptr<TTransfer> done = std::move(FPictureTransfer);
        done.release()->deleteLater();
        if (!transfer->Answered()) {
            failed(transfer->FailureReason());
            return;
        }
        if (transfer->Status() != 200) {
            failed(QStringLiteral("HTTP %1 %2").arg(transfer->Status()).arg(transfer->ReasonPhrase()).trimmed());
            return;
        }
        // Decoded off the window's thread; a newer request drops the result.
        FPictureDecoding = true;
        // A picture larger than the view can show is decoded at the size it is shown at.
        FPictureDecodes.Run([body = transfer->TakeBody(), fit = FPictureFit] { return picturedecode::Decode(body, fit); },
                            [this, url](const picturedecode::TDecoded& decoded) {
                                if (!FPictureDecoding)
                                    return;
                                FPictureDecoding = false;
                                if (!decoded.image.isNull())
                                    emit pictureReady(decoded.image, url);
                                else if (decoded.problem == picturedecode::NotAPicture())
                                    emit pictureFailed(false, true, QStringLiteral("the answer is not a picture"));
                                else
                                    emit pictureFailed(false, true, QStringLiteral("the picture is ") + decoded.problem);
                            });
    });
}

void TDocument::CancelPicture()
{
    FPictureDecodes.Cancel();
    FPictureDecoding = false;
    FPictureTransfer.reset();
}

QVector<TThumbnailJob> TDocument::ThumbnailJobs(int first, int count) const
{
    QVector<TThumbnailJob> jobs;
    const int end = std::min(first + count, FPictures.RecordCount());
    for (int row = std::max(0, first); row < end; ++row) {
        const TPictureRow& r = FPictures.Row(row);
        if (!r.Dirty || !r.Missing.isEmpty())
            continue; // loaded, or nothing to load
        TThumbnailJob job;
        job.row = row;
        job.placeholder = r.DumbImg && !r.IsThumb;
        job.size = FThumbnailSize;
        job.url = (r.IsThumb ? r.ThumbUrl
                             : RewriteImageUrl(r.Location, QString(), QStringLiteral(",150"), QString(), QString(), QString()))
                      .trimmed();
        jobs.push_back(std::move(job));
    }
    return jobs;
}

void TDocument::SetThumbnailSize(const QSize& size)
{
    if (size == FThumbnailSize)
        return;
    FThumbnailSize = size;
    if (size.isEmpty())
        return;
    // Thumbnails loaded for larger cells (or before the cells were laid out) shrink with them.
    for (int i = 0; i < FPictures.RecordCount(); ++i) {
        QImage& bitmap = FPictures.Row(i).Bitmap;
        const QSize kept = picturedecode::KeptSize(bitmap.size(), size);
        if (kept != bitmap.size())
            bitmap = bitmap.scaled(kept, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
}

void TDocument::LoadThumbnails(int first, int count) { FThumbnails->StartPass(ThumbnailJobs(first, count)); }

void TDocument::AddThumbnails(int first, int count) { FThumbnails->AddToPass(ThumbnailJobs(first, count)); }

void TDocument::StopThumbnails() { FThumbnails->StopAll(); }

void TDocument::ClearDirtyData()
{
    StopThumbnails();
    for (int i = 0; i < FPictures.RecordCount(); ++i) {
        TPictureRow& r = FPictures.Row(i);
        r.Bitmap = QImage();
        r.Dirty = true;
    }
}
