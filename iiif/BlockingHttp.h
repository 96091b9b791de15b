#pragma once
// Synchronous HTTP(S) GET, waiting on a local event loop that takes no user
// input: for the command-line tool, tests and benchmarks (the
// folianne_blocking library), never the reader's window, whose exchanges
// start with StartGet (iiif/Http.h) and end by TTransfer's finished signal.
#include "iiif/Http.h"
#include "iiif/Transfer.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

// Waits until the exchange has ended. The loop also ends when the application
// quits: the exchange then ends as cancelled.
void WaitForTransfer(TTransfer& transfer);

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

// A fetch of image information documents (TInfoDocFetch, iiif/CanvasObject.h)
// for canvases mapped one by one: DownloadToStream from the service id itself.
bool DownloadInfoDocument(const QString& serviceId, QByteArray& body);
