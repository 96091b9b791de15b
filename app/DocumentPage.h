#pragma once
// The document page: the tabs beside the collection that show the open
// document. "Metadata" holds its basic information and its metadata (and,
// for a document in several languages, the menu that chooses the language
// its texts are shown in),
// "Gallery" the gallery beside the full image, "IIIF Klient" the Image API
// page (shown once a picture is sent there).
//
// The page reads the document's descriptions when told that they are ready;
// the gallery and full-image pages follow the document themselves. The page
// remembers the tab the user chose last and brings it back with the next
// document.
#include <QStringList>
#include <QWidget>

class QComboBox;
class QPlainTextEdit;
class QTabWidget;
class TDocument;
class TCollectionListPage;
class TFullImagePage;
struct TCollectionListing;
class TGalleryPage;
class TImageApiPage;

class TDocumentPage : public QWidget {
    Q_OBJECT
public:
    explicit TDocumentPage(TDocument* document, QWidget* parent = nullptr);

    QTabWidget* Tabs() const { return TabControlDocDetail; }
    QWidget* MetadataTab() const { return TabItemMetadata; }
    QWidget* GalleryTab() const { return GalleryTabItem; }
    QWidget* ImageApiTab() const { return TabItemIIIFClient; }
    TGalleryPage* Gallery() const { return FGallery; }
    TFullImagePage* FullImage() const { return FFullImage; }
    TImageApiPage* ImageApi() const { return FImageApi; }
    TCollectionListPage* Contents() const { return FContents; }
    QWidget* ContentsTab() const { return TabItemContents; }
    // The "Contents" tab lists a collection (the open one, or the one the
    // open manifest was chosen from); front: it comes to the front.
    void ShowContents(const TCollectionListing& listing, bool canGoBack, bool front);
    void HideContents();
    bool ContentsShown() const;
    QPlainTextEdit* BasicInfoPane() const { return MemoDocBaseicInfo; }
    QPlainTextEdit* MetadataPane() const { return MemoDocDetail; }
    // The languages of the document's texts; shown when it offers several.
    QComboBox* LanguageMenu() const { return ComboBoxLanguage; }

    // The metadata and gallery tabs are there while a document is open.
    void ShowDocumentTabs(bool open);
    // The tab chosen last comes back (when it is there).
    void RestoreLastTab();
    QWidget* LastTab() const { return FLastTab; }
    void RememberTab(QWidget* tab) { FLastTab = tab; } // as if chosen last
    void ForgetLastTab(); // back to the metadata tab
    // The panes show the document's basic information and metadata (markup
    // removed); the language menu lists the document's languages.
    void ShowMetadata();
    // The basic-information pane shows these lines (a collection entry's description).
    void ShowBasicInfo(const QStringList& lines);
    void ClearMetadata();
    // The Image API page's tab is shown and made current.
    void ShowImageApiTab();

    // The full image is to be fitted once the gallery tab comes to the front
    // (it was laid out while hidden).
    void SetFitPending(bool pending) { FFitPending = pending; }
    bool FitPending() const { return FFitPending; }

signals:
    // The gallery tab came to the front while a fit was pending.
    void fitWanted();

private:
    void OnCurrentChanged();
    void ShowLanguages();
    // The document's texts came in another language: every place that shows them follows.
    void OnTextsChanged();

    TDocument* FDocument;
    QTabWidget* TabControlDocDetail = nullptr;
    QWidget* TabItemMetadata = nullptr;
    QWidget* GalleryTabItem = nullptr;
    QWidget* TabItemIIIFClient = nullptr;
    QPlainTextEdit* MemoDocBaseicInfo = nullptr;
    QPlainTextEdit* MemoDocDetail = nullptr;
    QComboBox* ComboBoxLanguage = nullptr;
    TGalleryPage* FGallery = nullptr;
    TFullImagePage* FFullImage = nullptr;
    TImageApiPage* FImageApi = nullptr;
    QWidget* TabItemContents = nullptr;
    TCollectionListPage* FContents = nullptr;
    QWidget* FLastTab = nullptr;
    bool FFitPending = false;
};
