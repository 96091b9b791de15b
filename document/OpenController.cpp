#include "document/OpenController.h"

#include "document/Document.h"

TOpenController::TOpenController(TDocument& document, std::function<bool()> documentShown, QObject* parent)
    : QObject(parent)
    , FDocument(document)
    , FDocumentShown(std::move(documentShown))
{
    connect(&FDocument, &TDocument::validated, this, &TOpenController::OnValidated);
    connect(&FDocument, &TDocument::unreachable, this, &TOpenController::OnUnreachable);
    connect(&FDocument, &TDocument::started, this, &TOpenController::OnStarted);
    connect(&FDocument, &TDocument::opened, this, &TOpenController::OnOpened);
    connect(&FDocument, &TDocument::rowsReady, this, &TOpenController::OnRowsReady);
    connect(&FDocument, &TDocument::progress, this, &TOpenController::OnProgress);
    connect(&FDocument, &TDocument::loaded, this, &TOpenController::OnLoaded);
    connect(&FDocument, &TDocument::collectionOpened, this, &TOpenController::OnCollectionOpened);
    connect(&FDocument, &TDocument::failed, this, &TOpenController::OnFailed);
    connect(&FDocument, &TDocument::cancelled, this, &TOpenController::OnCancelled);
}

bool TOpenController::IsRepositoryAddress(const QString& url)
{
    return url.contains(QLatin1String(RepositoryCollectionPrefix)) || url.contains(QLatin1String(RepositoryImagePrefix));
}

QString TOpenController::NotOpened(const QString& reason)
{
    QString why = reason.trimmed();
    if (why.size() > 1 && why.at(0).isUpper() && why.at(1).isLower())
        why[0] = why.at(0).toLower();
    if (why.endsWith(QLatin1Char('.')))
        why.chop(1);
    return QStringLiteral("Not opened: ") + why;
}

// --- requests ---

void TOpenController::Open(const QString& typed, TOpenOrigin origin, bool viaContents)
{
    // A second open does not start while one validates or loads; one that
    // fills in pictures is stopped for it.
    if (HoldsWindow())
        return;
    // The open document again: nothing to do, unless its fill was stopped
    // (it opens again, whole) or is still under way (it goes on).
    const bool same = typed == FDocument.currentDocumentUrl() && !FDocument.Stopped();
    if (typed.trimmed().isEmpty() || (same && FState.stage == TStage::None)) {
        EndCommand();
        return;
    }
    if (same)
        return;
    if (FState.stage == TStage::Filling)
        StopFill();
    Begin(typed.trimmed(), origin, viaContents, TCommand::AddressBar);
    Validate();
}

void TOpenController::OpenEntry(const QString& url)
{
    if (FState.stage != TStage::None)
        return;
    // The service's list is not the user's disk: its entries are links.
    Begin(url, TOpenOrigin::Link, false, TCommand::Collection);
    Validate();
}

void TOpenController::Reopen(const QString& url)
{
    if (FState.stage != TStage::None)
        return;
    Begin(url, TOpenOrigin::User, false, TCommand::None);
    Load();
}

void TOpenController::Cancel()
{
    if (FState.stage == TStage::None)
        return;
    if (FState.stage == TStage::Filling) {
        // The pictures already shown are the user's: only the rest is given up.
        StopFill();
        return;
    }
    CancelForeground();
    FDocument.CancelOpen();
    if (FState.stage == TStage::Validating) {
        FState.stage = TStage::None;
        emit cancelled(true);
        EndCommand();
        return;
    }
    Abandon(true);
}

void TOpenController::StopFill()
{
    if (FState.stage != TStage::Filling)
        return;
    FDocument.StopFill();
    FState.stage = TStage::None;
    emit fillStopped();
    emit finished();
}

void TOpenController::PictureShown()
{
    if (FState.stage != TStage::Loading)
        return;
    if (FDocument.Filling()) {
        FState.stage = TStage::Filling;
        EndCommand();
        emit started(TStage::Filling);
    } else {
        Finish();
    }
}

// --- the steps ---

