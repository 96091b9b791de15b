// The Dalibra client's reply readers on any reply body.
//
// The readers of the userAuthenticate, collectionGet/collectionSet and
// contentGet replies are private members of TDlbRestClient, reached through
// the access the class grants this target.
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

} // namespace

// The client lets its reply readers be reached from here.
struct TDlbReplyFuzzAccess {
    static constexpr TReader User = &TDlbRestClient::ReadUserAuthenticate;
    static constexpr TReader Collection = &TDlbRestClient::ReadCollection;
    static constexpr TReader Content = &TDlbRestClient::ReadContent;
};

namespace {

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
    CheckReader(TDlbReplyFuzzAccess::User, text, true);
    CheckReader(TDlbReplyFuzzAccess::Collection, text, false);
    CheckReader(TDlbReplyFuzzAccess::Content, text, false);
    return 0;
}
