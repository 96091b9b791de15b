// Building the main window's controls. Every control carries its given name
// as objectName.
#include "app/CollectionPage.h"
#include "app/DialogForm.h"
#include "app/DocumentPage.h"
#include "app/ManifestView.h"
#include "app/ValidatorPane.h"
#include "app/ImageApiPage.h"
#include "app/UiHelpers.h"
#include "app/Icons.h"
#include "app/MainForm.h"
#include "iiif/Prompt.h"
#include "app/OverlayInputGate.h"
#include "app/ViewsArea.h"
#include "viewer/ImageViewerTarnix.h"

#include <QAction>
#include <QButtonGroup>
#include <QFrame>
#include <QGraphicsBlurEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Sets the object name and hands back the same pointer, so a control can be created, named and
// stored in one expression; it takes any QObject type, including the QAction pointers that
// QMenu::addAction returns.
template <class T>
T* Named(T* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// Builds one side-menu button: a 24-pixel icon beside its text, stretching across the menu's width
// at a fixed height of 44. The "sideMenu" property is what the style sheet's
// QToolButton[sideMenu="true"] rules select on, so a button made without this helper gets none of
// the menu's colours.
QToolButton* MenuButton(QWidget* parent, const char* name, const QString& text, const QIcon& icon)
{
    auto* b = Named(new QToolButton(parent), name);
    b->setText(text);
    b->setIcon(icon);
    b->setIconSize(QSize(24, 24));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    b->setFixedHeight(44);
    b->setProperty("sideMenu", true);
    return b;
}

// Most rules select controls by objectName, so they depend on the names Named gives; renaming a
// control silently drops its style. The :checked colour marks the pressed menu button, and the
// :disabled colour greys out menu buttons that are not yet enabled.
const char* const StyleSheet = R"css(
QMainWindow, QDialog { background: #f4f5f7; }
#LayoutBrowserUrlEdit { background: #ffffff; border-bottom: 1px solid #d5d9e0; }
#Edit_DocUrl { border: 1px solid #b8c0cc; border-radius: 4px; padding: 4px 8px; font-size: 14px; background: #ffffff; }
#Edit_DocUrl:focus { border-color: #2d4a6b; }
#ButtonDocOpen { padding: 4px 14px; font-weight: bold; }
#MultiView { background: #2d4a6b; border: none; }
#MultiView QLabel { color: #ffffff; }
QToolButton[sideMenu="true"] { color: #ffffff; background: transparent; border: none; text-align: left; padding-left: 10px; font-size: 14px; }
QToolButton[sideMenu="true"]:hover { background: #3b5f87; }
QToolButton[sideMenu="true"]:checked { background: #b55a1f; }
QToolButton[sideMenu="true"]:disabled { color: #9fb0c4; }
#StatusBar1 { background: #e6e9ee; border-top: 1px solid #d5d9e0; }
#Label_statusBar { color: #333333; padding-left: 6px; }
#LoaderBox { background: #ffffff; border: 1px solid #c9ced6; border-radius: 12px; }
#LoaderLabel { color: #2d4a6b; }
QTabWidget::pane { border: 1px solid #d5d9e0; background: #ffffff; }
)css";

} // namespace

// Builds the window in a fixed order. The address bar and the views area go into LayoutDefault;
// the side menu is built before SetParts because MultiView only exists afterwards. The three views
// then add their pages to TabControlDefault. The overlay is built last, over the rest, and the
// connecting calls at the end run only once every control they use exists.
void TMainForm::BuildUi()
{
    setObjectName(QStringLiteral("MainForm"));
    setStyleSheet(QString::fromLatin1(StyleSheet));
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(client);
    auto* clientBox = new QVBoxLayout(client);
    clientBox->setContentsMargins(0, 0, 0, 0);
    clientBox->setSpacing(0);

    LayoutDefault = Named(new QWidget(client), "LayoutDefault");
    BlurEffect1 = new QGraphicsBlurEffect(LayoutDefault);
    BlurEffect1->setObjectName(QStringLiteral("BlurEffect1"));
    BlurEffect1->setBlurRadius(4); // softness 0.2
    BlurEffect1->setEnabled(false);
    // The blur is attached to LayoutDefault but starts disabled, so the views are drawn sharp
    // until something turns it on.
    LayoutDefault->setGraphicsEffect(BlurEffect1);
    auto* defaultBox = new QVBoxLayout(LayoutDefault);
    defaultBox->setContentsMargins(0, 0, 0, 0);
    defaultBox->setSpacing(0);
    BuildAddressBar(LayoutDefault);
    defaultBox->addWidget(LayoutBrowserUrlEdit);

    ViewsArea = Named(new TViewsArea(LayoutDefault), "ViewsArea");
    // Stretch factor 1 gives the views area all the height left over by the address bar, which has
    // a fixed height of 50.
    defaultBox->addWidget(ViewsArea, 1);
    TabControlDefault = Named(new QTabWidget(ViewsArea), "TabControlDefault");
    // The tab bar is hidden because the pages are switched in code with setCurrentWidget, driven
    // by the side-menu buttons, not by the user clicking tabs.
    TabControlDefault->tabBar()->hide();
    TabControlDefault->setDocumentMode(true);
    BuildSideMenu(ViewsArea);
    ViewsArea->SetParts(MultiView, TabControlDefault);
    // The calls add pages in this order: the document page first, then the reader, then the news,
    // so the page indices follow the same order.
    BuildDocumentView();
    BuildReaderView();
    BuildNewsView();
    clientBox->addWidget(LayoutDefault, 1);

    // LayoutLogin stays hidden. The session code reparents LocCtrlLayout into it after a sign-in,
    // which keeps the sign-in box and the credentials it holds out of sight.
    LayoutLogin = Named(new QWidget(client), "LayoutLogin");
    LayoutLogin->hide();

    BuildStatusBar(client);
    clientBox->addWidget(StatusBar1);
    // The overlay is not added to clientBox, so it floats over the other controls; PlaceOverlay
    // copies LayoutDefault's geometry onto it on every resize.
    BuildLoader(client);

    // Ctrl+Q closes the window the usual way (with its questions).
    auto* quit = new QAction(QStringLiteral("Quit"), this);
    quit->setObjectName(QStringLiteral("ActionQuit"));
    quit->setShortcut(QKeySequence::Quit);
    // With the application-wide context, Ctrl+Q fires from any of the program's windows, and it
    // goes through close(), so FormCloseQuery still asks its questions.
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, this, &QWidget::close);
    addAction(quit);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // The interval is 10000 ms, that is every ten seconds; the timer is only created and connected
    // here, not started.
    Timer1->setInterval(10000);
    connect(Timer1, &QTimer::timeout, this, &TMainForm::Timer1Timer);
    // ImageApiPage is only set inside BuildDocumentView, so these two assignments must stay after
    // that call.
    ImageApiPage->OnNoInternetConnection = [this](bool lost) { NoInternetConnection(lost); };
    ImageApiPage->OnMessage = [](const QString& message) { Prompt().ShowMessage(message); };

    ConnectViewHandlers();
    ConnectAddressBar();
    BuildMenu();
}

void TMainForm::BuildAddressBar(QWidget* parent)
{
    // A fixed 50-pixel row; the address field alone gets stretch 1, so it takes whatever width the
    // buttons leave.
    LayoutBrowserUrlEdit = Named(new QWidget(parent), "LayoutBrowserUrlEdit");
    LayoutBrowserUrlEdit->setAttribute(Qt::WA_StyledBackground);
    LayoutBrowserUrlEdit->setFixedHeight(50);
    auto* row = new QHBoxLayout(LayoutBrowserUrlEdit);
    row->setContentsMargins(6, 4, 8, 4);
    row->setSpacing(6);

    SpeedButton10 = Named(new QToolButton(LayoutBrowserUrlEdit), "SpeedButton10");
    SpeedButton10->setIcon(icons::Drawer());
    SpeedButton10->setIconSize(QSize(24, 24));
    SpeedButton10->setToolTip(QStringLiteral(" Main menu"));
    SpeedButton10->setAutoRaise(true);
    SpeedButton10->setFixedSize(38, 38);
    row->addWidget(SpeedButton10);

    Image1 = Named(new QLabel(LayoutBrowserUrlEdit), "Image1");
    Image1->setPixmap(icons::Logo(150, 42));
    Image1->setFixedSize(150, 42);
    row->addWidget(Image1);

    Edit_DocUrl = Named(new QLineEdit(LayoutBrowserUrlEdit), "Edit_DocUrl");
    Edit_DocUrl->setPlaceholderText(QStringLiteral("IIIF manifest URL"));
    // With CustomContextMenu, Qt shows no standard menu; it emits customContextMenuRequested
    // instead, and PopupMenuAddressEdit holds the four replacement items.
    Edit_DocUrl->setContextMenuPolicy(Qt::CustomContextMenu);
    Edit_DocUrl->setMinimumHeight(32);
    // The window is the filter, so TMainForm::eventFilter sees the field's events before the field
    // itself does.
    Edit_DocUrl->installEventFilter(this);
    row->addWidget(Edit_DocUrl, 1);

    // The menu is parented to the field, so it is deleted together with it.
    PopupMenuAddressEdit = Named(new QMenu(Edit_DocUrl), "PopupMenuAddressEdit");
    MenuItemPaste = Named(PopupMenuAddressEdit->addAction(QStringLiteral("Paste")), "MenuItemPaste");
    MenuItemSelectAll = Named(PopupMenuAddressEdit->addAction(QStringLiteral("Select All")), "MenuItemSelectAll");
    MenuItemDelete = Named(PopupMenuAddressEdit->addAction(QStringLiteral("Delete")), "MenuItemDelete");
    MenuItemCopy = Named(PopupMenuAddressEdit->addAction(QStringLiteral("Copy")), "MenuItemCopy");

    ButtonDocOpen = Named(new QPushButton(icons::Play(), QStringLiteral("Go"), LayoutBrowserUrlEdit), "ButtonDocOpen");
    ButtonDocOpen->setToolTip(QStringLiteral("Open manifest"));
    ButtonDocOpen->setMinimumHeight(32);
    row->addWidget(ButtonDocOpen);

    // The action is owned by the window and added to it, so Ctrl+D works in any of the window's
    // widgets under WindowShortcut. Because the button shows the action through setDefaultAction,
    // enabling or disabling the action does the same to the button, as ArrangeSideMenu relies on.
    ActionAddUrlToCollection = Named(new QAction(icons::Add(), QStringLiteral("Add document to list"), this),
                                     "ActionAddUrlToCollection");
    SpeedButtonAddDocToCollection = Named(new QToolButton(LayoutBrowserUrlEdit), "SpeedButtonAddDocToCollection");
    ActionAddUrlToCollection->setShortcut(QKeySequence(QStringLiteral("Ctrl+D")));
    ActionAddUrlToCollection->setShortcutContext(Qt::WindowShortcut);
    addAction(ActionAddUrlToCollection);
    SpeedButtonAddDocToCollection->setDefaultAction(ActionAddUrlToCollection);
    SpeedButtonAddDocToCollection->setToolTip(QStringLiteral("Add document to list"));
    SpeedButtonAddDocToCollection->setIconSize(QSize(26, 26));
    SpeedButtonAddDocToCollection->setAutoRaise(true);
    SpeedButtonAddDocToCollection->setFixedSize(38, 38);
    row->addWidget(SpeedButtonAddDocToCollection);

    // The window's commands (its menu is filled in by BuildMenu).
    ButtonMainMenu = Named(new QToolButton(LayoutBrowserUrlEdit), "ButtonMainMenu");
    ButtonMainMenu->setText(QStringLiteral("Menu"));
    ButtonMainMenu->setToolTip(QStringLiteral("Menu"));
    ButtonMainMenu->setAutoRaise(true);
    ButtonMainMenu->setFixedHeight(38);
    row->addWidget(ButtonMainMenu);
}

void TMainForm::BuildSideMenu(QWidget* parent)
{
    // Fills the menu top to bottom: the user picture and name, the sign-in area, the three
    // checkable buttons, a stretch, then About and Log out. ArrangeSideMenu later reorders the
    // sign-in area and the three buttons by reinserting them right after LayoutUserLoged.
    MultiView = Named(new QFrame(parent), "MultiView");
    MultiView->setAttribute(Qt::WA_StyledBackground);
    auto* box = new QVBoxLayout(MultiView);
    box->setContentsMargins(0, 8, 0, 8);
    box->setSpacing(2);

    LayoutUserLoged = Named(new QWidget(MultiView), "LayoutUserLoged");
    auto* userBox = new QVBoxLayout(LayoutUserLoged);
    userBox->setContentsMargins(0, 0, 0, 0);
    userBox->setSpacing(0);
    ImageUser = Named(new QLabel(LayoutUserLoged), "ImageUser");
    ImageUser->setAlignment(Qt::AlignCenter);
    ImageUser->setContentsMargins(0, 8, 0, 0);
    userBox->addWidget(ImageUser);
    LabelUserName = Named(new QLabel(QStringLiteral("Anonymous"), LayoutUserLoged), "LabelUserName");
    LabelUserName->setTextFormat(Qt::PlainText);
    // The "fullName" property starts equal to the text; the session code sets both together on
    // every sign-in and sign-out.
    LabelUserName->setProperty("fullName", LabelUserName->text());
    LabelUserName->setAlignment(Qt::AlignCenter);
    LabelUserName->setContentsMargins(0, 4, 0, 4);
    LabelUserName->setFixedHeight(26);
    userBox->addWidget(LabelUserName);
    box->addWidget(LayoutUserLoged);

    // MultiLogLayout is the sign-in area of the menu. LocCtrlLayout is the holder that
    // BuildAccountUi later fills with the sign-in page, and the holder is what gets moved between
    // this area and LayoutLogin.
    MultiLogLayout = Named(new QWidget(MultiView), "MultiLogLayout");
    auto* logBox = new QVBoxLayout(MultiLogLayout);
    logBox->setContentsMargins(0, 0, 0, 0);
    LocCtrlLayout = Named(new QWidget(MultiLogLayout), "LocCtrlLayout");
    logBox->addWidget(LocCtrlLayout);
    box->addWidget(MultiLogLayout);

    SpeedButtonColection = MenuButton(MultiView, "SpeedButtonColection", QStringLiteral("Documents"), icons::Documents(Qt::white));
    SpeedButtonBrowser = MenuButton(MultiView, "SpeedButtonBrowser", QStringLiteral(" Document"), icons::Document(Qt::white));
    SpeedButtonNews = MenuButton(MultiView, "SpeedButtonNews", QStringLiteral("Dalibra Blog"), icons::News(Qt::white));
    MenuButtons = new QButtonGroup(this);
    MenuButtons->setObjectName(QStringLiteral("MenuButtons"));
    // The group is not exclusive, so Qt never unchecks the other buttons when one is checked; the
    // code that presses a menu button has to manage the other buttons' states itself.
    MenuButtons->setExclusive(false);
    for (QToolButton* b : {SpeedButtonColection, SpeedButtonBrowser, SpeedButtonNews}) {
        b->setCheckable(true);
        // All three buttons start disabled. The news button is enabled by the news page's
        // newsArrived signal or at sign-out, and the collection button by a successful sign-in.
        b->setEnabled(false);
        MenuButtons->addButton(b);
        box->addWidget(b);
    }
    box->addStretch(1);
    SpeedButtonAbout = MenuButton(MultiView, "SpeedButtonAbout", QStringLiteral(" About"), icons::About(Qt::white));
    box->addWidget(SpeedButtonAbout);
    SpeedButtonLogout = MenuButton(MultiView, "SpeedButtonLogout", QStringLiteral(" Log out"), icons::Logout(Qt::white));
    box->addWidget(SpeedButtonLogout);
}

void TMainForm::BuildDocumentView()
{
    // The document page is a splitter: the collection tabs on the left, with a minimum width of
    // 390, and the document page on the right; the sizes 390 and 700 only set the starting split.
    TabItemDocument = Named(new QWidget, "TabItemDocument");
    TabControlDefault->addTab(TabItemDocument, QStringLiteral("Dokumenty"));
    auto* box = new QVBoxLayout(TabItemDocument);
    box->setContentsMargins(4, 4, 4, 4);
    box->setSpacing(4);

    SplitterDocuments = Named(new QSplitter(Qt::Horizontal, TabItemDocument), "SplitterDocuments");
    SplitterDocuments->setChildrenCollapsible(false);
    TabControlCollection = Named(new QTabWidget(SplitterDocuments), "TabControlCollection");
    TabControlCollection->setMinimumWidth(390);
    TabItemKolekce = Named(new QWidget, "TabItemKolekce");
    auto* colBox = new QVBoxLayout(TabItemKolekce);
    colBox->setContentsMargins(0, 0, 0, 0);
    // The page keeps a reference to FCollectionSync, so the constructor must create the sync
    // object before it calls BuildUi.
    CollectionPage = new TCollectionPage(*FCollectionSync, TabItemKolekce);
    colBox->addWidget(CollectionPage);
    // This only points at the list the collection page owns; the window does not delete it.
    ListViewCollection = CollectionPage->List();
    TabControlCollection->addTab(TabItemKolekce, QStringLiteral("Documents"));
    TabItemHitory = Named(new QWidget, "TabItemHitory");
    auto* histBox = new QVBoxLayout(TabItemHitory);
    histBox->setContentsMargins(0, 0, 0, 0);
    ListBoxDocHist = Named(new QListWidget(TabItemHitory), "ListBoxDocHist");
    histBox->addWidget(ListBoxDocHist);
    TabControlCollection->addTab(TabItemHitory, QStringLiteral("Historie"));
    // Tab 1 is the history tab; it is both hidden and disabled, so it can be neither seen nor
    // reached from the keyboard.
    TabControlCollection->setTabVisible(1, false);
    TabControlCollection->setTabEnabled(1, false);

    DocumentPage = new TDocumentPage(FDocument, SplitterDocuments);
    // These fields are plain pointers to parts owned by DocumentPage, cached so the window's other
    // code can reach them directly.
    TabControlDocDetail = DocumentPage->Tabs();
    TabItemMetadata = DocumentPage->MetadataTab();
    GalleryTabItem = DocumentPage->GalleryTab();
    TabItemIIIFClient = DocumentPage->ImageApiTab();
    MemoDocBaseicInfo = DocumentPage->BasicInfoPane();
    MemoDocDetail = DocumentPage->MetadataPane();
    ImageApiPage = DocumentPage->ImageApi();
    ConnectGallery();
    ConnectFullImage();
    SplitterDocuments->setSizes({390, 700});
    // Qt always hides the splitter's handle at index 0, so index 1 is the one visible handle,
    // between the two panes.
    Splitter5 = SplitterDocuments->handle(1);
    Splitter5->setObjectName(QStringLiteral("Splitter5"));
    box->addWidget(SplitterDocuments, 1);

    // The validator pane sits below the splitter and starts hidden; FormCreate hides it again at
    // start-up.
    MemoValidator = new TValidatorPane(TabItemDocument);
    MemoValidator->hide();
    box->addWidget(MemoValidator);
}

void TMainForm::BuildReaderView()
{
    TabItemReader = Named(new QWidget, "TabItemReader");
    TabControlDefault->addTab(TabItemReader, QStringLiteral("Prohlížeč"));
    auto* box = new QVBoxLayout(TabItemReader);
    box->setContentsMargins(4, 4, 4, 4);
    TabControlImages = Named(new QTabWidget(TabItemReader), "TabControlImages");
    TabItemManifestJSON = Named(new QWidget, "TabItemManifestJSON");
    auto* jsonBox = new QVBoxLayout(TabItemManifestJSON);
    jsonBox->setContentsMargins(0, 0, 0, 0);
    wwMemoEdit_JSONView = new TManifestView(FDocument, TabItemManifestJSON);
    jsonBox->addWidget(wwMemoEdit_JSONView);
    TabControlImages->addTab(TabItemManifestJSON, QStringLiteral("Manifest"));
    box->addWidget(TabControlImages);
}

void TMainForm::BuildStatusBar(QWidget* parent)
{
    // A fixed 24-pixel strip: the checkable Msg button, the status text with stretch 1, and the
    // connection glyph at the right end.
    StatusBar1 = Named(new QWidget(parent), "StatusBar1");
    StatusBar1->setAttribute(Qt::WA_StyledBackground);
    StatusBar1->setFixedHeight(24);
    auto* row = new QHBoxLayout(StatusBar1);
    row->setContentsMargins(2, 0, 6, 0);
    row->setSpacing(4);
    SpeedButtonValidMsgs = Named(new QToolButton(StatusBar1), "SpeedButtonValidMsgs");
    SpeedButtonValidMsgs->setText(QStringLiteral("Msg"));
    SpeedButtonValidMsgs->setCheckable(true);
    QFont small = SpeedButtonValidMsgs->font();
    small.setPixelSize(11);
    SpeedButtonValidMsgs->setFont(small);
    SpeedButtonValidMsgs->setFixedHeight(22);
    row->addWidget(SpeedButtonValidMsgs);
    Label_statusBar = Named(new QLabel(StatusBar1), "Label_statusBar");
    // Plain text keeps the messages that ProgresStatus passes in from ever being rendered as rich
    // text.
    Label_statusBar->setTextFormat(Qt::PlainText);
    row->addWidget(Label_statusBar, 1);
    GlyphConnection = Named(new QLabel(StatusBar1), "GlyphConnection");
    GlyphConnection->setFixedSize(20, 20);
    GlyphConnection->setFixedSize(25, 22);
    GlyphConnection->setPixmap(icons::Disconnected().pixmap(18, 18));
    auto* glyphOpacity = new QGraphicsOpacityEffect(GlyphConnection);
    glyphOpacity->setOpacity(0.0); // shown only while the connection is lost
    GlyphConnection->setGraphicsEffect(glyphOpacity);
    row->addWidget(GlyphConnection);
}

void TMainForm::BuildLoader(QWidget* parent)
{
    // The whole overlay is drawn at 0.7 opacity, so the window shows dimly through it. Its fixed
    // 448×190 box is centred and holds the large label and the Cancel button.
    LayoutAniIndicator = Named(new QWidget(parent), "LayoutAniIndicator");
    auto* opacity = new QGraphicsOpacityEffect(LayoutAniIndicator);
    opacity->setOpacity(0.7);
    LayoutAniIndicator->setGraphicsEffect(opacity);
    auto* outer = new QVBoxLayout(LayoutAniIndicator);
    LoaderBox = Named(new QFrame(LayoutAniIndicator), "LoaderBox");
    LoaderBox->setFixedSize(448, 190);
    auto* inner = new QVBoxLayout(LoaderBox);
    LoaderLabel = Named(new QLabel(QStringLiteral("Loading ..."), LoaderBox), "LoaderLabel");
    LoaderLabel->setTextFormat(Qt::PlainText);
    LoaderLabel->setAlignment(Qt::AlignCenter);
    QFont big = LoaderLabel->font();
    big.setPixelSize(45);
    LoaderLabel->setFont(big);
    inner->addWidget(LoaderLabel);
    ButtonLoaderCancel = Named(new QPushButton(QStringLiteral("Cancel"), LoaderBox), "ButtonLoaderCancel");
    ButtonLoaderCancel->setToolTip(QStringLiteral("Stop loading (Esc)"));
    ButtonLoaderCancel->setMinimumSize(110, 32);
    // Without autoDefault, the button does not grab the Enter key while it has focus.
    ButtonLoaderCancel->setAutoDefault(false);
    inner->addWidget(ButtonLoaderCancel, 0, Qt::AlignHCenter);
    AniIndicator = Named(new QWidget(LoaderBox), "AniIndicator");
    AniIndicator->hide();
    outer->addWidget(LoaderBox, 0, Qt::AlignCenter);
    LayoutAniIndicator->hide();
    connect(ButtonLoaderCancel, &QPushButton::clicked, this, &TMainForm::ButtonLoaderCancelClick);
    // While the overlay is up, its Cancel and Esc are the only input the window takes.
    FInputGate = new TOverlayInputGate(LayoutAniIndicator, ButtonLoaderCancel, [this] { ButtonLoaderCancelClick(); }, this);
    // Esc while pictures still fill in (the overlay is down then) cancels the open.
    auto* cancelFill = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    cancelFill->setObjectName(QStringLiteral("ShortcutCancelOpen"));
    cancelFill->setContext(Qt::WindowShortcut);
    // Esc does nothing when no open is filling in pictures and the window is not full screen.
    connect(cancelFill, &QShortcut::activated, this, [this] {
        if (FOpening->Stage() == TOpenStage::Filling)
            FOpening->StopFill();
        else if (isFullScreen()) // Esc otherwise leaves full screen
            showNormal();
    });
}