void TOpenController::Begin(const QString& url, TOpenOrigin origin, bool viaContents, TCommand command)
{
    // Validation and loading are one operation: one Cancel ends either.
    FState = TState();
    FState.generation = ForegroundGeneration();
    FState.url = url;
    FState.origin = origin;
    FState.viaContents = viaContents;
    FState.command = command;
    FState.wasOpen = DocumentShown();
}

void TOpenController::Validate()
{
    FState.stage = TStage::Validating;
    emit started(TStage::Validating);
    FDocument.Validate(FState.url, FState.generation, FState.origin);
}

void TOpenController::Load()
{
    if (FState.url == FDocument.currentDocumentUrl() && !FDocument.Stopped()) {
        EndCommand();
        return;
    }
    FState.stage = TStage::Loading;
    FState.wasOpen = DocumentShown();
    FState.repository = IsRepositoryAddress(FState.url);
    FState.rowsShown = false;
    emit started(TStage::Loading);
    FDocument.Load(FState.url, FState.repository, FState.generation, FState.origin);
}

void TOpenController::Finish()
{
    const bool command = FState.stage != TStage::Filling; // the command still waits for its end
    FState.stage = TStage::None;
    emit loaded();
    if (command)
        EndCommand();
    emit finished();
}

void TOpenController::Abandon(bool cancelled, const QString& outcome)
{
    const bool started = FDocument.HasManifest() || FState.rowsShown || !FDocument.currentDocumentUrl().isEmpty();
    if (cancelled && !started && FDocument.currentDocumentUrl() != FState.url) {
        // Nothing of the new document was taken yet: the open one stays.
        FDocument.CancelOpen();
        FState.stage = TStage::None;
        emit this->cancelled(true);
        EndCommand();
        return;
    }
    FState.stage = TStage::None;
    emit discarded(outcome);
    if (cancelled)
        emit this->cancelled(false);
    EndCommand();
    emit finished();
}

void TOpenController::EndCommand()
{
    // Once for each command: a failure during the fill ends no command again.
    emit commandEnded(std::exchange(FState.command, TCommand::None));
}

// --- the document's reports ---

void TOpenController::OnValidated(const TValidation& result)
{
    if (FState.stage != TStage::Validating)
        return;
    FState.stage = TStage::None;
    if (result.outcome != TValidation::Valid) {
        emit validated(result);
        EndCommand();
        return;
    }
    FState.validated = true;
    Load();
    // Told after the load has been asked for: the document works meanwhile.
    emit validated(result);
}

void TOpenController::OnUnreachable(const QString& reason)
{
    if (FState.stage != TStage::Loading)
        return;
    FState.stage = TStage::None;
    emit unreachable(reason);
    EndCommand();
}

void TOpenController::OnStarted() { emit documentStarted(); }

void TOpenController::OnOpened() { emit documentOpened(); }

void TOpenController::OnRowsReady(int first, int count)
{
    if (!FState.rowsShown && FDocument.PictureCount() > 0) {
        FState.rowsShown = true;
        emit firstRowsReady();
        return;
    }
    emit rowsReady(first, count);
}

void TOpenController::OnProgress()
{
    if (FState.stage != TStage::None)
        emit progress();
}

void TOpenController::OnLoaded()
{
    // Loaded before picture 0 was shown: the open ends when it is.
    if (FState.stage == TStage::Filling)
        Finish();
}

void TOpenController::OnCollectionOpened()
{
    if (FState.stage != TStage::Loading)
        return;
    FState.stage = TStage::None;
    emit collectionOpened();
    EndCommand();
    emit finished();
}

void TOpenController::OnFailed(const TLoadFailure& failure)
{
    if (FState.stage != TStage::Loading && FState.stage != TStage::Filling)
        return;
    emit failed(failure);
    Abandon(false, NotOpened(failure.message.section(QLatin1Char('\n'), 0, 0)));
}

void TOpenController::OnCancelled()
{
    if (FState.stage == TStage::Loading || FState.stage == TStage::Filling)
        Abandon(true);
}
