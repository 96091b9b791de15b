/*
 * Reads IIIF collections in Presentation 2 or 3 form into a TCollectionListing, and pages through
 * collections that are split into pages. ReadCollection resets the listing and fills it through
 * TReader, following an embedded first page. ReadCollectionPage adds one page to an existing
 * listing. TReader's seen set starts from the entries already listed, so an id is kept only the
 * first time it appears, across lists and pages. TCollectionPager downloads listing.next, parses
 * it on a thread-pool worker and hands back a copy of the listing with the page added. A serial
 * number drops the results of pages that were cancelled or replaced, and a shared, mutex-guarded
 * link tells the worker whether the pager still exists.
 */
#include "iiif/Collection.h"

#include "iiif/JsonUtils.h"
#include "iiif/LanguageValue.h"
#include "iiif/Presentation3.h"

#include "iiif/Http.h"
#include "iiif/Transfer.h"

#include <QSet>
#include <QThreadPool>
#include <mutex>

namespace {

bool MemberIs(const json::object& o, std::string_view key, std::string_view text)
{
    const json::value* v = jsonutil::Find(o, key);
    // Compares the exact bytes, so a missing member, a non-string member or a different spelling
    // or case gives false.
    return v && v->is_string() && std::string_view(v->get_string().data(), v->get_string().size()) == text;
}

bool IsVersion2Collection(const json::object& root) { return MemberIs(root, "@type", "sc:Collection"); }
bool IsVersion3Collection(const json::object& root) { return MemberIs(root, "type", "Collection"); }

// The address of a resource: the version's own key first, then the other one.
QString ResourceId(const json::object& o, bool version3)
{
    // Version 3 tries "id" and then "@id"; version 2 tries the reverse. A string made only of
    // whitespace trims to empty, and its entry is then left out by AddList.
    const std::string_view keys[2] = {version3 ? "id" : "@id", version3 ? "@id" : "id"};
    for (std::string_view key : keys) {
        const json::value* v = jsonutil::Find(o, key);
        if (v && v->is_string())
            return jsonutil::ToQ(v->get_string()).trimmed();
    }
    return {};
}

QString ThumbnailId(const json::value& value, bool version3)
{
    if (value.is_string())
        return jsonutil::ToQ(value.get_string()).trimmed();
    if (const json::object* o = value.if_object())
        return ResourceId(*o, version3);
    // Arrays nested inside the array are skipped, so only one level is searched, and the first
    // non-empty address wins. For example, ["", {"@id": "x"}] gives "x".
    if (const json::array* a = value.if_array()) {
        for (const json::value& element : *a) {
            if (element.is_array())
                continue;
            QString id = ThumbnailId(element, version3);
            if (!id.isEmpty())
                return id;
        }
    }
    return {};
}

QString LabelText(const json::object& o, bool version3, const QStringList& wanted)
{
    const json::value* label = jsonutil::Find(o, "label");
    if (!label)
        return {};
    return version3 ? LanguageMapText(*label, wanted) : ChooseLanguageText(*label, wanted);
}

class TReader {
public:
    TReader(TCollectionListing& listing, bool version3, const QStringList& wanted)
        : FListing(listing), FVersion3(version3), FWanted(wanted)
    {
        // Seeding from the existing entries stops a later page from adding an entry that an
        // earlier page already listed.
        for (const TCollectionEntry& entry : listing.entries)
            FSeen.insert(entry.id);
    }

    // The lists of a collection or of one of its pages.
    void AddLists(const json::object& holder)
    {
        // Version 3 has no fallback, so items with no recognised "type" are left out. In version
        // 2, "members" also has no fallback, so a member must declare its own type.
        if (FVersion3) {
            AddList(holder, "items", "type", QString());
        } else {
            AddList(holder, "manifests", "@type", QStringLiteral("Manifest"));
            AddList(holder, "collections", "@type", QStringLiteral("Collection"));
            AddList(holder, "members", "@type", QString());
        }
    }

