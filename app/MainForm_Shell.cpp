// The main window's life: creation, first showing, resizing, closing, and the
// status line.
#include "app/CollectionPage.h"
#include "app/DialogForm.h"
#include "app/DialogPrompt.h"
#include "app/Environment.h"
#include "app/FullImagePage.h"
#include "app/DocumentPage.h"
#include "app/MainForm.h"
#include "app/ValidatorPane.h"
#include "app/OverlayInputGate.h"
#include "app/Icons.h"
#include "app/TouchCapabilities.h"
#include "app/ViewsArea.h"
#include "config/VireoConf.h"
#include "iiif/Http.h"
#include "viewer/ImageViewerTarnix.h"
#include "viewer/LayoutGrid.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

TMainForm::TMainForm(IPrompt* prompt)
    : QMainWindow(nullptr)
{
    if (prompt) {
        FPrompt = prompt;
    } else {
        FOwnPrompt = std::make_unique<TDialogPrompt>(this);
        FPrompt = FOwnPrompt.get();
        SetPrompt(FPrompt);
    }
    FDocument = new TDocument(icons::Placeholder(100, 130).toImage(), this);
    FCollectionSync = new TCollectionSync(this);
    FOpening = new TOpenController(*FDocument, [this] { return isDocumentOpen; }, this);
    BuildUi();
    ConnectDocument();
    ConnectCollectionSync();
    setWindowTitle(QStringLiteral("Folianne"));
    move(25, 25);
    resize(DesignClientWidth, DesignClientHeight);
    FormCreate();
}

TMainForm::~TMainForm()
{
    // The document's work ends before the window's controls go away.
    delete std::exchange(FDocument, nullptr);
    if (FOwnPrompt && &Prompt() == FOwnPrompt.get())
        SetPrompt(nullptr);
}

void TMainForm::FormCreate()
{
    TAppState& st = FState;
    DoOnes = true;
    setWindowTitle(windowTitle() + QLatin1Char(' ') + QString::fromLatin1(VersionCaption));
    LoaderLabel->setText(QStringLiteral("Loading ..."));
    MemoValidator->hide();

    if (!LoadCfg(QString::fromLatin1(kConfigFileName)))
        return;

    CollectionPage->SetChanged(false);
    // The remove and save buttons of the collection follow the list and the
    // changed flag; they are set up by the collection's own code.

    // The window is set up for its start; whether the program goes on is
    // decided at the first showing, once the network has been probed.
    LayoutDefault->show();
    LayoutAniIndicator->hide();
    TabControlDefault->setCurrentWidget(TabItemDLBnews);
    isDocumentOpen = false;
    isUserLoged = false;
    SetButtonsEnabledDefault();
    // The sign-in panel sits in the side menu's sign-in area; the menu is docked open.
    LocCtrlLayout->setParent(MultiLogLayout);
    MultiLogLayout->layout()->addWidget(LocCtrlLayout);
    MultiLogLayout->setFixedHeight(qMax(0, LocCtrlLayout->sizeHint().height()));
    MultiLogLayout->show();
    FSideMenuDocked = true;
    ViewsArea->SetDocked(true, SideMenuDockedWidth, 0);
    SetSideMenuTextVisible(true);
    ApplyCollectionRule();
    SpeedButtonColection->setVisible(isUserLoged);
    SpeedButtonBrowser->hide(); // shown once a document is open
    CollectionPage->ResetJson();
    DocumentPage->ForgetLastTab();
    SizeUserArea(true);
    LocCtrlLayout->setFixedWidth(MultiView->width());
    MultiView->update();
    SpeedButtonLogout->hide();
    SpeedButtonNews->setChecked(true);
    SpeedButtonValidMsgs->setEnabled(SpeedButtonColection->isChecked() || SpeedButtonBrowser->isChecked());
    st.offlineAtStart = false;
    DocumentPage->SetFitPending(false);
    FStartupPending = true;

    st.isTabletPC = false;
    try {
        st.isTabletPC = QueryTouchSupport().testFlag(TTouchCapability::TabletComputer);
    } catch (...) {
        st.isTabletPC = false;
    }
    FullImagePage->SetTabletPC(st.isTabletPC);
}

bool TMainForm::LoadCfg(const QString& fileName)
{
    TAppState& st = FState;
    const TLoadCfgResult result = ::LoadCfg(Environment().ConfigDir(fileName), fileName);
    if (result.Loaded()) {
        st.appConfig = result.Config;
        return true;
    }
    st.appConfig.reset();
    FTerminating = true;
    Prompt().ShowMessage(result.Message);
    return false;
}

void TMainForm::CreateCompanions()
{
    CreateServiceClient();
    AboutBoxForm = new TAboutBoxForm(this);
    DialogForm = new TDialogForm(this);
}

void TMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    FormShow();
}

