#pragma once
// The open document: its manifest, its picture table, the current picture, the
// validator's findings, and the work that fills them.
//
// The document does its network and parsing work on a thread of its own and
// never waits: the window asks, and the document reports by signals what has
// happened (validated, unreachable, started, opened, rows ready, loaded,
// failed, cancelled, thumbnail ready, picture ready). It shows nothing and
// asks nobody; the window turns its reports into what the user sees.
//
// Opening is progressive: rows arrive in canvas order while the information
// documents of later canvases are still on their way, so picture 0 can be
// shown long before the last row is written.
#include "document/OffThread.h"
#include "iiif/DocumentCheck.h"
#include "iiif/DocumentInfo.h"
#include "iiif/OpenTarget.h"
#include "iiif/PictureTable.h"
#include "iiif/Transfer.h"

#include <QImage>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <boost/json/value.hpp>
#include <memory>
#include <vector>

class TThumbnailLoader;
class TDocumentWorker;

// What validating a manifest found.
struct TValidation {
    enum TOutcome {
        Unreachable,    // no answer to the probe
        DownloadFailed, // no reply, or a status other than 200
        Raised,         // reading the manifest raised an error (reason)
        Invalid,
        Valid,
        Cancelled,
        Refused,        // the address may not be opened from where it came (reason)
    };
    TOutcome outcome = Unreachable;
    QString reason;     // why a transfer failed, or the error raised
    int status = 0;     // a download that was answered with another status than 200: that status
    QString statusText; // and its reason phrase
    TValidatorMessages lines; // the validator's messages, in order (Line(i) as shown)
    int canvasCount = 0;
    TDocumentKind kind = TDocumentKind::Manifest2; // what the document was read as
};

// What a failed load reports.
struct TLoadFailure {
    QString message;         // the error's message
    QString envelopeMessage; // the message of an error envelope the server sent, if any
    bool plain = false;      // the message says all: it is shown as it is
};

class TDocument : public QObject {
    Q_OBJECT
public:
    explicit TDocument(QImage placeholder, QObject* parent = nullptr);
    ~TDocument() override; // ends every transfer at once

    // --- opening ---
    // Validates the manifest at url; ends with validated(). origin: where
    // the address came from; an address a document named that may not be
    // opened (OpenRefusal) ends as Refused without a request or a read.
    void Validate(const QString& url, TCancelGeneration generation, TOpenOrigin origin = TOpenOrigin::User);
    // Loads the manifest at url: unreachable(), or started() then either
    // failed()/cancelled() or opened(), rowsReady()... and loaded(). An
    // address refused for its origin fails (plain) without a request.
    // repository: the lighter fill for the repository's own manifests.
    void Load(const QString& url, bool repository, TCancelGeneration generation,
              TOpenOrigin origin = TOpenOrigin::User);
    // Ends the validation or load under way; nothing more of it is reported.
    void CancelOpen();
    // Ends the fill under way and keeps the rows written so far: the
    // document stays open with them, and the rest never come (Stopped()).
    // Nothing more of the fill is reported. Does nothing when no fill runs.
    void StopFill();
    // The last fill was stopped before its last row: the rows from
    // PictureCount() to CanvasCount() are not loaded. Opening the address
    // again reads the document whole.
    bool Stopped() const { return FStopped; }
    // Empties the document.
    void Close();
    bool Opening() const { return FOpening; }
    // The load has started and not yet written its last row.
    bool Filling() const { return FFilling; }

    // --- what the document holds ---
    const QString& currentDocumentUrl() const { return FUrl; }
    // Canvases of the last validated manifest (the progress denominator).
    int manifestCanvasCount() const { return FValidatedCanvasCount; }
    // Canvases of the open manifest (rows still to come included).
    int CanvasCount() const { return FCanvasCount; }
    // Canvases written so far.
    int canvasProgressCount() const { return FProgressCount; }
    const TPictures& Pictures() const { return FPictures; }
    int PictureCount() const { return FPictures.RecordCount(); }
    const TPictureRow& Picture(int index) const { return FPictures.Row(index); }
    bool HasPicture(int index) const { return index >= 0 && index < FPictures.RecordCount(); }
    const QStringList& MetadataLines() const { return FMetadataLines; }
    const QStringList& BasicInfoLines() const { return FBasicInfoLines; }
    const CurrentDocumentInfo& Info() const { return FInfo; }
    // What the open document was read as.
    TDocumentKind Kind() const { return FKind; }
    // The pages are read from right to left (the manifest's viewingDirection).
    bool RightToLeft() const { return FRightToLeft; }
    // What is shown in place of the gallery of a document that holds only
    // sound or video (see Presentation3SoundAndVideoNote); empty otherwise.
    const QString& SoundAndVideo() const { return FSoundAndVideo; }
    // The entries of an open collection (empty otherwise).
    const TCollectionListing& Collection() const { return FCollection; }
    // Why Info() could not be read from the manifest (null when it could).
    const QString& InfoError() const { return FInfoError; }
    bool HasManifest() const { return bool(FManifest); }
    // The languages the document's texts are given in (its label,
    // description, attribution, metadata and canvas labels), as tagged in the
    // manifest, in order of first appearance; read at open.
    const QStringList& Languages() const { return FLanguages; }
    // The one of them the texts are shown in: the first of
    // WantedLanguages() that the document offers, else its first language;
    // empty when the document offers none.
    QString TextLanguage() const;
    // The languages this document reads its texts in, most wanted first: the
    // language last chosen (SetTextLanguage) before PreferredLanguages(), or
    // PreferredLanguages() alone until one is chosen. The choice is the
    // document's own: other documents read in theirs, and it stays for the
    // next manifest opened in this document.
    QStringList WantedLanguages() const;
    // Shows the texts in language from now on (it comes first among the
    // document's wanted languages): the metadata and basic information lines,
    // Info() and every row's label are read again on the document's thread;
    // ends with textsChanged(). Does nothing without a manifest.
    void SetTextLanguage(const QString& language);
    // The manifest as indented JSON text (UTF-8), made on the first call.
    const QByteArray& currentIIIFJsonText();

