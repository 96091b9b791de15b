#include "app/DocumentPage.h"
#include "app/FullImagePage.h"
#include "app/GalleryPage.h"
#include "app/CollectionListPage.h"
#include "app/ImageApiPage.h"
#include "app/UiHelpers.h"
#include "document/Document.h"
#include "iiif/Transfer.h"
#include "viewer/LayoutGrid.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

template <class T>
T* Named(T* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

QWidget* PlainTab(const char* name)
{
    auto* tab = Named(new QWidget, name);
    auto* box = new QVBoxLayout(tab);
    box->setContentsMargins(0, 0, 0, 0);
    return tab;
}

// Joins lines as comma-separated text, quoting a line that holds blanks,
// commas or quotes (quotes doubled).
QString JoinQuoted(const QStringList& lines)
{
    QStringList parts;
    for (const QString& line : lines) {
        if (line.contains(QLatin1Char(' ')) || line.contains(QLatin1Char(',')) || line.contains(QLatin1Char('"'))) {
            QString q = line;
            q.replace(QLatin1String("\""), QLatin1String("\"\""));
            parts << QLatin1Char('"') + q + QLatin1Char('"');
        } else {
            parts << line;
        }
    }
    return parts.join(QLatin1Char(','));
}

// The reverse of JoinQuoted.
QStringList SplitQuoted(const QString& text)
{
    QStringList lines;
    if (text.isEmpty())
        return lines;
    QString current;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    current += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            lines << current;
            current.clear();
        } else {
            current += c;
        }
    }
    lines << current;
    return lines;
}

// Fills a pane with lines, with markup removed over the joined text (a tag may span lines).
void SetMemoWithoutTags(QPlainTextEdit* memo, const QStringList& lines)
{
    memo->setPlainText(SplitQuoted(StripTags(JoinQuoted(lines))).join(QLatin1Char('\n')));
}

} // namespace

