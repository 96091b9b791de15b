#pragma once
// The personal collection page: the list of the user's documents (label over
// description), under a toolbar that browses the list, removes the selected
// entry and saves (hidden: every change is saved by itself).
//
// The page holds the collection as the service last sent it: the list, its
// JSON document and its update check number, and whether it has changed since
// the last save. Opening an entry and talking to the service are the window's:
// the page reports a chosen entry and asks for a save by signals.
#include "iiif/JsonUtils.h"
#include "service/CollectionJournal.h"

#include <QStringList>
#include <QWidget>
#include <memory>

class QAction;
class QListWidget;
class QListWidgetItem;
class QToolButton;
struct CurrentDocumentInfo;
struct TCurrentCollection;

class TCollectionPage : public QWidget {
    Q_OBJECT
public:
    explicit TCollectionPage(QWidget* parent = nullptr);

    QListWidget* List() const { return ListViewCollection; }

    // Whether the list has changed since it was last saved.
    bool Changed() const { return FChanged; }
    void SetChanged(bool changed) { FChanged = changed; }
    // The update check number the service sent last.
    qint32 CheckNum() const { return FCheckNum; }
    // The collection's JSON document; null once the window has closed.
    const json::object* Json() const { return FJson.get(); }
    // A fresh, empty document.
    void ResetJson();
    // No document at all (the window closes).
    void ReleaseJson();

    // A user's session begins: the changes of theirs that no save has
    // stored yet (an earlier session, a failed save) are read from their journal.
    void StartSession(const QString& userName);
    // The changes not yet stored on the service.
    const TCollectionJournal& Journal() const { return FJournal; }

    // The collection the service sent at sign-in. A reply older than what a
    // save of this session already took is dropped. With changes pending,
    // they are replayed on it and true is returned: the merged list is to be
    // saved. Otherwise it replaces the list. A document that cannot be read
    // leaves the rest as it was.
    bool Load(const TCurrentCollection& current);
    // The collection the service holds after it refused a save for its check
    // number: the pending changes are replayed on it, its number is held.
    // Raises when its document cannot be read.
    void Merge(const TCurrentCollection& current);
    // The user chose not to save: the pending changes are dropped, also from their journal.
    void DiscardChanges();
    // Forgets the collection (sign-out): an empty list and document, check
    // number 0, unchanged. The user's journal file stays for their next session.
    void Clear();
    // Appends the document opened from url, described by info, unless an
    // entry with the manifest's own "@id" is already there (a message then).
    bool AddDocument(const CurrentDocumentInfo& info, const QString& url);

    // Writes the list into the JSON document and returns it as compact text;
    // the save button stays off until SaveEnded.
    QString PrepareSave();
    // The service's answer to a save: on success its new check number is
    // held and the collection is unchanged; on failure both stay.
    void SaveEnded(bool saved, qint32 checkNum = 0);

    // "Label:", "Description:" and "License:" lines of the selected entry.
    void FillLinesByDocBaseicInfo(QStringList& Lines);
    // The list's activation (click, Enter): reports the selected entry.
    void ListViewCollectionChange();
    // Removes the selected entry after asking, then asks for a save.
    void ActionDeleteItemFromCollectionExecute();
    void SetCollectionButtons(); // remove: the list has items; save: the collection is changed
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

private:
    void ListViewCollectionUpdateObjects(QListWidgetItem* item);
    // The list shows these entries (an entry that is not an object stops the
    // filling there, its empty item left).
    void FillList(const json::array& manifests);
    void StoreJournal();
    // Runs a user action of the page; an error escaping it is shown in a message box.
    template <class F>
    void RunUserAction(F&& action);

    QListWidget* ListViewCollection = nullptr;
    QToolButton* SpeedButtonCollectionPrev = nullptr;
    QToolButton* SpeedButtonCollectionNext = nullptr;
    QToolButton* SpeedButtonSaveCollection = nullptr;
    QToolButton* SpeedButtonDeleteItemFromCollection = nullptr;
    QAction* ActionDeleteItemFromCollection = nullptr;
    bool FChanged = false;
    qint32 FCheckNum = 0;
    bool FSaved = false; // a save of this session succeeded (its number is newer than the sign-in's)
    TCollectionJournal FJournal;
    QString FJournalFile;
    std::unique_ptr<json::object> FJson;
};