    // Adds the entries of a list; an entry's type is read from typeKey, with
    // fallback for entries that declare none (empty: such entries are left out).
    void AddList(const json::object& root, std::string_view key, std::string_view typeKey, const QString& fallback)
    {
        const json::value* list = jsonutil::Find(root, key);
        const json::array* entries = list ? list->if_array() : nullptr;
        if (!entries)
            return;
        for (const json::value& element : *entries) {
            const json::object* entry = element.if_object();
            if (!entry)
                continue;
            const QString type = EntryType(*entry, typeKey, fallback);
            if (type.isEmpty())
                continue;
            TCollectionEntry read;
            read.id = ResourceId(*entry, FVersion3);
            // An entry whose id appeared earlier in this list, in an earlier list or on an earlier
            // page is skipped, so the first occurrence keeps its label and thumbnail.
            if (read.id.isEmpty() || FSeen.contains(read.id))
                continue;
            FSeen.insert(read.id);
            read.type = type;
            read.label = LabelText(*entry, FVersion3, FWanted);
            if (const json::value* thumbnail = jsonutil::Find(*entry, "thumbnail"))
                read.thumbnail = ThumbnailId(*thumbnail, FVersion3);
            FListing.entries.append(std::move(read));
        }
    }

private:
    static QString EntryType(const json::object& entry, std::string_view typeKey, const QString& fallback)
    {
        const json::value* type = jsonutil::Find(entry, typeKey);
        // The fallback applies only when the type is missing or not text. A declared type that is
        // not recognised returns empty on the next lines, so the entry is dropped even inside
        // "manifests".
        if (!type || !type->is_string())
            return fallback;
        const std::string_view text(type->get_string().data(), type->get_string().size());
        // Prefixed and unprefixed spellings are both accepted, whatever version the holder is.
        if (text == "sc:Manifest" || text == "Manifest")
            return QStringLiteral("Manifest");
        if (text == "sc:Collection" || text == "Collection")
            return QStringLiteral("Collection");
        return {};
    }

    TCollectionListing& FListing;
    bool FVersion3;
    const QStringList& FWanted;
    QSet<QString> FSeen;
};

bool HasLists(const json::object& o)
{
    // Only the presence of a key counts, whatever its type, so a "first" object with an empty
    // "items" still counts as an embedded page.
    for (std::string_view key : {"items", "manifests", "collections", "members"})
        if (jsonutil::Find(o, key))
            return true;
    return false;
}

// The "next" of a page, unless it is a page read before.
QString NextPage(const json::object& page, bool version3, const TCollectionListing& listing)
{
    const json::value* next = jsonutil::Find(page, "next");
    QString id;
    if (next && next->is_string())
        id = jsonutil::ToQ(next->get_string()).trimmed();
    else if (const json::object* o = next ? next->if_object() : nullptr)
        id = ResourceId(*o, version3);
    // A next that points to a page already read becomes empty, which ends the paging. A missing
    // next also gives empty, because "pages" never holds an empty address.
    return listing.pages.contains(id) ? QString() : id;
}

} // namespace

bool IsCollection(const json::object& root) { return IsVersion2Collection(root) || IsVersion3Collection(root); }

bool ReadCollection(const json::object& root, TCollectionListing& listing, const QStringList& wanted)
{
    // The listing is reset before the check, so a root that is not a collection leaves it empty.
    listing = TCollectionListing();
    // A root that declares both forms is read as version 3.
    const bool version3 = IsVersion3Collection(root);
    if (!version3 && !IsVersion2Collection(root))
        return false;
    listing.id = ResourceId(root, version3);
    listing.label = LabelText(root, version3, wanted);
    TReader reader(listing, version3, wanted);
    reader.AddLists(root);
    // A "first" that is neither a string nor an object leaves next empty, so the collection is
    // treated as unpaged.
    if (const json::value* first = jsonutil::Find(root, "first")) {
        if (first->is_string()) {
            listing.next = jsonutil::ToQ(first->get_string()).trimmed();
        } else if (const json::object* page = first->if_object()) {
            const QString id = ResourceId(*page, version3);
            if (HasLists(*page)) {
                // An embedded first page: its entries are here, its next is to be read.
                reader.AddLists(*page);
                // Recording the embedded page's id lets a later page that points back to it end
                // the paging.
                if (!id.isEmpty())
                    listing.pages.append(id);
                listing.next = NextPage(*page, version3, listing);
            } else {
                // A "first" object without lists is only a reference, and its id becomes the page
                // to fetch.
                listing.next = id;
            }
        }
    }
    return true;
}

int ReadCollectionPage(const json::object& page, const QString& pageUrl, TCollectionListing& listing,
                       const QStringList& wanted)
{
    // A page is read in the form of its own declaration; one that declares
    // neither form is read as the collection would be.
    const bool version3 = IsVersion3Collection(page) || MemberIs(page, "type", "CollectionPage")
                          || (!IsVersion2Collection(page) && !jsonutil::Find(page, "@type") && jsonutil::Find(page, "items"));
    // The return value is the growth of the entries, so duplicates that were skipped are not
    // counted.
    const int before = int(listing.entries.size());
    TReader reader(listing, version3, wanted);
    reader.AddLists(page);
    // The page joins "pages" before NextPage runs, so a page that names itself as next ends the
    // paging.
    if (!pageUrl.isEmpty() && !listing.pages.contains(pageUrl))
        listing.pages.append(pageUrl);
    listing.next = NextPage(page, version3, listing);
    return int(listing.entries.size()) - before;
}

// --- TCollectionPager ---

