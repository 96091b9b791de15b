#pragma once
// The main window. One class, its implementation split by concern:
//   MainForm_Ui.cpp          building the controls
//   MainForm_Shell.cpp       creation, first showing, resizing, closing, status line
//   MainForm_Views.cpp       views, side menu, button states, busy overlay, dialogs
//   MainForm_AddressBar.cpp  the address field, its buttons and context menu
//   MainForm_Document.cpp    opening a document: the window's side of TOpenController
//   MainForm_Session.cpp     the session behind the sign-in page (SignInPage.h)
//   MainForm_Collection.cpp  the collection page's place in the window (CollectionPage.h)
//   MainForm_News.cpp        the news page's place in the window (NewsPage.h)
//   MainForm_FullImage.cpp   the full-image page's place in the window (FullImagePage.h)
//   MainForm_Gallery.cpp     the gallery page's place in the window (GalleryPage.h)
//   MainForm_Menu.cpp        the menu, recent documents, saving pictures, full screen
#include "app/RecentDocuments.h"
#include "document/Document.h"
#include "document/OpenController.h"
#include "iiif/Collection.h"
#include "iiif/JsonUtils.h"
#include "iiif/PictureTable.h"
#include "iiif/Prompt.h"
#include "iiif/Transfer.h"

#include <QMainWindow>
#include <QMap>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class QButtonGroup;
class QGraphicsBlurEffect;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTabWidget;
class QToolButton;
class QWidget;
class QFrame;
class QAction;
class IXMLVireo;
class TDialogForm;
class TAboutBoxForm;
class TImageViewerTarnix;
class TViewsArea;
class TwwLayoutGrid;
class TImageApiPage;
class TThumbnailLoader;
class QTimer;
class TOverlayInputGate;
class TNewsPage;
class TSignInPage;
class TFullImagePage;
class TCollectionPage;
class TGalleryPage;
class TDocumentPage;
class TValidatorPane;
class TValidatorMessages;
class TManifestView;
class TPictureSaver;
class TCollectionSync;

// The window's own state, shared by its operations.
struct TAppState {
    bool offlineAtStart = false;
    bool isTabletPC = false;
    std::shared_ptr<IXMLVireo> appConfig;
};

class TMainForm : public QMainWindow {
    Q_OBJECT
    // The prompt with real windows fills the window's question window and places it.
    friend class TDialogPrompt;

public:
    static constexpr const char* VersionCaption = "v1.0.6";
    static constexpr const char* VersionText = "Version 1.0.6";
    static constexpr int DesignClientWidth = 1156;
    static constexpr int DesignClientHeight = 636;

    // prompt: the prompt interface to use (tests pass scripted answers);
    // nullptr: the main window installs its own, with real dialogs.
    explicit TMainForm(IPrompt* prompt = nullptr);
    ~TMainForm() override;

    // Creates the companions (service client, about box, dialog window); the
    // program calls it right after construction, as the windows come to life
    // in that order.
    void CreateCompanions();
    // True when creation decided that the program must end (missing or
    // unreadable configuration); the window is then never shown.
    bool Terminating() const { return FTerminating; }

    // --- state ---
    bool IsDocumentOpen() const { return isDocumentOpen; }
    bool IsUserLoged() const { return isUserLoged; }
    // The first showing's start-up has ended (startupEnded() has been emitted).
    bool StartupDone() const { return FStartupEnded; }
    // The open document: its manifest, pictures and current picture.
    TDocument* Document() const { return FDocument; }
    TAppState& State() { return FState; }
    bool SideMenuDocked() const { return FSideMenuDocked; }
    // Where a dialog of the window goes, for the window's frame.
    static QPoint DialogPositionFor(const QRect& mainFrame);
    int ThumbnailPassCount() const; // passes still running
    bool PictureLoadingInProgress() const; // a thumbnail pass was started and not stopped
    // The reachability watchdog is probing the network.
    bool WatchdogProbing() const { return bool(FWatchdogProbe); }
    bool Offline() const;
    bool PictureSaving() const;
    // The list of the reader's keys (Keys... of the menu), while it is open.
    QWidget* KeysWindow() const { return FKeysWindow; }
    // The file dialogs: (caption, suggested path, filter, then) asks for a
    // path and calls then with it once one is chosen (not when the dialog is
    // cancelled). The dialog is window-modal and the call returns at once: no
    // event loop of its own. Tests answer without a dialog.
    using TChosen = std::function<void(const QString& path)>;
    using TFileChooser = std::function<void(const QString&, const QString&, const QString&, TChosen)>;
    TFileChooser ChooseOpenFile;
    TFileChooser ChooseSaveFile;

