// The window's menu (a button beside the address bar; the window has no menu
// bar), the documents opened last, saving the picture and the view, the full
// view's context menu and full screen.
#include "app/FullImagePage.h"
#include "app/MainForm.h"
#include "app/PictureSaver.h"
#include "app/RecentDocuments.h"
#include "iiif/ImageRequest.h"
#include "viewer/ImageViewerTarnix.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QToolButton>
#include <QUrl>

namespace {

QAction* NamedAction(QMenu* menu, const char* name, const QString& text, const QKeySequence& keys = {})
{
    QAction* action = menu->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    if (!keys.isEmpty()) {
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
    }
    return action;
}

// A file name made of a picture's label: what the file systems refuse is
// replaced; "picture" when nothing is left.
QString FileNameOf(const QString& label)
{
    QString name = label.simplified();
    name.replace(QRegularExpression(QStringLiteral(R"([\\/:*?"<>|\x00-\x1f])")), QStringLiteral("_"));
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    name.truncate(80);
    name = name.trimmed();
    return name.isEmpty() ? QStringLiteral("picture") : name;
}

// The extension of the format an address names at its end ("default.jpg",
// "page.png"); "jpg" when it names none.
QString SuffixOfAddress(const QString& address)
{
    const QString suffix = QFileInfo(QUrl(address).path()).suffix().toLower();
    static const QStringList known{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("gif"),
                                   QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("webp"), QStringLiteral("jp2")};
    return known.contains(suffix) ? suffix : QStringLiteral("jpg");
}

QString ElidedRight(const QString& text, int most)
{
    return text.size() <= most ? text : text.left(most - 1) + QChar(0x2026);
}

QString ElidedMiddle(const QString& text, int most)
{
    if (text.size() <= most)
        return text;
    const int head = (most - 1) / 2;
    return text.left(head) + QChar(0x2026) + text.right(most - 1 - head);
}

QString PicturesFolder()
{
    // A Pictures folder that was never made would send the dialog to the
    // working folder: the home folder then.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return folder.isEmpty() || !QFileInfo(folder).isDir() ? QDir::homePath() : folder;
}

// Every key of the reader, by where it acts; a line without a key starts a group.
const struct {
    const char* key;
    const char* action;
} Keys[] = {
    {nullptr, "Window"},
    {"Ctrl+O", "Open a manifest file"},
    {"Ctrl+S", "Save the picture at full size"},
    {"Ctrl+D", "Add the document to the list"},
    {"F11", "Full screen on and off"},
    {"Esc", "Cancel the open under way; leave full screen"},
    {"Ctrl+Q", "Quit"},
    {nullptr, "Full view"},
    {"Wheel", "Zoom at the pointer"},
    {"+ - =", "Zoom in and out"},
    {"0", "Fit the picture to the view"},
    {"1", "Full-size pixels (100 %)"},
    {"Arrows", "Pan the enlarged picture; step to the previous or next one"},
    {"Page Up / Page Down", "Previous / next picture"},
    {"Home / End", "First / last picture"},
    {"R / Shift+R", "Turn right / left"},
    {"Right button", "Copy addresses, save the picture or the view"},
    {nullptr, "Gallery"},
    {"Arrows", "Move the selection"},
    {"Enter", "Show the selected picture"},
};

// The keys as a two-column table, so long key names keep the columns straight.
QString KeysTable()
{
    QString html = QStringLiteral("<table cellspacing=\"0\" cellpadding=\"2\">");
    bool first = true;
    for (const auto& entry : Keys) {
        if (!entry.key) {
            html += QStringLiteral("<tr><td colspan=\"2\"%1><b>%2</b></td></tr>")
                        .arg(first ? QString() : QStringLiteral(" style=\"padding-top:10px\""),
                             QString::fromUtf8(entry.action).toHtmlEscaped());
            first = false;
            continue;
        }
        html += QStringLiteral("<tr><td style=\"padding-right:18px\">%1</td><td>%2</td></tr>")
                    .arg(QString::fromUtf8(entry.key).toHtmlEscaped(), QString::fromUtf8(entry.action).toHtmlEscaped());
    }
    return html + QStringLiteral("</table>");
}

// Runs an action when its window is hidden by the program (closed), not when
// the system hides it (minimized).
class TOnHidden : public QObject {
public:
    TOnHidden(QWidget* window, std::function<void()> action)
        : QObject(window)
        , FAction(std::move(action))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && !event->spontaneous() && watched == parent())
            FAction();
        return false;
    }

private:
    std::function<void()> FAction;
};

} // namespace