    // --- current picture ---
    int CurrentPictureIndex() const { return FCurrent; }
    void SetCurrentPictureIndex(int index);
    // Fetches a picture (the sized address first, then the bare one); ends
    // with pictureReady() or pictureFailed(). A newer request replaces it.
    // The picture is decoded within PictureFit().
    void RequestPicture(const QString& url, const QString& sizedUrl, TCancelGeneration generation);
    // The most the full view shows a picture at (its device pixels): larger
    // pictures are decoded to fit within it; empty: at their own size.
    void SetPictureFit(const QSize& size) { FPictureFit = size; }
    const QSize& PictureFit() const { return FPictureFit; }
    void CancelPicture();
    bool PictureLoading() const { return bool(FPictureTransfer) || FPictureDecoding; }

    // --- thumbnails ---
    // Starts the pass of the rows [first, first + count) still without a
    // thumbnail (rows not yet written are skipped); a pass under way ends.
    void LoadThumbnails(int first, int count);
    // The same for rows just written, added to the pass under way.
    void AddThumbnails(int first, int count);
    void StopThumbnails();
    // The most a thumbnail is kept at (pixels), for passes started from now
    // on; empty: TThumbnailLoader::DefaultSize. Thumbnails already kept
    // larger are scaled down to it.
    void SetThumbnailSize(const QSize& size);
    const QSize& ThumbnailSize() const { return FThumbnailSize; }
    // Empties every thumbnail, so that they are loaded again.
    void ClearDirtyData();
    TThumbnailLoader& Thumbnails() { return *FThumbnails; }

signals:
    void validated(const TValidation& result);
    void unreachable(const QString& reason);
    // The manifest's address answered: the previous document is gone.
    void started();
    // The manifest is read: its canvas count and descriptions are known.
    void opened();
    void rowsReady(int first, int count);
    // The row of canvas `index`, just written, has no picture (TPictureRow::Missing).
    void canvasMissing(int index, const QString& reason);
    void progress(int done, int total);
    void loaded();
    // The address is a collection: it lists documents instead of showing
    // pictures. The load ends here; the listing is Collection().
    void collectionOpened();
    void failed(const TLoadFailure& failure);
    void cancelled();
    void thumbnailReady(int row);
    // The row's thumbnail could not be had; its ThumbError tells why.
    void thumbnailFailed(int row);
    void currentPictureChanged(int previous, int current);
    // The texts were read again in another language (SetTextLanguage).
    void textsChanged();
    void pictureReady(const QImage& image, const QString& url);
    // notAnImage: bytes arrived that are no picture. reason: why, in words
    // ("HTTP 404 Not Found", the transfer's failure).
    void pictureFailed(bool cancelled, bool notAnImage, const QString& reason);

private:
    friend class TDocumentWorker;
    void Post(std::function<void(TDocumentWorker&)> job);
    void PictureStep(const QString& url, TCancelGeneration generation, bool bare);
    // Empties what the document holds; url: the address of the one to come.
    void Reset(const QString& url);
    QVector<struct TThumbnailJob> ThumbnailJobs(int first, int count) const;

    QThread FThread;
    TDocumentWorker* FWorker = nullptr;
    quint64 FToken = 0; // the open under way; reports of older ones are dropped
    bool FOpening = false;
    bool FFilling = false;
    bool FStopped = false;
    QString FUrl;
    int FValidatedCanvasCount = 0;
    int FCanvasCount = 0;
    int FProgressCount = 0;
    TPictures FPictures;
    std::shared_ptr<const boost::json::value> FManifest;
    QByteArray FManifestText;
    QStringList FMetadataLines;
    QStringList FBasicInfoLines;
    CurrentDocumentInfo FInfo;
    QString FInfoError;
    QStringList FLanguages;
    QStringList FChosenLanguages; // WantedLanguages() after a choice; empty before
    // What the texts are read again from: how the manifest's text named its
    // sections, and whether its rows took their labels as plain text.
    bool FNamesDescription = false;
    bool FNamesMetadata = false;
    bool FRepository = false;
    TDocumentKind FKind = TDocumentKind::Manifest2;
    bool FRightToLeft = false;
    QString FSoundAndVideo;
    TCollectionListing FCollection;
    // Every canvas's label in the language last chosen (none before a
    // choice): rows written later take theirs from here.
    std::vector<QString> FCanvasLabels;
    quint64 FTextsDocument = 0; // a reading of the texts for an older document is dropped
    int FCurrent = -1;
    std::unique_ptr<TThumbnailLoader> FThumbnails;
    QSize FThumbnailSize;
    QSize FPictureFit;
    std::unique_ptr<class TTransfer> FPictureTransfer;
    QString FPictureSized;
    QString FPictureBare;
    bool FPictureDecoding = false;
    // The picture's decode; a newer request (CancelPicture) drops an older one's result.
    TOffThread FPictureDecodes{this};
};
