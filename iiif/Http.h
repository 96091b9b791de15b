#pragma once
// Plain HTTP(S) GET helpers and the one place where network requests are built.
//
// Every call may run on the user-interface thread and on worker threads at the
// same time. Each thread keeps one QNetworkAccessManager so connections to the
// same server are reused. A synchronous wait runs a local event loop that
// excludes user input: windows keep painting, the user cannot start another
// command. TLS 1.2 is the floor; certificate checks are always on.
#include <QByteArray>
#include <QIODevice>
#include <QNetworkRequest>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

struct THttpSettings {
    int DownloadConnectTimeoutMs = 30000; // DownloadToStream: until the request is sent
    int ProbeConnectTimeoutMs = 60000;    // IsUrlReachable: until the request is sent
    int ResponseTimeoutMs = 60000;        // both: longest wait without data
    int MaxRedirects = 5;
};

// Process-wide timeouts; tests shorten them.
THttpSettings& HttpSettings();

// The calling thread's network access manager (created on first use).
QNetworkAccessManager& ThreadNetworkManager();

// A GET request with the project's TLS configuration, redirect limit and timeout.
QNetworkRequest BuildRequest(const QUrl& url, int responseTimeoutMs = -1);

// Waits for the reply on a local event loop, aborting it when it has not sent
// the request within connectTimeoutMs. Returns when the reply has finished.
void WaitForReply(QNetworkReply* reply, int connectTimeoutMs);

// True when the reply finished with a response from the server (any status).
bool ReplyHasResponse(QNetworkReply* reply);
int ReplyStatus(QNetworkReply* reply);

// Fetches a URL into the caller's stream (open for writing). True only when the
// request completed with final status 200. After a completed request the stream
// holds the body and is rewound to 0. A transport failure sets errorText (and,
// with showMessage, shows it); a non-200 status leaves errorText untouched.
bool DownloadToStream(const QString& url, QIODevice& stream, bool showMessage, QString& errorText);
// The same into a byte array (replaced by the body).
bool DownloadToStream(const QString& url, QByteArray& body, bool showMessage, QString& errorText);

// True when the URL answered with any HTTP status; false when the request
// failed (no connection, name resolution, TLS, timeout, malformed URL).
bool IsUrlReachable(const QString& url, bool showMessage, QString& errorText);