    // Opens what the user handed over (an address, a file, a link carrying a
    // manifest, a content state: iiif/OpenTarget.h) as the address bar opens
    // what is typed; a canvas it names is shown once the open has finished.
    // false when refused: an open is under way, or the text names nothing to
    // open (then the user is told why).
    bool OpenDropped(const QString& text);
    // The document given on the command line: opened once the start-up has
    // ended (startupEnded(); main() calls it after show(), while the network
    // is probed). Nothing is opened when the start-up ended the program.
    void OpenOnStart(const QString& text);

private:
    static constexpr int MinClientWidth = 800;
    static constexpr int MinClientHeight = 610;
    static constexpr int UserPictureOffset = 115;
    static constexpr int SideMenuDockedWidth = 250;
    static constexpr int SideMenuCollapsedWidth = 50;

    // --- shell ---
    void ProgresStatus(const QString& msg);
    void ResetFolianne(bool UserLoged);
    void InitApp();
    bool LoadCfg(const QString& fileName);

    // --- views, menus, busy indicators ---
    // The overlay holds every user input but its Cancel button and Esc while it is up.
    void ShowLoader(bool show);
    void ShowLoadeSoft(bool show);
    // The overlay's Cancel (and Esc): ends the transfers of the operation under way.
    void ButtonLoaderCancelClick();
    // The status line after an operation that was cancelled.
    void ShowCancelled();
    void ShowSideMenu();
    void HideSideMenu();
    void SetButtonsEnabledDefault();
    void SetButtonsBrowserOnly();
    void SetPressedMenuButtons(QToolButton* Btn, bool Value);
    // The collection tabs, with the splitter handle beside them.
    void SetCollectionTabsVisible(bool visible);
    void SetDialogPosition(QWidget* dialog);

    void SpeedButtonColectionClick();
    void SpeedButtonBrowserClick();
    void SpeedButtonNewsClick();
    void SpeedButtonAboutClick();
    void SpeedButton10Click();
    void SpeedButtonValidMsgsClick();

    // --- address bar ---
    void ApplyOpenRule();
    void ApplyCollectionRule();
    bool DocumentOnTheWeb() const;
    void MenuItemPasteClick();
    void MenuItemSelectAllClick();
    void MenuItemDeleteClick();
    void MenuItemCopyClick();

public:
    // --- document open pipeline (MainForm_Document.cpp) ---
    // The open itself runs in the controller (document/OpenController.h);
    // the window follows its reports: the overlay is up until picture 0 is
    // shown, the rest of the pictures fill in behind it. Esc then stops the
    // fill and keeps the pictures read; Go and Add to collection stay on (a
    // new open stops the fill first).
    TOpenController& Opening() { return *FOpening; }
    const TOpenController& Opening() const { return *FOpening; }
    void ButtonDocOpenClick();
    // The validator pane's text, one line a message.
    QString ValidatorText() const;

private:
    // The validator pane's lines (each made only when it is shown).
    void SetValidatorLines(const QStringList& lines);
    void SetValidatorMessages(const TValidatorMessages& messages);
    void AppendValidatorLine(const QString& line);
    // The repository's public site (its servers' prefixes: TOpenController).
    static constexpr const char* RepositoryPublicSite = "https://www.dalibra.cz/";
    // --- gallery and thumbnail loader (the page, GalleryPage.h; its place: MainForm_Gallery.cpp) ---
    void ReCounGallerySize();
    void StartThumbnailLoader();
    void StopThumbnailLoader();

    // --- full image (the page, FullImagePage.h; its place: MainForm_FullImage.cpp) ---
    void ShowFullImage(int index, const QString& size, TCancelGeneration generation = ForegroundGeneration());
    QString ScreenSize() const; // "," + screen height
    void FitFullImage();

    // --- reachability watchdog (MainForm_Watchdog.cpp) ---
    void NoInternetConnection(bool isTrue);
    void Timer1Timer();
    QString ProbeAddress() const;

