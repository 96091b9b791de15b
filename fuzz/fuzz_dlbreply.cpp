// The Dalibra client's reply readers on any reply body.
//
// The readers of the userAuthenticate, collectionGet/collectionSet and
// contentGet replies are private members of TDlbRestClient; an explicit
// instantiation may name private members, which is how this target reaches
// them without a change to the class.
//
// Checked: a reader never raises; a reply it cannot read leaves the client's
// records exactly as they were; a read user record counts its roles; the
// error readers of the stored reply raise nothing but EFolianneError; the
// normalized reply has no line feed left.
#include "fuzz/FuzzSupport.h"
#include "iiif/Errors.h"
#include "service/DlbRestClient.h"

namespace {

using TReader = bool (TDlbRestClient::*)(const QString&);

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-template-friend"
#endif
template <TReader Member, class Tag>
struct TExpose {
    friend TReader ReaderOf(Tag) { return Member; }
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

struct TUserTag {
    friend TReader ReaderOf(TUserTag);
};
struct TCollectionTag {
    friend TReader ReaderOf(TCollectionTag);
};
struct TContentTag {
    friend TReader ReaderOf(TContentTag);
};

template struct TExpose<&TDlbRestClient::ReadUserAuthenticate, TUserTag>;
template struct TExpose<&TDlbRestClient::ReadCollection, TCollectionTag>;
template struct TExpose<&TDlbRestClient::ReadContent, TContentTag>;

// The records a reader may change.
struct TSnapshot {
    TDlbUserInfo user;
    TCurrentCollection collection;
    QString response;

    explicit TSnapshot(const TDlbRestClient& c)
        : user(c.UserInfo()), collection(c.CurrentCollection()), response(c.ResponseString()) {}

    bool operator==(const TSnapshot& o) const
    {
        if (user.userRoles.items.size() != o.user.userRoles.items.size())
            return false;
        for (qsizetype i = 0; i < user.userRoles.items.size(); ++i)
            if (user.userRoles.items[i].code != o.user.userRoles.items[i].code
                || user.userRoles.items[i].name != o.user.userRoles.items[i].name)
                return false;
        return user.userId == o.user.userId && user.userName == o.user.userName && user.userEmail == o.user.userEmail
            && user.userAvatar == o.user.userAvatar && user.status == o.user.status
            && user.userRoles.count == o.user.userRoles.count && user.errorCode == o.user.errorCode
            && user.errorMsg == o.user.errorMsg && collection.updateCheckNum == o.collection.updateCheckNum
            && collection.manifest == o.collection.manifest && response == o.response;
    }
};

// A reply every reader takes, read first so that there is something to keep.
const QString kEarlier = QStringLiteral(
    "{\"error\":{\"code\":3,\"msg\":\"earlier\"},\"result\":{\"userId\":\"7\",\"userName\":\"Eva\","
    "\"userRoles\":[{\"code\":\"r\",\"nname\":\"Reader\"}],\"updateCheckNum\":41,\"manifest\":\"{}\"}}");

void CheckReader(TReader reader, const QString& text, bool userReply)
{
    TDlbRestClient client;
    FUZZ_CHECK((client.*reader)(kEarlier));
    const TSnapshot before(client);
    const bool read = (client.*reader)(text);
    if (!read)
        FUZZ_CHECK(TSnapshot(client) == before);
    if (read && userReply)
        FUZZ_CHECK(client.UserInfo().userRoles.count == client.UserInfo().userRoles.items.size());
    try {
        client.ErrorCode();
    } catch (const EFolianneError&) {
    }
    try {
        client.ErrorMsg();
    } catch (const EFolianneError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::TInputScope scope(size);
    QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    // As the client takes a body: without a byte-order mark.
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    const QString text = QString::fromUtf8(body);

    FUZZ_CHECK(!TDlbRestClient::NormalizeResponseString(text).contains(QLatin1Char('\n')));
    CheckReader(ReaderOf(TUserTag{}), text, true);
    CheckReader(ReaderOf(TCollectionTag{}), text, false);
    CheckReader(ReaderOf(TContentTag{}), text, false);
    return 0;
}
