#include "app/PictureSaver.h"

#include "iiif/Http.h"
#include "iiif/Transfer.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QNetworkReply>
#include <QSaveFile>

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
{
}

TPictureSaver::~TPictureSaver()
{
    // A write under way puts no file in place once FWrites has gone.
    FTransfer.reset();
}

QByteArray TPictureSaver::FormatOfPath(const QString& path)
{
    return Canonical(QFileInfo(path).suffix().toLatin1());
}

QString TPictureSaver::WritePicture(const QByteArray& bytes, const QString& path,
                                   const std::function<bool(const std::function<bool()>& place)>& whileWanted)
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
    bool placed = false;
    const auto place = [&] { return placed = file.commit(); };
    if (!whileWanted)
        place();
    else if (!whileWanted(place)) {
        file.cancelWriting();
        return transfertext::Cancelled();
    }
    if (!placed)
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
    // A save whose file is in place already is not reported: this one takes its place.
    FWrites.Drop();
    FPath = path;
    FRunning = true;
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
    // False when the file is in place already: the save has ended well, its report is on its way.
    if (!FWrites.Cancel())
        return;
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
    // The file is put in its place only while the save is wanted: a cancel
    // comes either before (no file) or after (the save has ended well).
    FWrites.Run(
        [path = FPath, bytes = transfer->TakeBody()](const TOffThread::TTicket& ticket) {
            return WritePicture(bytes, path, [&](const std::function<bool()>& place) { return ticket.Commit(place); });
        },
        [this](const QString& failure) {
            if (FRunning)
                End(failure.isEmpty(), failure);
        });
}

void TPictureSaver::End(bool saved, const QString& reason)
{
    FRunning = false;
    emit finished(saved, FPath, reason);
}