void TMainForm::BuildMenu()
{
    ChooseOpenFile = [this](const QString& caption, const QString& suggested, const QString& filter, TChosen then) {
        AskForFile(QFileDialog::AcceptOpen, caption, suggested, filter, std::move(then));
    };
    ChooseSaveFile = [this](const QString& caption, const QString& suggested, const QString& filter, TChosen then) {
        AskForFile(QFileDialog::AcceptSave, caption, suggested, filter, std::move(then));
    };
    FRecent = std::make_unique<TRecentDocuments>();

    MainMenu = new QMenu(ButtonMainMenu);
    MainMenu->setObjectName(QStringLiteral("MainMenu"));
    QAction* open = NamedAction(MainMenu, "ActionOpenFile", QStringLiteral("Open..."), QKeySequence(Qt::CTRL | Qt::Key_O));
    MenuRecent = MainMenu->addMenu(QStringLiteral("Recent"));
    MenuRecent->setObjectName(QStringLiteral("MenuRecent"));
    MainMenu->addSeparator();
    QAction* savePicture = NamedAction(MainMenu, "ActionSavePicture", QStringLiteral("Save picture..."), QKeySequence(Qt::CTRL | Qt::Key_S));
    QAction* saveView = NamedAction(MainMenu, "ActionSaveView", QStringLiteral("Save view as..."));
    MainMenu->addSeparator();
    QAction* fullScreen = NamedAction(MainMenu, "ActionFullScreen", QStringLiteral("Full screen"), QKeySequence(Qt::Key_F11));
    QAction* keys = NamedAction(MainMenu, "ActionKeys", QStringLiteral("Keys..."));
    // The shortcuts work with the menu closed.
    addActions({open, savePicture, fullScreen});
    // popup(), not the button's own menu (QToolButton runs exec() for that):
    // the window's thread goes on with its events while the menu is open.
    connect(ButtonMainMenu, &QToolButton::clicked, this, [this] {
        MainMenu->popup(ButtonMainMenu->mapToGlobal(QPoint(0, ButtonMainMenu->height())));
    });

    connect(open, &QAction::triggered, this, [this] { RunUserAction([this] { OpenFileClick(); }); });
    connect(savePicture, &QAction::triggered, this, [this] { RunUserAction([this] { SavePictureClick(); }); });
    connect(saveView, &QAction::triggered, this, [this] { RunUserAction([this] { SaveViewClick(); }); });
    connect(fullScreen, &QAction::triggered, this, &TMainForm::ToggleFullScreen);
    connect(keys, &QAction::triggered, this, &TMainForm::ShowKeys);
    // Another window may have changed the list meanwhile.
    connect(MainMenu, &QMenu::aboutToShow, this, &TMainForm::RebuildRecentMenu);
    connect(FOpening, &TOpenController::finished, this, &TMainForm::RecordRecentDocument);
    RebuildRecentMenu();

    // The save under way, in the status line.
    auto* statusRow = qobject_cast<QHBoxLayout*>(StatusBar1->layout());
    ProgressBarSave = new QProgressBar(StatusBar1);
    ProgressBarSave->setObjectName(QStringLiteral("ProgressBarSave"));
    ProgressBarSave->setFixedSize(160, 16);
    ProgressBarSave->setTextVisible(false);
    ProgressBarSave->hide();
    ButtonSaveCancel = new QPushButton(QStringLiteral("Cancel"), StatusBar1);
    ButtonSaveCancel->setObjectName(QStringLiteral("ButtonSaveCancel"));
    ButtonSaveCancel->setToolTip(QStringLiteral("Stop saving the picture"));
    ButtonSaveCancel->setFixedHeight(20);
    ButtonSaveCancel->setAutoDefault(false);
    ButtonSaveCancel->hide();
    if (statusRow) {
        const int at = statusRow->indexOf(Label_statusBar) + 1;
        statusRow->insertWidget(at, ProgressBarSave);
        statusRow->insertWidget(at + 1, ButtonSaveCancel);
    }
    FPictureSaver = new TPictureSaver(this);
    connect(ButtonSaveCancel, &QPushButton::clicked, this, &TMainForm::CancelPictureSave);
    connect(FPictureSaver, &TPictureSaver::progress, this, [this](qint64 received, qint64 total) {
        if (total > 0) {
            // In kilobytes: a progress bar counts in int.
            ProgressBarSave->setRange(0, int(qMax<qint64>(1, total / 1024)));
            ProgressBarSave->setValue(int(qMin(received, total) / 1024));
        }
    });
    connect(FPictureSaver, &TPictureSaver::finished, this, &TMainForm::OnPictureSaved);

    // The full view's context menu.
    auto* viewMenu = new QMenu(FullImageNew);
    viewMenu->setObjectName(QStringLiteral("MenuFullView"));
    QAction* copyManifest = NamedAction(viewMenu, "ActionCopyManifestAddress", QStringLiteral("Copy manifest address"));
    QAction* copyPicture = NamedAction(viewMenu, "ActionCopyPictureAddress", QStringLiteral("Copy picture address"));
    viewMenu->addSeparator();
    viewMenu->addAction(savePicture);
    viewMenu->addAction(saveView);
    connect(copyManifest, &QAction::triggered, this, [this] {
        QApplication::clipboard()->setText(FDocument->currentDocumentUrl());
    });
    connect(copyPicture, &QAction::triggered, this, [this] {
        const int shown = FDocument->CurrentPictureIndex();
        const QString address = FDocument->HasPicture(shown) ? FDocument->Picture(shown).ResId : FullImagePage->CurrentImageUrl();
        QApplication::clipboard()->setText(address);
    });
    // The viewport hands its context menu events to the view (positions in viewport coordinates).
    FullImageNew->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FullImageNew, &QWidget::customContextMenuRequested, this,
            [this, viewMenu, copyManifest, copyPicture](const QPoint& at) {
                const bool document = IsDocumentOpen() && !FDocument->currentDocumentUrl().isEmpty();
                copyManifest->setEnabled(document);
                copyPicture->setEnabled((document && FDocument->HasPicture(FDocument->CurrentPictureIndex()))
                                        || !FullImagePage->CurrentImageUrl().isEmpty());
                // Not exec(): the window's thread goes on with its events.
                viewMenu->popup(FullImageNew->viewport()->mapToGlobal(at));
            });
    // The save ends when the window closes (it is hidden then, not by the
    // system); the window may be on its way out: only the saver and the
    // status line's controls are touched.
    new TOnHidden(this, [saver = FPictureSaver, bar = ProgressBarSave, button = ButtonSaveCancel] {
        if (!saver->Running())
            return;
        saver->Abandon();
        bar->hide();
        button->hide();
    });
}

