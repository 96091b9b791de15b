#pragma once
// The personal collection page: the list of the user's documents (label over
// description), under a toolbar that browses the list, removes the selected
// entry and saves (hidden: every change is saved by itself).
//
// The collection itself (its entries, document, update check number, changed
// flag and journal) is data without widgets, held by the save's controller
// (service/CollectionSync.h); the page shows it and draws the list again when
// the controller replaces it. Opening an entry and talking to the service are
// the window's: the page reports a chosen entry and asks for a save by signals.
#include "iiif/JsonUtils.h"
#include "service/CollectionSync.h"

#include <QStringList>
#include <QWidget>

class QAction;
class QListWidget;
class QListWidgetItem;
class QToolButton;
struct CurrentDocumentInfo;

class TCollectionPage : public QWidget {
    Q_OBJECT
public:
    explicit TCollectionPage(TCollectionSync& sync, QWidget* parent = nullptr);

    QListWidget* List() const { return ListViewCollection; }

    // Whether the list has changed since it was last saved.
    bool Changed() const { return Collection().Changed(); }
    void SetChanged(bool changed) { FSync.Collection().SetChanged(changed); }
    // The update check number the service sent last.
    qint32 CheckNum() const { return Collection().CheckNum(); }
    // The collection's JSON document; null once the window has closed.
    const json::object* Json() const { return Collection().Json(); }
    // A fresh, empty document.
    void ResetJson() { FSync.Collection().ResetJson(); }
    // No document at all (the window closes).
    void ReleaseJson() { FSync.Collection().ReleaseJson(); }
    const TPersonalCollection& Collection() const { return FSync.Collection(); }

    // A user's session on the service at serviceAddress begins: the changes
    // of theirs that no save has stored yet (an earlier session, a failed
    // save, another window) are read from their journal.
    void StartSession(const QString& serviceAddress, const QString& userName);
    // The changes not yet stored on the service.
    const TCollectionJournal& Journal() const { return Collection().Journal(); }

    // Whether entries may be added and removed: the collection the service
    // holds was read. Not while its document cannot be read, or while the
    // fetch's answer was not the service's reply (SetNotFetched); a later
    // fetch that reads it turns it on again.
    bool CanChange() const { return !FNotFetched && Collection().Unreadable().isEmpty(); }
    // The fetch's answer was not the service's reply: the list says that
    // nothing was fetched, and nothing can be added or removed.
    void SetNotFetched();

    // The user chose not to save: the pending changes are dropped, also from their journal.
    void DiscardChanges();
    // Forgets the collection (sign-out): an empty list and document, check
    // number 0, unchanged. The user's journal file stays for their next session.
    void Clear();
    // Appends the document opened from url, described by info, unless an
    // entry with the manifest's own "@id" is already there (a message then).
    bool AddDocument(const CurrentDocumentInfo& info, const QString& url);

    // What an unreadable entry shows, and how much of its JSON its tooltip holds.
    static constexpr const char* UnreadableEntryText = "Unreadable entry";
    static constexpr int UnreadableTooltipLength = 200;
    // The hint of an empty list while the collection can be changed.
    static constexpr const char* EmptyListText = "Your collection is empty. Open a document and add it with the + button.";

    // "Label:", "Description:" and "License:" lines of the selected entry
    // ("Unreadable entry" for one the reader cannot read).
    void FillLinesByDocBaseicInfo(QStringList& Lines);
    // The list's activation (click, Enter): reports the selected entry.
    void ListViewCollectionChange();
    // Removes the selected entry after asking, then asks for a save.
    void ActionDeleteItemFromCollectionExecute();
    void SetCollectionButtons(); // remove: the list has items; save: the collection is changed and no save runs
    void LayoutCollectionItems();
    void SpeedButtonCollectionNextClick(); // browse down
    void SpeedButtonCollectionPrevClick(); // browse up

signals:
    // The basic-info lines of the selected entry (none without a selection).
    void basicInfoChanged(const QStringList& lines);
    // An entry was chosen in the list; url: its manifest's address.
    void entryChosen(const QString& url);
    // A click in the list, after its entry was reported.
    void entryClicked();
    // The collection is to be saved on the service (save button, removal).
    void saveRequested();
    // CanChange() may have changed (a fetch, a sign-out).
    void changeableChanged();

private:
    void ListViewCollectionUpdateObjects(QListWidgetItem* item);
    // The list shows the collection's entries.
    void FillList();
    // The empty list's hint: empty, not fetched, or why the collection cannot be read.
    void ShowListState();
    void OnSaveEnded(const TCollectionSync::TResult& result);
    // Runs a user action of the page; an error escaping it is shown in a message box.
    template <class F>
    void RunUserAction(F&& action);

    QListWidget* ListViewCollection = nullptr;
    QToolButton* SpeedButtonCollectionPrev = nullptr;
    QToolButton* SpeedButtonCollectionNext = nullptr;
    QToolButton* SpeedButtonSaveCollection = nullptr;
    QToolButton* SpeedButtonDeleteItemFromCollection = nullptr;
    QAction* ActionDeleteItemFromCollection = nullptr;
    TCollectionSync& FSync;
    bool FNotFetched = false;
};
