#pragma once
// The client of the Dalibra service API.
//
// One endpoint, four operations, each an HTTP POST of a URL-encoded form whose
// first field "request" names the operation. Replies are JSON objects with an
// "error" object ("code" 0 for success, "msg") and a "result" member.
//
// Every operation runs asynchronously: its completion reads the reply into
// the client's records and calls the callback on the thread that owns the
// client (the user-interface thread). The saves and fetches of the collection
// (collectionSetAsync, collectionGetAsync) end within BlockingDeadlineMs of
// their start, whatever the service does.
//
// Each operation has its own exchange: none waits for an exchange of another
// operation. Starting an operation while one of the same operation is still in
// progress drops the earlier one (aborted, its completion never runs).
//
// Replies are read strictly: a member that is missing or null reads as empty
// (0, empty text, empty object or array); a member of another type than the
// one read, or an integer that is not a whole JSON number within 32 bits,
// makes the reply unreadable.
//
// Redirects: only 307 and 308 to the same origin (scheme, host, port) are
// followed, posting the same form again. Any other redirect is not followed:
// its reply is taken like any other reply (its body is no JSON reply).
//
// The password goes only into the request's form field; the client never keeps,
// logs or shows it.
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QUrl;
class TTransfer;

struct TDlbRole {
    QString code;
    QString name;
};

struct TDlbRoleRec {
    qint32 count = 0;
    QList<TDlbRole> items;
};

struct TDlbUserInfo {
    QString userId;
    QString userName;
    QString userEmail;
    QString userAvatar;
    QString status;
    TDlbRoleRec userRoles;
    qint32 errorCode = 0;
    QString errorMsg;
};

struct TCurrentCollection {
    qint32 updateCheckNum = 0;
    QString manifest; // the collection document as JSON text
};

// Records of further service operations; no operation here fills them.
struct TDlbDocHeader {
    QString id, link, docTitle, docRep, dctermsExtent, dctermsSpatial, dlbIdRepository,
        origDateFrom, origDateTo, docIdno, geo, sortedBy;
    qint32 error = 0;
};

struct TDlbSearchResult {
    QList<TDlbDocHeader> items;
    qint32 numFound = 0;
    qint32 start = 0;
    qint32 rows = 0;
    qint32 error = 0;
};

struct TDlbUserFavoritesHeader {
    QString docTitle, docRep, docAdditional, docIdno;
};

struct TDlbUserFavotitesItem {
    QString fav_id, favoriteGroup, id;
    TDlbUserFavoritesHeader header;
    QString imgSrc, imgMain, imgThumb, parentId;
};

struct TDlbUserFavoritesItems {
    QList<TDlbUserFavotitesItem> Items;
    qint32 count = 0;
    qint32 error = 0;
};

struct TDlbSavedUserFavorites {
    QString doc_id, group, img_id;
    qint32 error = 0;
};

enum class TFavoritesGroup { none, blue, red, green, yellow, orange };

struct TDlbUserFavoritesGroupChangeRecord {
    qint32 fav_id = 0;
    TFavoritesGroup favoriteGroup = TFavoritesGroup::none;
    QString doc_id;
    TDlbUserFavoritesHeader header;
    QString imgSrc, imgMain, imgThumb, parentId;
    qint32 error = 0;
};

struct TDlbLastCreatedCommnet {
    QString result;
    qint32 error = 0;
    QString commentText;
};

struct TDlbUserComent {
    qint32 commId = 0;
    QString docId;
    qint32 userId = 0;
    QDateTime updateDate;
    QString commentText;
    qint32 position = 0;
};

struct TDlbUserComentsList {
    QList<TDlbUserComent> Items;
    qint32 error = 0;
};

struct TNewPosComment {
    qint32 NewPos = 0;
    qint32 OldPos = 0;
    qint32 error = 0;
};

struct TDlbNewItem {
    qint32 nid = 0;
    QString title, language;
    QDateTime created;
    QString link, summary;
};

struct TDlbNews {
    QList<TDlbNewItem> NewItems;
    qint32 count = 0;
    qint32 error = 0;
};

// Completion callback of an operation.
using TResponseEvent = std::function<void()>;

class TDlbRestClient : public QObject {
    Q_OBJECT
public:
    explicit TDlbRestClient(QObject* parent = nullptr);
    ~TDlbRestClient() override; // exchanges still in progress are dropped, without completion

    // Longest a save or fetch of the collection (collectionSetAsync,
    // collectionGetAsync) takes, from its start until its done runs.
    static constexpr int BlockingDeadlineMs = 30000;
    // Tests shorten that bound; 0 or less restores BlockingDeadlineMs.
    static void SetBlockingDeadlineMs(int ms);

    // Sets the endpoint; false when it is not a usable http(s) address (it is
    // kept all the same, and every exchange with it then fails in transport).
    bool SetBaseURL(const QString& URL);
    QString BaseURL() const { return FBaseURL; }

