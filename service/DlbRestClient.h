#pragma once
// The client of the Dalibra service API.
//
// One endpoint, four operations, each an HTTP POST of a URL-encoded form whose
// first field "request" names the operation. Replies are JSON objects with an
// "error" object ("code" 0 for success, "msg") and a "result" member.
//
// userAuthenticate, collectionGet and contentGet run asynchronously: their
// completion reads the reply into the client's records and calls the callback
// on the thread that owns the client (the user-interface thread). collectionSet
// blocks on a local event loop that excludes user input and returns after its
// callback has run.
//
// One operation at a time: an operation called while another is in progress
// first waits for it (and its completion) to finish.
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
    ~TDlbRestClient() override; // an exchange still in progress is dropped, without completion

    // Sets the endpoint; false when it is not a usable http(s) address (it is
    // kept all the same, and every exchange with it then fails in transport).
    bool SetBaseURL(const QString& URL);
    QString BaseURL() const { return FBaseURL; }

    // Checks a user's name and password; fills UserInfo (errorCode -1 until a
    // readable reply arrives) and ResponseString (the reply's "result" as JSON).
    void userAuthenticate(const QString& userName, const QString& password, TResponseEvent CallBack = {});
    // Fetches the user's collection into CurrentCollection; ResponseString is the whole reply.
    void collectionGet(const QString& userName, const QString& password, TResponseEvent CallBack = {});
    // Stores the user's collection; blocks until the reply has been read and
    // CallBack has run. Raises EFolianneError "DLB API server error due call
    // function: collectionSet!" when the exchange fails in transport, the
    // status is 500 or above, the reply is empty, not JSON or unreadable, or
    // CallBack raises. ResponseString is the whole reply (see ErrorCode).
    void collectionSet(const QString& userName, const QString& password, qint32 updateCheckNum,
                       const QString& updateMode, const QString& manifest, TResponseEvent CallBack = {});
    // Fetches news posts; ResponseString becomes the reply's "result" as JSON
    // (an object or array), its value (a string), or else the whole reply.
    void contentGet(const QString& contentType, qint32 limit, const QString& lang, TResponseEvent CallBack = {});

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
    // True while an exchange is in progress.
    bool IsBusy() const { return FBusy; }

    // Field list of the form as sent (names and values, in order), URL-encoded.
    static QByteArray EncodeForm(const QList<QPair<QString, QString>>& fields);

signals:
    // An exchange has ended (read or not); waiting operations go on.
    void exchangeEnded();
    // A completion raised an error; the program shows its message.
    void completionFailed(const QString& message);

private:
    friend struct TDlbReplyFuzzAccess; // the reply readers' fuzz target
    enum class TOperation { userAuthenticate, collectionGet, collectionSet, contentGet };

    void StartAsync(TOperation operation, const QList<QPair<QString, QString>>& fields, TResponseEvent callBack);
    void FinishAsync(TTransfer* reply, TOperation operation, const TResponseEvent& callBack);
    TTransfer* Post(const QList<QPair<QString, QString>>& fields);
    void WaitUntilIdle(TOperation operation);
    void EndExchange();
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

    bool FBusy = false;
    bool FBlocking = false; // the exchange in progress is collectionSet's
    QPointer<TTransfer> FReply; // the asynchronous exchange in progress
};
