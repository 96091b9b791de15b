#pragma once
// Plain HTTP(S) GET helpers and the one place where network requests are built.
//
// Every call may run on the user-interface thread and on worker threads at the
// same time. Each thread keeps one QNetworkAccessManager so connections to the
// same server are reused. Every exchange goes through TTransfer
// (iiif/Transfer.h), which bounds its size and time. A synchronous wait runs a
// local event loop that takes no user input: windows keep painting, the user
// cannot start another command. TLS 1.2 is the floor; certificate checks are
// always on.
#include "iiif/Transfer.h"
#include "iiif/TransferLimits.h"

#include <QByteArray>
#include <QIODevice>
#include <QNetworkRequest>
#include <QString>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

struct THttpSettings {
    int DownloadConnectTimeoutMs = 30000; // DownloadToStream: until the request is sent
    int ProbeConnectTimeoutMs = 60000;    // IsUrlReachable: until the request is sent
    int ResponseTimeoutMs = transferlimits::IdleTimeoutMs; // longest wait without data
    int MaxRedirects = 5;
    TTransferLimit Manifest = transferlimits::Manifest;
    TTransferLimit InfoDoc = transferlimits::InfoDoc;
    TTransferLimit Image = transferlimits::Image;
    TTransferLimit Service = transferlimits::Service;
    TTransferLimit Probe = transferlimits::Probe;

    TTransferLimit& Limit(TTransferKind kind);
};

// Process-wide limits; tests shorten them.
THttpSettings& HttpSettings();

// The calling thread's network access manager (created on first use).
QNetworkAccessManager& ThreadNetworkManager();
// A network access manager of the program's kind (iiif/PlainHttp.h): plain
// HTTP is read at the pace of its reader. Every manager that downloads is one.
QNetworkAccessManager* NewNetworkManager();

// A request with the project's TLS configuration, redirect limit, idle
// timeout and accepted encodings (gzip and deflate, decoded by TTransfer).
QNetworkRequest BuildRequest(const QUrl& url, int responseTimeoutMs = -1);

// Starts a GET on this thread's manager without waiting: the caller connects
// to the transfer's finished signal. nullptr, with problem set, when the URL is
// malformed. prepare (optional) adds to the request.
std::unique_ptr<TTransfer> StartGet(const QString& url, const TTransferOptions& options, QString& problem,
                                    const std::function<void(QNetworkRequest&)>& prepare = {});

// Fetches a URL into the caller's stream (open for writing). True only when the
// request completed with final status 200. After a completed request the stream
// holds the body and is rewound to 0. A transport failure (including a body
// over its cap, a deadline, a cancel) sets errorText, which the caller shows
// when showMessage says its user should see it (nothing here shows anything);
// a non-200 status leaves errorText untouched.
bool DownloadToStream(const QString& url, QIODevice& stream, bool showMessage, QString& errorText,
                      const TTransferOptions& options = {});
// The same into a byte array (replaced by the body).
bool DownloadToStream(const QString& url, QByteArray& body, bool showMessage, QString& errorText,
                      const TTransferOptions& options = {});

// True when the URL answered with any HTTP status (the body is not read);
// false when the request failed (no connection, name resolution, TLS,
// timeout, malformed URL, cancel). A redirect loop is a server that answered.
bool IsUrlReachable(const QString& url, bool showMessage, QString& errorText,
                    const TTransferOptions& options = {TTransferKind::Probe});
