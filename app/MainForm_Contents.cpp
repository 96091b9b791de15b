// Collections in the window: a collection opens as a list of its manifests and
// collections on the "Contents" tab; an entry chosen there opens as if typed
// into the address bar, and the way back leads through the collections it was
// reached by. A manifest opened from the list keeps the list beside it.
#include "app/CollectionListPage.h"
#include "app/DocumentPage.h"
#include "app/FullImagePage.h"
#include "app/GalleryPage.h"
#include "app/MainForm.h"
#include "iiif/DocumentCheck.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>

void TMainForm::ConnectContents()
{
    connect(FOpening, &TOpenController::collectionOpened, this, &TMainForm::OnCollectionOpened);
    TCollectionListPage* contents = DocumentPage->Contents();
    connect(contents, &TCollectionListPage::entryChosen, this,
            [this](const QString& url, const QString&) { OpenFromContents(url, true, TOpenOrigin::Link); });
    // Pages read as the list is scrolled stay with the collection on the way back.
    connect(contents, &TCollectionListPage::listingGrown, this, [this](const TCollectionListing& listing) {
        if (!FContentsTrail.isEmpty() && FContentsTrail.last().listing.id == listing.id)
            FContentsTrail.last().listing = listing;
    });
    connect(contents, &TCollectionListPage::backRequested, this, [this] {
        if (FContentsTrail.size() > 1) {
            const TContentsStep& back = FContentsTrail[FContentsTrail.size() - 2];
            OpenFromContents(back.url, false, back.origin);
        }
    });
}

void TMainForm::OpenFromContents(const QString& url, bool viaContents, TOpenOrigin origin)
{
    if (FOpening->Stage() != TOpenStage::None || url.trimmed().isEmpty())
        return;
    // An entry is a link of the collection's: the document checks where it may lead.
    FNextOpenViaContents = viaContents;
    FNextOpenOrigin = origin;
    Edit_DocUrl->setText(url);
    ButtonDocOpenClick();
}

void TMainForm::OnCollectionOpened()
{
    const QString url = FOpening->Url();
    const TCollectionListing& listing = FDocument->Collection();
    // The way back: a collection met before cuts it there; one chosen in the
    // list joins it; one typed in starts it anew.
    int at = -1;
    for (int i = 0; i < FContentsTrail.size(); ++i)
        if (FContentsTrail[i].url == url)
            at = i;
    if (at >= 0) {
        FContentsTrail.erase(FContentsTrail.begin() + at + 1, FContentsTrail.end());
        FContentsTrail[at].listing = listing;
    } else if (FOpening->ViaContents()) {
        FContentsTrail.append({url, listing, FOpening->Origin()});
    } else {
        FContentsTrail = {{url, listing, FOpening->Origin()}};
    }
    new QListWidgetItem(url, ListBoxDocHist);
    GalleryPage->Reset();
    FullImagePage->Clear();
    DocumentPage->ClearMetadata();
    DocumentPage->ShowDocumentTabs(false);
    DocumentPage->ShowContents(listing, FContentsTrail.size() > 1, true);
    TabControlDefault->setCurrentWidget(TabItemDocument);
    ShowLoader(false);
    ProgresStatus(QStringLiteral("Collection: ") + CollectionSummary(listing));
}

void TMainForm::UpdateContentsAfterOpen()
{
    if (FOpening->ViaContents() && !FContentsTrail.isEmpty()) {
        DocumentPage->ShowContents(FContentsTrail.last().listing, FContentsTrail.size() > 1, false);
        return;
    }
    FContentsTrail.clear();
    DocumentPage->HideContents();
}
