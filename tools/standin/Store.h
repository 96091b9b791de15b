#pragma once
// SQLite storage of the stand-in service: users with their password hashes,
// one collection document per user with its update check number, news posts.
//
// Every statement is prepared once per call with bound parameters; no SQL text
// is ever assembled from data. One connection serves all server threads, behind
// a mutex; other processes (the add-user command) wait up to a few seconds for
// the file lock.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace standin {

class EStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TUserRecord {
    std::int64_t id = 0;
    std::string login;
    std::string displayName;
    std::string email;
    std::string passwordHash;
};

struct TCollectionRecord {
    std::int32_t updateCheckNum = 0; // 0 while the user has never saved
    std::string document;            // exactly the text last saved; empty while never saved
};

struct TNewsPost {
    std::int64_t id = 0;
    std::string contentType;
    std::string language;
    std::string date; // "YYYY-MM-DD", sorts as text
    std::string title;
    std::string summary;
    std::string url;
};

struct TSaveOutcome {
    bool saved = false;       // false: the sent number was not the stored number + 1
    TCollectionRecord stored; // the collection as stored after the call
};

class TStore {
public:
    // Opens (creating when needed) the data file. A new file is created readable
    // by its owner only. Throws EStoreError.
    explicit TStore(const std::string& path);
    ~TStore();
    TStore(const TStore&) = delete;
    TStore& operator=(const TStore&) = delete;

    // True when this open created the schema (the file was new or empty).
    bool IsFresh() const { return fresh_; }

    // Runs work inside one transaction; rolls back when work throws.
    void InTransaction(const std::function<void()>& work);

    // Exact, case-sensitive match of the login name.
    std::optional<TUserRecord> FindUser(std::string_view login);
    // Adds a user; nullopt when the login name is taken.
    std::optional<std::int64_t> AddUser(std::string_view login, std::string_view displayName, std::string_view email,
                                        std::string_view passwordHash);

    TCollectionRecord Collection(std::int64_t userId);
    // Stores the document when sentNum is the stored number + 1 (check and write
    // are one transaction, so two concurrent saves cannot both win).
    TSaveOutcome SaveCollection(std::int64_t userId, std::int64_t sentNum, std::string_view document);
    // Writes a collection without the check (demo data).
    void PutCollection(std::int64_t userId, std::int32_t updateCheckNum, std::string_view document);

    std::int64_t AddPost(const TNewsPost& post);
    // Newest first (by date, then by id); an empty language selects every language.
    std::vector<TNewsPost> Posts(std::string_view contentType, std::string_view language, int limit);

private:
    void Exec(const char* sql);
    TCollectionRecord CollectionLocked(std::int64_t userId);

    sqlite3* db_ = nullptr;
    bool fresh_ = false;
    std::recursive_mutex mutex_;
};

} // namespace standin