void TMainForm::FormShow()
{
    if (!DoOnes)
        return;
    DoOnes = false;
}

void TMainForm::setVisible(bool visible)
{
    QMainWindow::setVisible(visible);
    // The start-up runs once the window is on the screen, so the user sees the
    // program start while the network is probed.
    if (visible && FStartupPending && !FTerminating) {
        FStartupPending = false;
        RunStartup();
    }
}

void TMainForm::RunStartup()
{
    const TCancelGeneration generation = ForegroundGeneration();
    ShowLoader(true);
    QString problem;
    FStartupProbe = StartGet(ProbeAddress(),
                             TTransferOptions{TTransferKind::Probe, qint64(generation), true, 0,
                                              Environment().StartupProbeDeadlineMs},
                             problem);
    if (!FStartupProbe) {
        // A probe address that is no address: as a network that does not answer.
        QTimer::singleShot(0, this, [this, generation] { EndStartup(false, generation); });
        return;
    }
    connect(FStartupProbe.get(), &TTransfer::finished, this, [this, generation] {
        const bool reachable = FStartupProbe->Answered();
        FStartupProbe.release()->deleteLater();
        EndStartup(reachable, generation);
    });
}

void TMainForm::EndStartup(bool reachable, TCancelGeneration generation)
{
    TAppState& st = FState;
    ShowLoader(false);
    FStartupEnded = true;
    if (reachable) {
        st.offlineAtStart = false;
        InitApp();
    } else if (IsCancelled(generation)) {
        // Cancelled: the user did not want to wait; the program ends without
        // the shut-down question.
        FStartupCancelled = true;
        ShowCancelled();
        close();
    } else {
        // No network: the reader starts offline. Files open as always; the
        // watchdog probes until the network answers, and the news come then.
        st.offlineAtStart = true;
        DoBeforeLogin();
        ArrangeSideMenu(false);
        FNewsOwed = true;
        NoInternetConnection(true);
    }
    emit startupEnded();
}

void TMainForm::InitApp()
{
    DoBeforeLogin();
    ArrangeSideMenu(false);
    RequestNews();
}

void TMainForm::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    ReCounGallerySize();
    int w = width();
    int h = height();
    bool snap = false;
    if (w <= MinClientWidth) {
        w = MinClientWidth;
        snap = true;
    }
    if (h <= MinClientHeight) {
        h = MinClientHeight;
        snap = true;
    }
    if (snap && (w != width() || h != height()))
        resize(w, h);
    PlaceOverlay();
}

void TMainForm::PlaceOverlay()
{
    if (LayoutAniIndicator && LayoutDefault)
        LayoutAniIndicator->setGeometry(LayoutDefault->geometry());
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    if (FClosing) {
        event->accept();
        return;
    }
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FClosing = true;
    // Nothing the window asked is shown once it has gone, and no answer comes back to it.
    FPrompt->Withdraw();
    FormClose();
    event->accept();
}

bool TMainForm::FormCloseQuery()
{
    if (FTerminating || FStartupCancelled || FCloseAnswered)
        return true;
    // A close while the collection is being saved waits for the save: its overlay holds the window.
    if (FCollectionSync->Saving())
        return false;
    // The close is refused while its questions are up; their answers close the window for real.
    if (FCloseAsking)
        return false;
    FCloseAsking = true;
    const auto closeNow = [this] {
        FCloseAsking = false;
        FCloseAnswered = true;
        close();
    };
    Prompt().Ask(QStringLiteral("Shut Folianne down?"), this, [this, closeNow](bool shut) {
        if (!shut) {
            FCloseAsking = false;
            return;
        }
        if (!CollectionPage->Changed()) {
            closeNow();
            return;
        }
        // Kept for later, the changes wait in the journal for the next session.
        AskAboutCollectionChanges(closeNow, [this] { FCloseAsking = false; });
    });
    return false;
}

void TMainForm::FormClose()
{
    // Nothing of the document's work outlives the window: the open under way,
    // its transfers, the thumbnail pass and the picture download end now.
    FOpening->Cancel();
    StopThumbnailLoader();
    FDocument->CancelPicture();
    FDocument->CancelOpen();
    FullImagePage->StopProbe();
    FWatchdogProbe.reset();
    FStartupProbe.reset();
    CollectionPage->ReleaseJson();
}

void TMainForm::ProgresStatus(const QString& msg)
{
    // Shown with the window's next paint: no operation here waits for it.
    Label_statusBar->setText(msg);
}

void TMainForm::ResetFolianne(bool UserLoged)
{
    ShowLoader(false);
    Edit_DocUrl->clear();
    // As a click on the news button: pressed, and its page shown.
    if (!UserLoged) {
        SpeedButtonNews->setChecked(true);
        SpeedButtonNewsClick();
    }
}
