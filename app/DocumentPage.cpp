#include "app/DocumentPage.h"
#include "app/FullImagePage.h"
#include "app/GalleryPage.h"
#include "app/ImageApiPage.h"
#include "app/UiHelpers.h"
#include "document/Document.h"
#include "iiif/PictureFill.h"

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

    TabItemIIIFClient = PlainTab("TabItemIIIFClient");
    FImageApi = new TImageApiPage(TabItemIIIFClient);
    TabItemIIIFClient->layout()->addWidget(FImageApi);
    TabControlDocDetail->addTab(TabItemIIIFClient, QStringLiteral("IIIF Klient"));
    TabControlDocDetail->setTabVisible(TabControlDocDetail->indexOf(TabItemIIIFClient), false);

    FLastTab = TabItemMetadata;
    connect(TabControlDocDetail, &QTabWidget::currentChanged, this, &TDocumentPage::OnCurrentChanged);
}

void TDocumentPage::ShowDocumentTabs(bool open)
{
    TabControlDocDetail->setTabVisible(TabControlDocDetail->indexOf(TabItemMetadata), open);
    TabControlDocDetail->setTabVisible(TabControlDocDetail->indexOf(GalleryTabItem), open);
}

void TDocumentPage::RestoreLastTab()
{
    if (FLastTab && TabControlDocDetail->indexOf(FLastTab) >= 0)
        TabControlDocDetail->setCurrentWidget(FLastTab);
}

void TDocumentPage::ForgetLastTab() { FLastTab = TabItemMetadata; }

void TDocumentPage::ShowMetadata()
{
    SetMemoWithoutTags(MemoDocDetail, FDocument->MetadataLines());
    SetMemoWithoutTags(MemoDocBaseicInfo, FDocument->BasicInfoLines());
}

void TDocumentPage::ShowBasicInfo(const QStringList& lines) { MemoDocBaseicInfo->setPlainText(lines.join(QLatin1Char('\n'))); }

void TDocumentPage::ClearMetadata()
{
    MemoDocDetail->clear();
    MemoDocBaseicInfo->clear();
}

void TDocumentPage::ShowImageApiTab()
{
    TabControlDocDetail->setTabVisible(TabControlDocDetail->indexOf(TabItemIIIFClient), true);
    TabControlDocDetail->setCurrentWidget(TabItemIIIFClient);
}

void TDocumentPage::OnCurrentChanged()
{
    QWidget* current = TabControlDocDetail->currentWidget();
    FLastTab = current;
    if (FFitPending && current == GalleryTabItem) {
        FFitPending = false;
        emit fitWanted();
    }
}
