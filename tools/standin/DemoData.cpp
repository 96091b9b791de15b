/*
 * Seeds a store with demo content: one user whose password is hashed first, a collection document
 * holding two manifest entries, and a fixed list of posts whose links are built from the
 * normalized samples base. AddDemoData does every write inside one store transaction, so a failure
 * in any insert rolls back the whole set. The collection is written only when the user insert
 * actually created a row.
 */
#include "DemoData.h"

#include "PasswordHash.h"
#include "Store.h"

#include <boost/json.hpp>

namespace standin {

namespace json = boost::json;

namespace {

constexpr const char* kCc0 = "https://creativecommons.org/publicdomain/zero/1.0/";
constexpr const char* kCcBy = "https://creativecommons.org/licenses/by/4.0/";

// Holds pointers to static literals; they are copied into owned strings when a TNewsPost is built
// from them.
struct TDemoPost {
    const char* contentType;
    const char* language;
    const char* date;
    const char* title;
    const char* summary;
    const char* sample; // file name under the samples base
};

// The last entry is a page rather than a blog_post, so a query by content type keeps it apart from
// the posts.
const TDemoPost kPosts[] = {
    {"blog_post", "en", "2024-05-20", "Welcome to Dalibra",
     "<p>This is the <b>local stand-in</b> of the Dalibra service. Sign in with the demo account "
     "(<i>demo</i> / <i>demo</i>) to keep a personal collection.</p>",
     "sample-book.json"},
    {"blog_post", "cs", "2024-05-13", "Vítejte v Dalibře",
     "<p>Místní náhrada služby Dalibra s <b>ukázkovými</b> dokumenty.</p>", "sample-book.json"},
    {"blog_post", "en", "2024-05-06", "A sample book to try",
     "<p>Open the <b>sample book</b> and page through its gallery.</p>",
     "sample-book.json"},
    {"blog_post", "en", "2024-04-22", "Maps in the collection",
     "<p>Zoom into a <em>sample map</em> down to its finest detail.</p>", "sample-map.json"},
    {"blog_post", "en", "2024-04-08", "Letters from the archive",
     "<p>A short <strong>letter</strong>, digitised page by page.</p>", "sample-letter.json"},
    {"page", "en", "2024-01-15", "About the service",
     "<p>A page of the service's web site, not a news post.</p>", "sample-book.json"},
};

// The @id is plain concatenation, so base must already end in exactly one slash, as
// NormalizedSamplesBase ensures.
json::object Entry(const std::string& base, const char* sample, const char* label, const char* license,
                   const char* description)
{
    json::object o;
    o["@id"] = base + sample;
    o["label"] = label;
    o["license"] = license;
    o["description"] = description;
    return o;
}

} // namespace

std::string NormalizedSamplesBase(std::string_view samplesBase)
{
    std::string base(samplesBase);
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + '/';
}

void AddDemoData(TStore& store, std::string_view samplesBase)
{
    const std::string base = NormalizedSamplesBase(samplesBase);
    // The hash is made before the transaction starts, so the slow key derivation does not hold the
    // store's lock or its write transaction.
    const std::string hash = HashPassword(kDemoPassword);

    json::object collection;
    collection["manifests"] = json::array{
        Entry(base, "sample-book.json", "Sample book", kCc0, "A short sample book for trying the reader."),
        Entry(base, "sample-map.json", "Sample map", kCcBy, "A sample map for trying deep zoom."),
    };
    const std::string document = json::serialize(collection);

    store.InTransaction([&] {
        const auto userId = store.AddUser(kDemoLogin, kDemoDisplayName, kDemoEmail, hash);
        // AddUser gives nullopt when the login is taken; the existing user's collection is then
        // left alone while the posts are still added. Number 1 makes the seeded collection count
        // as saved once, so the next checked save must send 2.
        if (userId)
            store.PutCollection(*userId, 1, document);
        for (const TDemoPost& p : kPosts)
            store.AddPost({0, p.contentType, p.language, p.date, p.title, p.summary, base + p.sample});
    });
}

} // namespace standin
