#pragma once
// Plain HTTP(S) GET helpers and the one place where network requests are built.
//
// Every call may run on the user-interface thread and on worker threads at the
// same time. Each thread keeps one QNetworkAccessManager so connections to the
// same server are reused. Every exchange goes through TTransfer
// (iiif/Transfer.h), which bounds its size and time. Nothing here waits: the
// synchronous downloads of the command-line tool, tests and benchmarks are in
// iiif/BlockingHttp.h. TLS 1.2 is the floor; certificate checks are always on.
#include "iiif/Transfer.h"
#include "iiif/TransferLimits.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

struct THttpSettings {
    int DownloadConnectTimeoutMs = 30000; // a download: until the request is sent
    int ProbeConnectTimeoutMs = 60000;    // a probe: until the request is sent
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