    // --- session, collection, news (MainForm_Session.cpp, MainForm_Collection.cpp, MainForm_News.cpp) ---
    void DoBeforeLogin();
    void ArrangeSideMenu(bool signedIn);
    void RequestNews(); // the news page asks the service

public:
    // The save of the personal collection (service/CollectionSync.h): the
    // window shows the overlay while it runs (its Cancel ends the save, the
    // change kept) and tells the user how it ended.
    TCollectionSync& CollectionSync() { return *FCollectionSync; }

private:
    void CreateServiceClient(); // the service client module, created with the companions
    // The Dalibra service API when no configuration is loaded.
    static constexpr const char* DalibraApiDefaultUrl = "https://www.dalibra.cz/apis/iiif/index.php";
    class TDlbRestClient* DlbRestClient = nullptr;
    // Runs a user action; an error escaping it is shown in a message box.
    template <class F>
    void RunUserAction(F&& action)
    {
        try {
            action();
        } catch (const std::exception& e) {
            Prompt().ShowMessage(ExceptionMessage(e));
        }
    }
    // An answer of the service's address that is not the service's reply.
    static constexpr const char* NotServiceReplyText = "The service answered something that is not its reply.";
    // How long a sign-in runs before the overlay shows it.
    static constexpr int SignInOverlayDelayMs = 300;
    void BuildAccountUi();
    void BuildCollectionUi();
    // the session (MainForm_Session.cpp): the sign-in page reports, the window follows
    void OnSignedIn(const QString& userName);
    void OnSignInRefused();
    void DoAfterLoging();
    void SpeedButtonLogoutClick();
    void SignOut(); // the sign-out once the collection's question is answered
    void LogoutUser();
    void ActionAddUrlToCollectionExecute();
    // the personal collection (the page, CollectionPage.h; its place: MainForm_Collection.cpp)
    void ActionSaveCollectionOnServerExecute();
    void ListViewCollectionChange(); // the page's list activation
    void OpenCollectionEntry(const QString& url); // the open of an entry chosen in the page
    void SpeedButtonCollectionNextClick();
    void SpeedButtonCollectionPrevClick();
    // the pages: the news feed, and the sign-in box (made with the service
    // client, null before it) that holds the session's credentials
    TNewsPage* NewsPage = nullptr;
    TSignInPage* SignInPage = nullptr;
    // the personal collection, in the collection tabs
    TCollectionPage* CollectionPage = nullptr;

    // --- controls (objectName = member name) ---
    QWidget* LayoutDefault = nullptr;
    QGraphicsBlurEffect* BlurEffect1 = nullptr;
    QWidget* LayoutLogin = nullptr;
    QWidget* LayoutAniIndicator = nullptr;
    QFrame* LoaderBox = nullptr;
    QLabel* LoaderLabel = nullptr;
    QPushButton* ButtonLoaderCancel = nullptr;
    QWidget* AniIndicator = nullptr;
    QWidget* StatusBar1 = nullptr;
    QToolButton* SpeedButtonValidMsgs = nullptr;
    QLabel* Label_statusBar = nullptr;
    QLabel* GlyphConnection = nullptr;

    QWidget* LayoutBrowserUrlEdit = nullptr;
    QToolButton* SpeedButton10 = nullptr;
    QLabel* Image1 = nullptr;
    QLineEdit* Edit_DocUrl = nullptr;
    QPushButton* ButtonDocOpen = nullptr;
    QToolButton* SpeedButtonAddDocToCollection = nullptr;
    QAction* ActionAddUrlToCollection = nullptr;
    QMenu* PopupMenuAddressEdit = nullptr;
    QAction* MenuItemPaste = nullptr;
    QAction* MenuItemSelectAll = nullptr;
    QAction* MenuItemDelete = nullptr;
    QAction* MenuItemCopy = nullptr;

    TViewsArea* ViewsArea = nullptr;
    QFrame* MultiView = nullptr;
    QWidget* LayoutUserLoged = nullptr;
    QLabel* ImageUser = nullptr;
    QLabel* LabelUserName = nullptr;
    QWidget* MultiLogLayout = nullptr;
    QWidget* LocCtrlLayout = nullptr; // holds the sign-in page; parked in LayoutLogin while signed in
    QToolButton* SpeedButtonColection = nullptr;
    QToolButton* SpeedButtonBrowser = nullptr;
    QToolButton* SpeedButtonNews = nullptr;
    QToolButton* SpeedButtonAbout = nullptr;
    QToolButton* SpeedButtonLogout = nullptr;
    QButtonGroup* MenuButtons = nullptr;

