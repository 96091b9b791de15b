#include "iiif/BlockingHttp.h"

#include <QEventLoop>
#include <memory>

void WaitForTransfer(TTransfer& transfer)
{
    if (transfer.IsFinished())
        return;
    QEventLoop loop;
    QObject::connect(&transfer, &TTransfer::finished, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The loop also ends when the application quits: the exchange ends with it.
    if (!transfer.IsFinished())
        transfer.Fail(transfertext::Cancelled(), true);
}

namespace {

// Runs a GET to its end; nullptr (with the failure in errorText) when the URL
// is malformed. The caller tells nobody: it shows errorText where its user
// should see it.
std::unique_ptr<TTransfer> Get(const QString& url, const TTransferOptions& options, QString& errorText)
{
    QString problem;
    std::unique_ptr<TTransfer> transfer = StartGet(url, options, problem);
    if (!transfer) {
        errorText = problem;
        return nullptr;
    }
    WaitForTransfer(*transfer);
    if (!transfer->Answered())
        errorText = transfer->FailureReason();
    return transfer;
}

} // namespace

bool DownloadToStream(const QString& url, QIODevice& stream, bool /*showMessage*/, QString& errorText,
                      const TTransferOptions& options)
{
    TTransferOptions o = options;
    o.statusOnly = false;
    auto transfer = Get(url, o, errorText);
    if (!transfer || !transfer->Answered())
        return false;
    stream.write(transfer->Body());
    stream.seek(0);
    return transfer->Status() == 200;
}

bool DownloadToStream(const QString& url, QByteArray& body, bool /*showMessage*/, QString& errorText,
                      const TTransferOptions& options)
{
    body.clear();
    TTransferOptions o = options;
    o.statusOnly = false;
    auto transfer = Get(url, o, errorText);
    if (!transfer || !transfer->Answered())
        return false;
    body = transfer->TakeBody();
    return transfer->Status() == 200;
}

bool IsUrlReachable(const QString& url, bool /*showMessage*/, QString& errorText, const TTransferOptions& options)
{
    TTransferOptions o = options;
    o.statusOnly = true;
    auto transfer = Get(url, o, errorText);
    return transfer && transfer->Answered();
}

bool DownloadInfoDocument(const QString& serviceId, QByteArray& body)
{
    QString ignored; // the caller reports "Fatal error reading <id>" instead
    return DownloadToStream(serviceId, body, false, ignored, TTransferOptions{TTransferKind::InfoDoc});
}
