/*
 * Wraps one SQLite connection that stores users, one collection document per user, and posts. The
 * constructor creates the file with owner-only permissions when it is missing, checks the
 * application id and user_version, and creates the schema in a transaction when the version is 0.
 * Each public method takes a recursive mutex before using the connection, so InTransaction can
 * hold it while its work calls other locking methods such as PutCollection. TStatement prepares,
 * binds, steps and finalizes within one call and turns any SQLite error into EStoreError.
 */
#include "Store.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace standin {

namespace {

// Marks the data file as ours ("DLBS"), so another program's database is refused.
constexpr int kApplicationId = 0x444c4253;
// Version 0 means no schema yet; a file with a higher version is refused.
constexpr int kSchemaVersion = 1;

// IF NOT EXISTS lets creation run again over a file that has tables but still version 0.
// Collections are keyed by user id, one row per user, and removed with the user when foreign keys
// are on. The posts index matches the filter and ordering of the Posts query.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS users ("
    " id INTEGER PRIMARY KEY,"
    " login TEXT NOT NULL UNIQUE,"
    " display_name TEXT NOT NULL,"
    " email TEXT NOT NULL,"
    " password_hash TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS collections ("
    " user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
    " update_check_num INTEGER NOT NULL,"
    " document TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS posts ("
    " id INTEGER PRIMARY KEY,"
    " content_type TEXT NOT NULL,"
    " language TEXT NOT NULL,"
    " date TEXT NOT NULL,"
    " title TEXT NOT NULL,"
    " summary TEXT NOT NULL,"
    " url TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS posts_by_type ON posts(content_type, language, date)",
};

