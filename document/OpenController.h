#pragma once
// The open of a document, from the address to its last row: validation, load
// and fill, one at a time, with one Cancel for all of it.
//
// The controller drives the document (Document.h) and follows its reports; it
// shows nothing and asks nobody. The window asks it by calls (Open, Cancel,
// StopFill, PictureShown) and turns its signals into what the user sees: the
// overlay, the gallery, picture 0, the status line, the validator's pane.
//
// An open runs without waiting. It validates, then loads (both behind the
// window's overlay: the open holds the window); once the first rows are
// written the window shows picture 0 and says so (PictureShown), which ends
// the command (commandEnded); the rest of the rows fill in behind it and the
// open ends (finished) with the last one. A fill can be stopped, keeping the
// rows read; a new open stops it first.
#include "iiif/OpenTarget.h"
#include "iiif/Transfer.h"

#include <QObject>
#include <QString>
#include <functional>

class TDocument;
struct TValidation;
struct TLoadFailure;

class TOpenController : public QObject {
    Q_OBJECT
public:
    enum class TStage {
        None,       // no open under way
        Validating, // the address is validated (the open holds the window)
        Loading,    // the document is read, until picture 0 is shown (holds the window)
        Filling,    // picture 0 is shown; the rest of the rows are still read
    };
    Q_ENUM(TStage)
    // Which command waits for the end of the open (what the window does then depends on it).
    enum class TCommand {
        None,       // none: a document of the history list, or the command has ended already
        AddressBar, // the address bar's Go (also a drop, Recent, Open..., a collection's contents)
        Collection, // an entry chosen in the user's collection
    };
    Q_ENUM(TCommand)

    // Prefixes of the repository's own collection and image servers: their
    // manifests take the lighter fill.
    static constexpr const char* RepositoryCollectionPrefix = "http://collections.dalibra.cz/";
    static constexpr const char* RepositoryImagePrefix = "http://images.dalibra.cz/";
    static bool IsRepositoryAddress(const QString& url);
    // The status line after an open that failed: why, as the rest of a
    // sentence ("Not opened: connection refused"; "HTTP 404" stays as it is).
    static QString NotOpened(const QString& reason);

    // documentShown: whether the window shows a document now (it is shown
    // again when an open is cancelled before the new one took its place).
    explicit TOpenController(TDocument& document, std::function<bool()> documentShown = {}, QObject* parent = nullptr);

    // --- requests ---
    // The address bar's open of typed: validated, then loaded. Ignored while
    // an open holds the window, and when typed is the open document and its
    // fill goes on; the open document again (or nothing typed) only ends the
    // command. A fill under way is stopped first.
    void Open(const QString& typed, TOpenOrigin origin = TOpenOrigin::User, bool viaContents = false);
    // An entry of the user's collection (a link): validated, then loaded; not
    // while another open is under way, a fill included.
    void OpenEntry(const QString& url);
    // A document opened before (the history list): loaded without
    // validation; not while another open is under way.
    void Reopen(const QString& url);
    // Ends the open under way: a validation or load is given up (what was
    // open before stays when nothing of the new document was taken yet); a
    // fill is stopped, its rows kept.
    void Cancel();
    // Ends the fill under way and keeps the rows read so far.
    void StopFill();
    // The window shows picture 0 of the document being loaded.
    void PictureShown();

    // --- the open under way (or the last one, once it has ended) ---
    TStage Stage() const { return FState.stage; }
    // An open holds the window while it validates or loads; a fill does not.
    bool HoldsWindow() const { return FState.stage == TStage::Validating || FState.stage == TStage::Loading; }
    const QString& Url() const { return FState.url; }
    TOpenOrigin Origin() const { return FState.origin; }
    // The command that waits for the open's end (None once it has ended).
    TCommand Command() const { return FState.command; }
    TCancelGeneration Generation() const { return FState.generation; }
    bool Validated() const { return FState.validated; }
    bool WasOpen() const { return FState.wasOpen; }
    bool Repository() const { return FState.repository; }
    // Chosen in the contents of a collection: a collection opened so joins the way back.
    bool ViaContents() const { return FState.viaContents; }
    // The first rows have been reported (the window built its gallery for them).
    bool RowsShown() const { return FState.rowsShown; }

signals:
    // A stage has begun: Validating and Loading behind the overlay, Filling
    // once picture 0 is shown (after commandEnded).
    void started(TOpenController::TStage stage);
    // The validation has ended. Valid: the load has begun already; otherwise
    // the open has ended (commandEnded follows).
    void validated(const TValidation& result);
    // The load found no answer at the address; the open has ended (commandEnded follows).
    void unreachable(const QString& reason);
    // The document's address answered: the previous document is gone.
    void documentStarted();
    // The manifest is read: its canvas count and descriptions are known.
    void documentOpened();
    // The first rows are written: the window shows picture 0 and calls PictureShown.
    void firstRowsReady();
    // Rows written after the first ones.
    void rowsReady(int first, int count);
    // Rows written while the open is under way (the status line's count).
    void progress();
    // The address is a collection: the open has ended with its listing
    // (commandEnded and finished follow).
    void collectionOpened();
    // Every row is written (commandEnded follows when the command still waits, then finished).
    void loaded();
    // The load failed (discarded follows).
    void failed(const TLoadFailure& failure);
    // The new document has been given up after it had started: nothing of
    // it stays. outcome: the status line's text (cancelled follows a Cancel).
    void discarded(const QString& outcome);
    // The open was cancelled. kept: nothing of the new document was taken
    // and the one open before stays.
    void cancelled(bool kept);
    // The fill was stopped: the rows read stay (finished follows).
    void fillStopped();
    // The command that started the open has ended: picture 0 is shown, or
    // the open failed or was cancelled. command: the one that waited.
    void commandEnded(TOpenController::TCommand command);
    // The open has ended altogether: every row written, or the fill stopped,
    // or the open failed or was cancelled after its load had begun.
    void finished();

private:
    struct TState {
        TStage stage = TStage::None;
        QString url;
        TOpenOrigin origin = TOpenOrigin::User;
        TCancelGeneration generation = NotCancellable;
        TCommand command = TCommand::None;
        bool validated = false;
        bool wasOpen = false;
        bool repository = false;
        bool viaContents = false;
        bool rowsShown = false;
    };
    void Begin(const QString& url, TOpenOrigin origin, bool viaContents, TCommand command);
    void Validate();
    void Load();
    void Finish();
    void Abandon(bool cancelled, const QString& outcome = QString());
    void EndCommand();
    bool DocumentShown() const { return FDocumentShown && FDocumentShown(); }

    void OnValidated(const TValidation& result);
    void OnUnreachable(const QString& reason);
    void OnStarted();
    void OnOpened();
    void OnRowsReady(int first, int count);
    void OnProgress();
    void OnLoaded();
    void OnCollectionOpened();
    void OnFailed(const TLoadFailure& failure);
    void OnCancelled();

    TDocument& FDocument;
    std::function<bool()> FDocumentShown;
    TState FState;
};

using TOpenStage = TOpenController::TStage;
using TOpenCommand = TOpenController::TCommand;