// The way from a worker back to the pager, cut when the pager goes.
struct TPagerLink {
    // Serialises the worker's read of pager with the destructor's clearing of it.
    std::mutex mutex;
    TCollectionPager* pager = nullptr;
};

struct TCollectionPager::TState {
    // Shared so that a worker still running can hold the link after the pager and its state are
    // gone.
    std::shared_ptr<TPagerLink> link = std::make_shared<TPagerLink>();
    std::unique_ptr<TTransfer> transfer;
    TCollectionListing listing;
    QStringList wanted;
    QString url;
    quint64 serial = 0; // advances with every page and every cancel
    bool parsing = false;
};

TCollectionPager::TCollectionPager(QObject* parent)
    : QObject(parent)
    , FState(std::make_unique<TState>())
{
    FState->link->pager = this;
}

TCollectionPager::~TCollectionPager()
{
    // Cancel advances the serial first. Clearing pager under the lock then waits for any worker
    // that is posting, and every later worker finds null and posts nothing.
    Cancel();
    const std::lock_guard<std::mutex> lock(FState->link->mutex);
    FState->link->pager = nullptr;
}

// Covers both phases: downloading while transfer is set, and parsing until the queued result runs.
bool TCollectionPager::Busy() const { return FState->transfer || FState->parsing; }

void TCollectionPager::Cancel()
{
    // Every callback already queued compares its captured serial with this one and does nothing.
    ++FState->serial;
    FState->parsing = false;
    if (FState->transfer) {
        // Disconnecting before the reset keeps a pending finished signal from reaching the lambda.
        FState->transfer->disconnect(this);
        FState->transfer.reset();
    }
}

bool TCollectionPager::ReadNext(const TCollectionListing& listing, const QStringList& wanted)
{
    if (Busy() || listing.next.isEmpty())
        return false;
    TState& s = *FState;
    const quint64 serial = ++s.serial;
    // The pager works on its own copy; the caller's listing changes only through what pageRead
    // delivers.
    s.listing = listing;
    s.wanted = wanted;
    s.url = listing.next;
    QString problem;
    // The page belongs to no foreground operation: Cancel() ends it.
    s.transfer = StartGet(s.url, TTransferOptions{TTransferKind::Manifest, NotCancellable}, problem);
    // A failed start is still reported through a queued call and true is returned, so the signal
    // always comes after ReadNext returns, unless Cancel runs first.
    if (!s.transfer) {
        QMetaObject::invokeMethod(
            this, [this, serial, problem] {
                if (serial == FState->serial)
                    emit failed(problem);
            },
            Qt::QueuedConnection);
        return true;
    }
    connect(s.transfer.get(), &TTransfer::finished, this, [this, serial] {
        TState& st = *FState;
        // A finished signal from a cancelled or replaced request is ignored.
        if (serial != st.serial || !st.transfer)
            return;
        // Moving the transfer out makes Busy false on the failure paths that follow; on the
        // success path, parsing keeps it true.
        const std::unique_ptr<TTransfer> done = std::move(st.transfer);
        done->disconnect(this);
        if (!done->Answered()) {
            emit failed(done->FailureReason());
            return;
        }
        if (done->Status() != 200) {
            emit failed(QStringLiteral("the server answered %1 for %2").arg(done->Status()).arg(st.url));
            return;
        }
        // A page may be large: it is parsed off this thread.
        st.parsing = true;
        // Everything the worker needs is captured by value, so it shares nothing with the pager
        // except the link.
        QThreadPool::globalInstance()->start([link = st.link, serial, body = done->TakeBody(), listing = st.listing,
                                              wanted = st.wanted, url = st.url]() mutable {
            auto parsed = jsonutil::TryParse(std::string_view(body.constData(), size_t(body.size())));
            body = QByteArray();
            const bool read = parsed && parsed->is_object();
            // A body that does not parse, or parses to something other than an object, adds
            // nothing and leads to failed.
            const int added = read ? ReadCollectionPage(parsed->get_object(), url, listing, wanted) : 0;
            parsed.reset();
            // The lock is held while posting, so the destructor cannot finish between the null
            // check and the invokeMethod.
            const std::lock_guard<std::mutex> lock(link->mutex);
            TCollectionPager* self = link->pager;
            if (!self)
                return;
            // Posted events of a pager that has gone are dropped with it.
            QMetaObject::invokeMethod(
                self,
                [self, serial, read, added, listing = std::move(listing), url] {
                    // The serial is checked again on the pager's thread; if Cancel ran meanwhile,
                    // it has already cleared parsing.
                    if (serial != self->FState->serial)
                        return;
                    self->FState->parsing = false;
                    if (read)
                        emit self->pageRead(listing, added);
                    else
                        emit self->failed(QStringLiteral("the page %1 is not a JSON object").arg(url));
                },
                Qt::QueuedConnection);
        });
    });
    return true;
}