// One prepared statement; parameters are bound by position (1-based).
class TStatement {
public:
    TStatement(sqlite3* db, const char* sql) : db_(db)
    {
        // A failed prepare throws from the constructor, so the destructor never runs for that
        // object.
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            Fail("prepare");
    }
    ~TStatement() { sqlite3_finalize(stmt_); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    TStatement& Bind(int index, std::string_view text)
    {
        // SQLITE_TRANSIENT: SQLite copies the bytes; the length keeps them exact.
        if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
            Fail("bind");
        return *this;
    }
    TStatement& Bind(int index, std::int64_t value)
    {
        if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK)
            Fail("bind");
        return *this;
    }
    // True while a row is available.
    bool Step()
    {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        // Any result other than a row or done throws; Fail is noreturn, so control cannot fall off
        // the end.
        Fail("step");
    }
    std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::string Text(int column) const
    {
        // A NULL column reads as an empty string; the byte count is fetched after the text so that
        // it refers to the same conversion.
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        const int size = sqlite3_column_bytes(stmt_, column);
        return bytes ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
    }

private:
    [[noreturn]] void Fail(const char* what) const
    {
        throw EStoreError(std::string("database ") + what + ": " + sqlite3_errmsg(db_));
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// O_EXCL makes open fail with EEXIST on an existing file, which is accepted. The 0600 mode
// therefore applies only to a file created here, and the umask still applies to it. The new file
// is left empty for SQLite to format.
void CreateOwnerOnly(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    else if (errno != EEXIST)
        throw EStoreError("cannot create " + path + ": " + std::strerror(errno));
}

std::int64_t PragmaInt(sqlite3* db, const char* sql)
{
    TStatement s(db, sql);
    return s.Step() ? s.Int(0) : 0;
}

} // namespace

TStore::TStore(const std::string& path)
{
    CreateOwnerOnly(path);
    // Opened without SQLITE_OPEN_CREATE because CreateOwnerOnly has already made the file;
    // FULLMUTEX makes SQLite serialize calls on the connection as well.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        // Even on failure sqlite3_open_v2 may hand back a handle, which carries the message and
        // must be closed.
        const std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw EStoreError("cannot open " + path + ": " + msg);
    }
    try {
        // Waits up to 5000 ms for another process's lock before a busy error is returned.
        sqlite3_busy_timeout(db_, 5000);
        sqlite3_extended_result_codes(db_, 1);
        // SQLite enforces foreign keys per connection and not by default, so the cascade from
        // users to collections depends on this line.
        Exec("PRAGMA foreign_keys = ON");
        const std::int64_t appId = PragmaInt(db_, "PRAGMA application_id");
        const std::int64_t version = PragmaInt(db_, "PRAGMA user_version");
        // Id 0 is accepted because a new empty file has none yet; a different id, or a newer
        // schema version, is refused.
        if ((appId != 0 && appId != kApplicationId) || version > kSchemaVersion)
            throw EStoreError(path + " is not a data file of this stand-in service");
        // Tables, id and version are written in one transaction, so an interrupted first open
        // leaves version 0 and the next open redoes it.
        if (version == 0) {
            InTransaction([&] {
                for (const char* sql : kSchema)
                    Exec(sql);
                // PRAGMA takes no bound parameters; these are constants.
                Exec("PRAGMA application_id = 1145848403");
                Exec("PRAGMA user_version = 1");
            });
            static_assert(kApplicationId == 1145848403 && kSchemaVersion == 1);
            fresh_ = true;
        }
    } catch (...) {
        // A throwing constructor never runs the destructor, so the connection is closed here.
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

TStore::~TStore()
{
    sqlite3_close(db_);
}

void TStore::Exec(const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string msg = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw EStoreError("database: " + msg);
    }
}

void TStore::InTransaction(const std::function<void()>& work)
{
    // The mutex is held for the whole transaction, so no other thread's statement can enter it on
    // the shared connection. BEGIN IMMEDIATE takes the write lock at once. Nesting fails, because
    // SQLite refuses a BEGIN inside an open transaction.
    std::lock_guard lock(mutex_);
    Exec("BEGIN IMMEDIATE");
    try {
        work();
        Exec("COMMIT");
    } catch (...) {
        // The ROLLBACK result is ignored, so the original exception is the one that propagates.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::optional<TUserRecord> TStore::FindUser(std::string_view login)
{
    std::lock_guard lock(mutex_);
    TStatement s(db_, "SELECT id, login, display_name, email, password_hash FROM users WHERE login = ?1");
    s.Bind(1, login);
    if (!s.Step())
        return std::nullopt;
    return TUserRecord{s.Int(0), s.Text(1), s.Text(2), s.Text(3), s.Text(4)};
}

std::optional<std::int64_t> TStore::AddUser(std::string_view login, std::string_view displayName,
                                            std::string_view email, std::string_view passwordHash)
{
    std::lock_guard lock(mutex_);
    TStatement s(db_, "INSERT INTO users (login, display_name, email, password_hash) VALUES (?1, ?2, ?3, ?4) "
                      "ON CONFLICT(login) DO NOTHING");
    s.Bind(1, login).Bind(2, displayName).Bind(3, email).Bind(4, passwordHash);
    // With ON CONFLICT DO NOTHING, a taken login steps without error but changes no row, and that
    // zero count is how a duplicate is detected.
    s.Step();
    if (sqlite3_changes(db_) == 0)
        return std::nullopt;
    // The rowid is the new id, since id is the INTEGER PRIMARY KEY.
    return sqlite3_last_insert_rowid(db_);
}

// The caller must hold the mutex. A user with no row gets the default record: number 0 and an
// empty document.
TCollectionRecord TStore::CollectionLocked(std::int64_t userId)
{
    TStatement s(db_, "SELECT update_check_num, document FROM collections WHERE user_id = ?1");
    s.Bind(1, userId);
    if (!s.Step())
        return {};
    return {static_cast<std::int32_t>(s.Int(0)), s.Text(1)};
}

TCollectionRecord TStore::Collection(std::int64_t userId)
{
    std::lock_guard lock(mutex_);
    return CollectionLocked(userId);
}

TSaveOutcome TStore::SaveCollection(std::int64_t userId, std::int64_t sentNum, std::string_view document)
{
    TSaveOutcome outcome;
    InTransaction([&] {
        outcome.stored = CollectionLocked(userId);
        // The sum is done in 64 bits so it cannot overflow, and a stored INT32_MAX refuses every
        // save. Stored 4 accepts only 5. An early return leaves saved false with the record as
        // read, and the empty transaction still commits.
        if (sentNum != std::int64_t(outcome.stored.updateCheckNum) + 1 || sentNum > INT32_MAX)
            return;
        PutCollection(userId, static_cast<std::int32_t>(sentNum), document);
        outcome.saved = true;
        // The reported record is built from the arguments, not read back.
        outcome.stored = {static_cast<std::int32_t>(sentNum), std::string(document)};
    });
    return outcome;
}

void TStore::PutCollection(std::int64_t userId, std::int32_t updateCheckNum, std::string_view document)
{
    std::lock_guard lock(mutex_);
    // The upsert either inserts the user's row or overwrites both its number and its document.
    TStatement s(db_, "INSERT INTO collections (user_id, update_check_num, document) VALUES (?1, ?2, ?3) "
                      "ON CONFLICT(user_id) DO UPDATE SET update_check_num = excluded.update_check_num, "
                      "document = excluded.document");
    s.Bind(1, userId).Bind(2, std::int64_t(updateCheckNum)).Bind(3, document);
    s.Step();
}

std::int64_t TStore::AddPost(const TNewsPost& post)
{
    std::lock_guard lock(mutex_);
    TStatement s(db_, "INSERT INTO posts (content_type, language, date, title, summary, url) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    s.Bind(1, post.contentType).Bind(2, post.language).Bind(3, post.date);
    s.Bind(4, post.title).Bind(5, post.summary).Bind(6, post.url);
    s.Step();
    // Gives the new post's id, since id is the INTEGER PRIMARY KEY.
    return sqlite3_last_insert_rowid(db_);
}

std::vector<TNewsPost> TStore::Posts(std::string_view contentType, std::string_view language, int limit)
{
    std::lock_guard lock(mutex_);
    TStatement s(db_, "SELECT id, content_type, language, date, title, summary, url FROM posts "
                      "WHERE content_type = ?1 AND (?2 = '' OR language = ?2) "
                      "ORDER BY date DESC, id DESC LIMIT ?3");
    // A negative limit is clamped to 0 because SQLite treats a negative LIMIT as no limit. Binding
    // "" for ?2 makes the language test true for every row.
    s.Bind(1, contentType).Bind(2, language).Bind(3, std::int64_t(limit < 0 ? 0 : limit));
    std::vector<TNewsPost> posts;
    while (s.Step())
        posts.push_back({s.Int(0), s.Text(1), s.Text(2), s.Text(3), s.Text(4), s.Text(5), s.Text(6)});
    return posts;
}

} // namespace standin