    // Checks a user's name and password; fills UserInfo (errorCode -1 until a
    // readable reply arrives) and ResponseString (the reply's "result" as JSON).
    //
    // notItsReply (sign-in and fetch): runs instead of CallBack when an answer
    // came that is not the service's reply: not JSON (an HTML page, an empty
    // body, a redirect that is not followed), no "error" object, or members
    // of other types. Nothing is filled in then. Without it such answers go
    // as described above.
    void userAuthenticate(const QString& userName, const QString& password, TResponseEvent CallBack = {},
                          TResponseEvent notItsReply = {});
    // Fetches the user's collection into CurrentCollection; ResponseString is the whole reply.
    void collectionGet(const QString& userName, const QString& password, TResponseEvent CallBack = {},
                       TResponseEvent notItsReply = {});
    // Fetches news posts; ResponseString becomes the reply's "result" as JSON
    // (an object or array), its value (a string), or else the whole reply.
    void contentGet(const QString& contentType, qint32 limit, const QString& lang, TResponseEvent CallBack = {});

    // The collection saved or fetched: done runs once the exchange has ended,
    // from the event loop, with CurrentCollection and ResponseString holding
    // the reply (ResponseString the whole reply: see ErrorCode). Its failure
    // text is empty when the reply was read, and the operation's "DLB API
    // server error due call function: collectionSet!" (collectionGet!) text
    // when the exchange failed in transport, its status was 500 or above, it
    // timed out (BlockingDeadlineMs) or its reply was empty, not JSON or
    // unreadable; the records are then unchanged. The fetch does not look at
    // "error". A dropped exchange (CancelCollectionExchanges, a newer one of
    // the same operation) reports its failure at once.
    using TCollectionDone = std::function<void(const QString& failure)>;
    void collectionSetAsync(const QString& userName, const QString& password, qint32 updateCheckNum,
                            const QString& updateMode, const QString& manifest, TCollectionDone done);
    void collectionGetAsync(const QString& userName, const QString& password, TCollectionDone done);
    // Ends the saves and fetches of the collection under way (their done reports a failure).
    void CancelCollectionExchanges();
    // Ends the sign-in under way (userAuthenticate): no completion runs.
    void CancelSignIn();

    // Forgets the signed-in user's records (UserInfo, CurrentCollection,
    // ResponseString): call at sign-out.
    void ClearSession();

    // The text with every CR LF pair and then every remaining LF removed.
    static QString NormalizeResponseString(const QString& RespStr);

    // "error"."code" and "error"."msg" of ResponseString; 0 and empty when it
    // is blank. Raise EFolianneError when ResponseString is not a JSON object.
    qint32 ErrorCode() const;
    QString ErrorMsg() const;

    const TDlbUserInfo& UserInfo() const { return FUserInfo; }
    const TCurrentCollection& CurrentCollection() const { return FCurrentCollection; }
    const QString& ResponseString() const { return FResponse; }
    // True while some exchange is in progress.
    bool IsBusy() const;
    // True while a sign-in (userAuthenticate) waits for its reply.
    bool IsAuthenticating() const;

    // Field list of the form as sent (names and values, in order), URL-encoded.
    static QByteArray EncodeForm(const QList<QPair<QString, QString>>& fields);

signals:
    // An exchange has ended (read, failed or dropped).
    void exchangeEnded();
    // A completion raised an error; the program shows its message.
    void completionFailed(const QString& message);

private:
    friend struct TDlbReplyFuzzAccess; // the reply readers' fuzz target
    enum class TOperation { userAuthenticate, collectionGet, collectionSet, contentGet, collectionGetSync };
    static constexpr int OperationCount = 5;
    struct TExchange;
    // How an exchange ended: answered (a whole reply, status below 500) with its body, or not.
    using TEnded = std::function<void(bool answered, const QByteArray& body)>;

    // Drops the operation's exchange in progress and posts the form; false
    // when the endpoint is unusable (ended is then never called).
    bool Start(TOperation operation, const QList<QPair<QString, QString>>& fields, int deadlineMs, TEnded ended);
    void Send(TOperation operation, const QUrl& url);
    void OnTransferFinished(TOperation operation, TTransfer* transfer);
    // Ends the operation's exchange in progress as not answered.
    void Drop(TOperation operation);
    void StartAsync(TOperation operation, const QList<QPair<QString, QString>>& fields, TResponseEvent callBack,
                    TResponseEvent notItsReply = {});
    void FinishAsync(TOperation operation, bool answered, const QByteArray& body, const TResponseEvent& callBack,
                     const TResponseEvent& notItsReply);
    void RunCompletion(const TResponseEvent& completion);
    void StartCollectionExchange(TOperation operation, const QList<QPair<QString, QString>>& fields, TCollectionDone done);
    // Read a reply into the records; false when it could not be read (nothing changed).
    bool ReadUserAuthenticate(const QString& text);
    bool ReadCollection(const QString& text);
    bool ReadContent(const QString& text);
    static QString StartFailure(TOperation operation);

    TDlbUserInfo FUserInfo;
    TDlbUserInfo FNewUserInfo;
    TDlbSearchResult FSearchResult;
    TDlbDocHeader FDlbDocHeader;
    QString FResponse;
    TDlbUserFavoritesItems FUserFavoritesItems;
    TDlbSavedUserFavorites FSavedUserFavorites;
    TDlbUserFavoritesGroupChangeRecord FUserFavoritesGroupChangeRecord;
    TDlbLastCreatedCommnet FLastCreatedCommnet;
    TDlbUserComentsList FUserComentsList;
    TNewPosComment FNewUserCommentPosition;
    TDlbNews FNews;
    QString FHelpDocURL;
    qint32 FUserDownloadCount = 0;
    TCurrentCollection FCurrentCollection;
    QString FBaseURL;

    // The exchange in progress of each operation (by TOperation).
    std::unique_ptr<TExchange> FExchanges[OperationCount];
};