TDocumentPage::TDocumentPage(TDocument* document, QWidget* parent) : QWidget(parent), FDocument(document)
{
    setObjectName(QStringLiteral("DocumentPage"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    TabControlDocDetail = Named(new QTabWidget(this), "TabControlDocDetail");
    box->addWidget(TabControlDocDetail);

    TabItemMetadata = PlainTab("TabItemMetadata");
    ComboBoxLanguage = Named(new QComboBox(TabItemMetadata), "ComboBoxLanguage");
    ComboBoxLanguage->setToolTip(QStringLiteral("Language of the document's texts"));
    ComboBoxLanguage->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    ComboBoxLanguage->hide();
    auto* languageBar = new QHBoxLayout;
    languageBar->setContentsMargins(4, 4, 4, 0);
    languageBar->addWidget(ComboBoxLanguage);
    languageBar->addStretch(1);
    static_cast<QVBoxLayout*>(TabItemMetadata->layout())->addLayout(languageBar);
    auto* splitter4 = Named(new QSplitter(Qt::Vertical, TabItemMetadata), "Splitter4");
    splitter4->setChildrenCollapsible(false);
    MemoDocBaseicInfo = ReadOnlyMemo(splitter4, "MemoDocBaseicInfo", 14);
    MemoDocBaseicInfo->setMinimumHeight(20);
    MemoDocDetail = ReadOnlyMemo(splitter4, "MemoDocDetail", 14);
    MemoDocDetail->setMinimumHeight(20);
    MemoDocBaseicInfo->setPlaceholderText(
        QStringLiteral("No document is open. Type the URL of a IIIF manifest into the address bar and press Enter."));
    MemoDocDetail->setPlaceholderText(QStringLiteral("The document's metadata appears here."));
    splitter4->setSizes({225, 400});
    TabItemMetadata->layout()->addWidget(splitter4);
    TabControlDocDetail->addTab(TabItemMetadata, QStringLiteral("Metadata"));

    GalleryTabItem = PlainTab("GalleryTabItem");
    auto* splitter2 = Named(new QSplitter(Qt::Horizontal, GalleryTabItem), "Splitter2");
    FGallery = new TGalleryPage(document, splitter2);
    FGallery->setMinimumWidth(160);
    FFullImage = new TFullImagePage(document, splitter2);
    splitter2->setSizes({420, 600});
    GalleryTabItem->layout()->addWidget(splitter2);
    TabControlDocDetail->addTab(GalleryTabItem, QStringLiteral("Gallery"));

    TabItemContents = PlainTab("TabItemContents");
    FContents = new TCollectionListPage(TabItemContents);
    TabItemContents->layout()->addWidget(FContents);
    TabControlDocDetail->insertTab(0, TabItemContents, QStringLiteral("Contents"));
    TabControlDocDetail->setTabVisible(TabControlDocDetail->indexOf(TabItemContents), false);

    TabItemIIIFClient = PlainTab("TabItemIIIFClient");
    FImageApi = new TImageApiPage(TabItemIIIFClient);
    TabItemIIIFClient->layout()->addWidget(FImageApi);
    TabControlDocDetail->addTab(TabItemIIIFClient, QStringLiteral("IIIF Klient"));
    TabControlDocDetail->setTabVisible(TabControlDocDetail->indexOf(TabItemIIIFClient), false);

    FLastTab = TabItemMetadata;
    connect(TabControlDocDetail, &QTabWidget::currentChanged, this, &TDocumentPage::OnCurrentChanged);
    connect(ComboBoxLanguage, &QComboBox::activated, this, [this](int index) {
        const QString language = ComboBoxLanguage->itemText(index);
        if (!language.isEmpty())
            FDocument->SetTextLanguage(language);
    });
    connect(FDocument, &TDocument::textsChanged, this, &TDocumentPage::OnTextsChanged);
    // The languages of the document that goes are no choice any more.
    connect(FDocument, &TDocument::started, ComboBoxLanguage, &QWidget::hide);
}

void TDocumentPage::ShowDocumentTabs(bool open)
{
    TabControlDocDetail->setTabVisible(TabControlDocDetail->indexOf(TabItemMetadata), open);
    TabControlDocDetail->setTabVisible(TabControlDocDetail->indexOf(GalleryTabItem), open);
}

void TDocumentPage::ShowContents(const TCollectionListing& listing, bool canGoBack, bool front)
{
    FContents->ShowListing(listing, canGoBack);
    TabControlDocDetail->setTabVisible(TabControlDocDetail->indexOf(TabItemContents), true);
    if (front)
        TabControlDocDetail->setCurrentWidget(TabItemContents);
}

void TDocumentPage::HideContents()
{
    FContents->Clear();
    TabControlDocDetail->setTabVisible(TabControlDocDetail->indexOf(TabItemContents), false);
}

bool TDocumentPage::ContentsShown() const
{
    return TabControlDocDetail->isTabVisible(TabControlDocDetail->indexOf(TabItemContents));
}

void TDocumentPage::RestoreLastTab()
{
    if (FLastTab && TabControlDocDetail->isTabVisible(TabControlDocDetail->indexOf(FLastTab)))
        TabControlDocDetail->setCurrentWidget(FLastTab);
}

void TDocumentPage::ForgetLastTab() { FLastTab = TabItemMetadata; }

void TDocumentPage::ShowMetadata()
{
    SetMemoWithoutTags(MemoDocDetail, FDocument->MetadataLines());
    SetMemoWithoutTags(MemoDocBaseicInfo, FDocument->BasicInfoLines());
    ShowLanguages();
}

void TDocumentPage::ShowLanguages()
{
    const QStringList& languages = FDocument->Languages();
    if (languages.size() < 2) {
        ComboBoxLanguage->hide();
        ComboBoxLanguage->clear();
        return;
    }
    ComboBoxLanguage->clear();
    ComboBoxLanguage->addItems(languages);
    ComboBoxLanguage->setCurrentIndex(languages.indexOf(FDocument->TextLanguage()));
    ComboBoxLanguage->show();
}

void TDocumentPage::OnTextsChanged()
{
    if (!FDocument->HasManifest())
        return;
    ShowMetadata();
    FGallery->Grid()->RefreshGrid(); // its cells keep the labels they were drawn with
    FFullImage->RefreshCaption();
}

void TDocumentPage::ShowBasicInfo(const QStringList& lines) { MemoDocBaseicInfo->setPlainText(lines.join(QLatin1Char('\n'))); }

void TDocumentPage::ClearMetadata()
{
    MemoDocDetail->clear();
    MemoDocBaseicInfo->clear();
    ComboBoxLanguage->hide();
    ComboBoxLanguage->clear();
}

void TDocumentPage::ShowImageApiTab()
{
    TabControlDocDetail->setTabVisible(TabControlDocDetail->indexOf(TabItemIIIFClient), true);
    TabControlDocDetail->setCurrentWidget(TabItemIIIFClient);
}

void TDocumentPage::OnCurrentChanged()
{
    QWidget* current = TabControlDocDetail->currentWidget();
    // The contents of a collection come to the front by themselves when one opens.
    if (current != TabItemContents)
        FLastTab = current;
    if (FFitPending && current == GalleryTabItem) {
        FFitPending = false;
        emit fitWanted();
    }
}
