#include "app/PictureSaver.h"

#include "iiif/Http.h"
#include "iiif/Transfer.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMetaObject>
#include <QNetworkReply>
#include <QSaveFile>
#include <QThreadPool>
#include <mutex>

// What the write on a pool thread knows of its saver: the save whose file is
// still wanted (token) and whether the file has taken its place. The saver
// changes the token when it cancels or goes; a write commits its file only
// under the lock and only while its token is the wanted one.
struct TPictureSaver::TGate {
    std::mutex lock;
    TPictureSaver* saver = nullptr;
    quint64 wanted = 0;
    bool committed = false;
};

namespace {

QByteArray Canonical(QByteArray format)
{
    format = format.toLower();
    if (format == "jpg")
        return "jpeg";
    if (format == "tif")
        return "tiff";
    return format;
}

} // namespace

TPictureSaver::TPictureSaver(QObject* parent)
    : QObject(parent)
    , FGate(std::make_shared<TGate>())
{
    FGate->saver = this;
}

TPictureSaver::~TPictureSaver()
{
    {
        std::lock_guard<std::mutex> lock(FGate->lock);
        FGate->saver = nullptr;
        FGate->wanted = 0;
    }
    FTransfer.reset();
}

QByteArray TPictureSaver::FormatOfPath(const QString& path)
{
    return Canonical(QFileInfo(path).suffix().toLatin1());
}

QString TPictureSaver::WritePicture(const QByteArray& bytes, const QString& path, const std::function<bool()>& keepGoing)
{
    const QByteArray target = FormatOfPath(path);
    QBuffer source;
    source.setData(bytes);
    source.open(QIODevice::ReadOnly);
    const QByteArray sourceFormat = Canonical(QImageReader::imageFormat(&source));
    if (sourceFormat.isEmpty())
        return QStringLiteral("the answer is not a picture");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (target.isEmpty() || target == sourceFormat) {
        if (file.write(bytes) != bytes.size())
            return file.errorString();
    } else {
        QList<QByteArray> writable;
        for (const QByteArray& f : QImageWriter::supportedImageFormats())
            writable.append(Canonical(f));
        if (!writable.contains(target))
            return QStringLiteral("pictures cannot be written as %1").arg(QString::fromLatin1(target));
        QImage image;
        if (!image.loadFromData(bytes))
            return QStringLiteral("the picture cannot be read");
        QImageWriter writer(&file, target);
        if (!writer.write(image))
            return writer.errorString();
    }
    if (keepGoing && !keepGoing()) {
        file.cancelWriting();
        return transfertext::Cancelled();
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

bool TPictureSaver::Start(const QString& url, const QString& path, QString& problem)
{
    Cancel();
    TTransferOptions options{TTransferKind::Image};
    // Not the operation behind the overlay: the overlay's Cancel leaves it alone.
    options.cancelGeneration = NotCancellable;
    FTransfer = StartGet(url, options, problem);
    if (!FTransfer)
        return false;
    FPath = path;
    FRunning = true;
    FToken += 1;
    {
        std::lock_guard<std::mutex> lock(FGate->lock);
        FGate->wanted = FToken;
        FGate->committed = false;
    }
    // The transfer takes each part of the body as it comes (it was connected
    // first): what it holds then is what has arrived.
    if (QNetworkReply* reply = FTransfer->Reply()) {
        connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
            if (!FTransfer)
                return;
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            emit progress(FTransfer->Body().size(), length.isValid() ? length.toLongLong() : -1);
        });
    }
    connect(FTransfer.get(), &TTransfer::finished, this, &TPictureSaver::Downloaded);
    return true;
}

void TPictureSaver::Cancel() { Stop(true); }

void TPictureSaver::Abandon() { Stop(false); }

void TPictureSaver::Stop(bool tell)
{
    if (!FRunning)
        return;
    {
        std::lock_guard<std::mutex> lock(FGate->lock);
        // The file is in place already: the save has ended well, its report is on its way.
        if (FGate->committed && FGate->wanted == FToken)
            return;
        FGate->wanted = 0;
    }
    if (FTransfer) {
        TTransfer* transfer = FTransfer.release();
        transfer->disconnect(this);
        if (QNetworkReply* reply = transfer->Reply())
            reply->disconnect(this);
        transfer->Fail(transfertext::Cancelled(), true);
        delete transfer;
    }
    if (tell)
        End(false, QStringLiteral("cancelled"));
    else
        FRunning = false;
}

void TPictureSaver::Downloaded()
{
    // The transfer is in the middle of its signal: it goes once that is over.
    TTransfer* transfer = FTransfer.release();
    transfer->deleteLater();
    if (!transfer->Answered()) {
        End(false, transfer->FailureReason());
        return;
    }
    if (transfer->Status() != 200) {
        End(false, QStringLiteral("HTTP %1 %2").arg(transfer->Status()).arg(transfer->ReasonPhrase()).trimmed());
        return;
    }
    std::shared_ptr<TGate> gate = FGate;
    const quint64 token = FToken;
    QThreadPool::globalInstance()->start([gate, token, path = FPath, bytes = transfer->TakeBody()] {
        // Checked under the lock, and the file committed under it: a cancel
        // comes either before (no file) or after (the save has ended well).
        std::unique_lock<std::mutex> held(gate->lock, std::defer_lock);
        const QString failure = WritePicture(bytes, path, [&] {
            held.lock();
            return gate->wanted == token;
        });
        if (!held.owns_lock())
            held.lock();
        if (failure.isEmpty())
            gate->committed = true;
        if (TPictureSaver* saver = gate->saver; saver && gate->wanted == token) {
            QMetaObject::invokeMethod(
                saver,
                [saver, token, failure] {
                    if (saver->FRunning && saver->FToken == token)
                        saver->End(failure.isEmpty(), failure);
                },
                Qt::QueuedConnection);
        }
    });
}

void TPictureSaver::End(bool saved, const QString& reason)
{
    FRunning = false;
    emit finished(saved, FPath, reason);
}