void TMainForm::AskForFile(int mode, const QString& caption, const QString& suggested, const QString& filter, TChosen then)
{
    // One file dialog at a time: asked again, the one that is up comes forward.
    if (FFileDialog) {
        FFileDialog->raise();
        FFileDialog->activateWindow();
        return;
    }
    auto* dialog = new QFileDialog(this, caption);
    dialog->setObjectName(QStringLiteral("FileDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptMode(mode));
    dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog->setNameFilters(filter.split(QStringLiteral(";;")));
    if (QFileInfo(suggested).isDir()) {
        dialog->setDirectory(suggested);
    } else {
        dialog->setDirectory(QFileInfo(suggested).path());
        dialog->selectFile(QFileInfo(suggested).fileName());
    }
    // The dialog goes with the window, and the answer with it.
    connect(dialog, &QFileDialog::fileSelected, this, [this, then = std::move(then)](const QString& path) {
        if (!path.isEmpty())
            RunUserAction([&] { then(path); });
    });
    FFileDialog = dialog;
    dialog->open(); // window-modal, without an event loop of its own
}

void TMainForm::OpenFileClick()
{
    ChooseOpenFile(QStringLiteral("Open manifest"), QDir::homePath(), QStringLiteral("IIIF manifest (*.json);;All files (*)"),
                   [this](const QString& path) { OpenAddress(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString()); });
}

void TMainForm::OpenAddress(const QString& url)
{
    // The overlay or a fill under way: the address bar takes no new open either.
    if (FOpening->Stage() != TOpenStage::None)
        return;
    Edit_DocUrl->setText(url);
    ButtonDocOpenClick();
}

void TMainForm::RecordRecentDocument()
{
    // Only a manifest that opened: a failed or cancelled open (the document
    // before it may still be open) and a collection are not recorded.
    if (!IsDocumentOpen() || FOpening->Stage() != TOpenStage::None || FDocument->Kind() == TDocumentKind::Collection
        || FDocument->currentDocumentUrl().isEmpty() || FDocument->currentDocumentUrl() != FOpening->Url())
        return;
    FRecent->Add(FDocument->Info()._label, FDocument->currentDocumentUrl());
    RebuildRecentMenu();
}

void TMainForm::RebuildRecentMenu()
{
    MenuRecent->clear();
    const QList<TRecentDocument> entries = FRecent->Entries();
    for (const TRecentDocument& entry : entries) {
        // Long titles and addresses (a document's label can be any length)
        // are shortened for the menu; the tooltip keeps the whole address.
        const QString title = ElidedRight(entry.title.simplified(), 60);
        const QString url = ElidedMiddle(entry.url, 80);
        QString text = title.isEmpty() ? url : title + QStringLiteral("  \u2014  ") + url;
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* action = MenuRecent->addAction(text);
        action->setData(entry.url);
        action->setToolTip(entry.url);
        const QString address = entry.url;
        connect(action, &QAction::triggered, this, [this, address] { RunUserAction([this, address] { OpenAddress(address); }); });
    }
    if (!entries.isEmpty())
        MenuRecent->addSeparator();
    QAction* clear = MenuRecent->addAction(QStringLiteral("Clear list"));
    clear->setObjectName(QStringLiteral("ActionClearRecent"));
    clear->setEnabled(!entries.isEmpty());
    connect(clear, &QAction::triggered, this, [this] {
        FRecent->Clear();
        RebuildRecentMenu();
    });
}

void TMainForm::SavePictureClick()
{
    const int shown = FDocument->CurrentPictureIndex();
    if (!IsDocumentOpen() || !FDocument->HasPicture(shown)) {
        ProgresStatus(QStringLiteral("Not saved: no picture is shown"));
        return;
    }
    const TPictureRow& row = FDocument->Picture(shown);
    // A plain image is saved as it is; a picture with an image service is asked at full size.
    const bool plain = row.DumbImg || row.ImageApiVersion == 0;
    const QString address = plain ? row.ResId : FullSizeImageUrl(row.ResId, row.ImageApiVersion);
    const QString label = row.pLabel.isEmpty() ? FDocument->Info()._label : row.pLabel;
    const QString suffix = SuffixOfAddress(address);
    const QString suggested = QDir(PicturesFolder()).filePath(FileNameOf(label) + QLatin1Char('.') + suffix);
    ChooseSaveFile(QStringLiteral("Save picture"), suggested,
                   QStringLiteral("JPEG (*.jpg *.jpeg);;PNG (*.png);;TIFF (*.tif *.tiff);;All files (*)"),
                   [this, address](const QString& path) { StartPictureSave(address, path); });
}

void TMainForm::StartPictureSave(const QString& address, const QString& path)
{
    QString problem;
    if (!FPictureSaver->Start(address, path, problem)) {
        ProgresStatus(QStringLiteral("Not saved: ") + problem);
        return;
    }
    ProgressBarSave->setRange(0, 0); // busy until the size is known
    ProgressBarSave->show();
    ButtonSaveCancel->show();
    ProgresStatus(QStringLiteral("Saving picture: ") + path);
}

void TMainForm::CancelPictureSave() { FPictureSaver->Cancel(); }

bool TMainForm::PictureSaving() const { return FPictureSaver && FPictureSaver->Running(); }

void TMainForm::OnPictureSaved(bool saved, const QString& path, const QString& reason)
{
    ProgressBarSave->hide();
    ButtonSaveCancel->hide();
    ProgresStatus(saved ? QStringLiteral("Saved: ") + QDir::toNativeSeparators(path) : QStringLiteral("Not saved: ") + reason);
}

void TMainForm::SaveViewClick()
{
    const int shown = FDocument->CurrentPictureIndex();
    const QString label = FDocument->HasPicture(shown) ? FDocument->Picture(shown).pLabel : QString();
    const QString suggested = QDir(PicturesFolder()).filePath(FileNameOf(label) + QStringLiteral(".png"));
    ChooseSaveFile(QStringLiteral("Save view as"), suggested, QStringLiteral("PNG (*.png);;JPEG (*.jpg *.jpeg)"),
                   [this](const QString& path) { SaveViewTo(path); });
}

void TMainForm::SaveViewTo(QString path)
{
    QByteArray format = TPictureSaver::FormatOfPath(path);
    if (format.isEmpty()) {
        path += QStringLiteral(".png");
        format = "png";
    }
    if (format != "png" && format != "jpeg") {
        ProgresStatus(QStringLiteral("Not saved: the view is saved as PNG or JPEG"));
        return;
    }
    if (!FullImageNew->isVisible()) {
        ProgresStatus(QStringLiteral("Not saved: the full view is not shown"));
        return;
    }
    const QPixmap view = FullImageNew->viewport()->grab();
    if (view.isNull() || !view.save(path, format.constData())) {
        ProgresStatus(QStringLiteral("Not saved: the file cannot be written"));
        return;
    }
    ProgresStatus(QStringLiteral("Saved: ") + QDir::toNativeSeparators(path));
}

void TMainForm::ToggleFullScreen()
{
    if (isFullScreen())
        showNormal();
    else
        showFullScreen();
}

void TMainForm::ShowKeys()
{
    if (!FKeysWindow) {
        auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Keys"), KeysTable(), QMessageBox::Close, this);
        box->setTextFormat(Qt::RichText);
        box->setObjectName(QStringLiteral("KeysWindow"));
        box->setWindowModality(Qt::NonModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        FKeysWindow = box;
    }
    FKeysWindow->show();
    FKeysWindow->raise();
}