    QTabWidget* TabControlDefault = nullptr;
    QWidget* TabItemDocument = nullptr;
    QWidget* TabItemReader = nullptr;
    QWidget* TabItemDLBnews = nullptr;
    QSplitter* SplitterDocuments = nullptr;
    QWidget* Splitter5 = nullptr; // the handle between the collection tabs and the detail tabs
    QTabWidget* TabControlCollection = nullptr;
    QWidget* TabItemKolekce = nullptr;
    QWidget* TabItemHitory = nullptr;
    QListWidget* ListViewCollection = nullptr; // the collection page's list
    QListWidget* ListBoxDocHist = nullptr;
    // the document page (DocumentPage.h) and its controls
    TDocumentPage* DocumentPage = nullptr;
    QTabWidget* TabControlDocDetail = nullptr;
    QWidget* TabItemMetadata = nullptr;
    QWidget* GalleryTabItem = nullptr;
    QWidget* TabItemIIIFClient = nullptr;
    QPlainTextEdit* MemoDocBaseicInfo = nullptr;
    QPlainTextEdit* MemoDocDetail = nullptr;
    TValidatorPane* MemoValidator = nullptr;
    TFullImagePage* FullImagePage = nullptr;
    TImageViewerTarnix* FullImageNew = nullptr; // the page's viewer
    QTabWidget* TabControlImages = nullptr;
    QWidget* TabItemManifestJSON = nullptr;
    TManifestView* wwMemoEdit_JSONView = nullptr;

    TDialogForm* DialogForm = nullptr;
    TAboutBoxForm* AboutBoxForm = nullptr;

    TGalleryPage* GalleryPage = nullptr;
    TwwLayoutGrid* lgImages = nullptr; // the page's grid
    QTimer* Timer1 = nullptr;
    TImageApiPage* ImageApiPage = nullptr;

public:
    // The first showing starts the start-up: the window comes up with the
    // overlay while the network is probed (bounded), and returns at once; the
    // start-up goes on from the probe's answer and ends with startupEnded().
    void setVisible(bool visible) override;

private:
    // --- the menu, recent documents, saving and full screen (MainForm_Menu.cpp) ---
    // The window has no menu bar: its commands are on ButtonMainMenu, beside
    // the address bar (Open..., Recent, Save picture..., Save view as...,
    // Full screen, Keys...).
    QToolButton* ButtonMainMenu = nullptr;
    QMenu* MainMenu = nullptr;
    QMenu* MenuRecent = nullptr;
    // The save of a picture under way, in the status line.
    QProgressBar* ProgressBarSave = nullptr;
    QPushButton* ButtonSaveCancel = nullptr;
    // The documents opened last (kept in the reader's settings).
    TRecentDocuments& RecentDocuments() { return *FRecent; }
    // Opens a manifest file through the address bar (Ctrl+O).
    void OpenFileClick();
    // Opens an address through the address bar (an entry of Recent).
    void OpenAddress(const QString& url);
    // The menu's Recent entries again, from the list as it is now.
    void RebuildRecentMenu();
    // Saves the current picture at full size into a file the user picks (Ctrl+S).
    void SavePictureClick();
    void CancelPictureSave();
    // Saves what the full view shows into a PNG or JPEG file the user picks.
    void SaveViewClick();
    // F11; Esc leaves full screen (when the overlay is down and no open is filling in).
    void ToggleFullScreen();
    // The list of the reader's keys, in a window of its own (not modal).
    void ShowKeys();
    void BuildMenu();
    void RecordRecentDocument();
    void OnPictureSaved(bool saved, const QString& path, const QString& reason);
    // The dialog behind ChooseOpenFile and ChooseSaveFile (mode: QFileDialog::AcceptMode).
    void AskForFile(int mode, const QString& caption, const QString& suggested, const QString& filter, TChosen then);
    void StartPictureSave(const QString& address, const QString& path);
    void SaveViewTo(QString path);
    std::unique_ptr<TRecentDocuments> FRecent;
    QPointer<QWidget> FFileDialog;
    TPictureSaver* FPictureSaver = nullptr;
    QPointer<QWidget> FKeysWindow;

public:
signals:
    // The start-up has ended: online, offline, or cancelled (the window then closes).
    void startupEnded();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildUi();
    void BuildAddressBar(QWidget* parent);
    void BuildSideMenu(QWidget* parent);
    void BuildDocumentView();
    void BuildNewsView();
    void BuildReaderView();
    void BuildStatusBar(QWidget* parent);
    void BuildLoader(QWidget* parent);
    void ConnectViewHandlers();
    void ConnectAddressBar();
    void FormCreate();
    void FormShow();
    void RunStartup();
    // The start-up after the probe (reachable: it was answered).
    void EndStartup(bool reachable, TCancelGeneration generation);
    void DiscardDocument();
    // The window's title names the open document by its whole label.
    void UpdateWindowTitle();
    bool FormCloseQuery();
    void FormClose();
    void SizeUserArea(bool docked);
    void SetSideMenuTextVisible(bool visible);
    void PlaceOverlay();

    bool isDocumentOpen = false;
    bool isUserLoged = false;
    bool DoOnes = true; // the first showing has still to run the start-up
    IPrompt* FPrompt = nullptr;
    std::unique_ptr<IPrompt> FOwnPrompt;
    bool FTerminating = false;
    bool FSideMenuDocked = true;
    bool FClosing = false;
    bool FCloseAnswered = false; // the close's questions were answered and its save went through
    bool FSignInOverlay = false; // the overlay says "Signing in ..." and its Cancel ends the sign-in
    bool FCloseAsking = false;   // the close's questions are up or their save runs: a close waits for them
    bool FStartupPending = false;   // the first showing has still to probe the network
    bool FStartupCancelled = false; // the start-up probe was cancelled: the program ends
    bool FStartupEnded = false;     // the start-up's probe has been answered (or failed)
    std::unique_ptr<TTransfer> FStartupProbe; // the start-up's probe under way
    bool FNewsOwed = false;         // started offline: the news are asked for once the network answers
    TOverlayInputGate* FInputGate = nullptr;
    void ConnectGallery();
    void ConnectFullImage();

    // --- collections: their contents, and the way back (MainForm_Contents.cpp) ---
    struct TContentsStep {
        QString url;
        TCollectionListing listing;
        TOpenOrigin origin = TOpenOrigin::User; // how it was reached: the way back opens it the same way
    };
    void ConnectContents();
    void OnCollectionOpened();
    // Opens an address of the contents list (viaContents: chosen in it, so a
    // collection opened joins the way back).
    void OpenFromContents(const QString& url, bool viaContents, TOpenOrigin origin);
    // After a manifest has opened: the contents tab stays with the collection
    // it was chosen from, or goes.
    void UpdateContentsAfterOpen();
    // The collections from the one opened from the address bar to the one shown.
    QList<TContentsStep> FContentsTrail;
    bool FNextOpenViaContents = false;
    TOpenOrigin FNextOpenOrigin = TOpenOrigin::User; // the origin of the address bar's next open

    // --- the open under way (MainForm_Document.cpp): the controller's reports ---
    // What the window itself keeps of an open: picture 0 still to come, and
    // the viewer's painting held until it shows.
    struct TOpenView {
        bool waitingForPicture0 = false;
        bool viewerSuspended = false;
    };
    void ConnectDocument();
    void OnOpenStarted(TOpenStage stage);
    void OnValidated(const TValidation& result);
    void OnDocumentUnreachable(const QString& reason);
    void OnDocumentStarted();
    void OnDocumentOpened();
    void BuildOpenedGallery();
    void OnRowsReady(int first, int count);
    void OnLoadingImagesFromManifest();
    void OnPicture0Shown();
    void OnDocumentLoaded();
    void OnDocumentFailed(const TLoadFailure& failure);
    void OnDocumentDiscarded(const QString& outcome);
    void OnOpenCancelled(bool kept);
    void OnFillStopped();
    void EndOpenCommand(TOpenCommand command);
    void ProcessGallery();
    void EndViewerSuspension();
    QString ProgressText() const;
    TDocument* FDocument = nullptr;
    TOpenController* FOpening = nullptr;
    TOpenView FOpenView;
    TAppState FState;
    std::unique_ptr<TTransfer> FWatchdogProbe;
    // --- the save of the collection (MainForm_Collection.cpp) ---
    void ConnectCollectionSync();
    // The question before the window closes or the user signs out with
    // changes no save has stored: "Save" (proceed runs once the save went
    // through), "Keep for later" (the default: the journal keeps them for the
    // next session, proceed runs), "Discard" (asked once more; proceed runs
    // once they are dropped). The close box, a failed save and a second
    // thought run stay instead; nothing is lost then.
    void AskAboutCollectionChanges(std::function<void()> proceed, std::function<void()> stay);
    // What the journal keeps, for the user: "Your 2 unsaved changes (added: X; removed: Y) are kept ...".
    QString KeptChangesText() const;
    TCollectionSync* FCollectionSync = nullptr;

    // --- dropping and the command line (MainForm_Drop.cpp) ---
protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // After the open: the picture of the canvas named by what was dropped.
    void ShowDroppedCanvas();
    QString FDropManifest; // the document the canvas belongs to
    QString FDropCanvas;   // the canvas to show once it is open
    // The window takes drops from its construction on.
    bool AcceptDropsFromStart();
    bool FAcceptsDrops = AcceptDropsFromStart();
};
