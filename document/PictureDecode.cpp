/*
 * Turns downloaded bytes into an image no larger than where it is shown, or into a reason it could
 * not be read. Decode reads the header size first, refuses an empty or oversized one, scales while
 * decoding when the format can, else scales afterwards; IsDecodeProblem recognises Decode's
 * reasons by their text.
 */
#include "document/PictureDecode.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>

namespace picturedecode {

namespace {

// One shared prefix, so TooLarge and IsDecodeProblem stay in step.
const QString& TooLargePrefix()
{
    static const QString prefix = QStringLiteral("too large to read: ");
    return prefix;
}

// Widened before multiplying: a 50000 x 50000 header gives 2.5 billion, beyond int.
qint64 Pixels(const QSize& size) { return qint64(size.width()) * size.height(); }

} // namespace

QString NotAPicture() { return QStringLiteral("not a picture"); }

QString TooLarge(const QSize& size)
{
    return TooLargePrefix() + QStringLiteral("%1 x %2 pixels").arg(size.width()).arg(size.height());
}

bool IsDecodeProblem(const QString& reason) { return reason == NotAPicture() || reason.startsWith(TooLargePrefix()); }

QSize KeptSize(const QSize& size, const QSize& fit, double slack)
{
    if (fit.isEmpty() || size.isEmpty())
        return size;
    if (size.width() <= fit.width() * slack && size.height() <= fit.height() * slack)
        return size;
    // With fit 300 x 400 and slack 1.25, 360 x 480 stays; 400 x 400 becomes 300 x 300; 1 x 10000
    // would round to 0 wide, so becomes 1 x 400.
    return size.scaled(fit, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

TDecoded Decode(const QByteArray& bytes, const QSize& fit, double slack)
{
    TDecoded out;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(AllocationLimitMb);
    const QSize size = reader.size();
    out.announced = size;
    bool scaledOnDecode = false;
    if (size.isValid()) {
        if (size.isEmpty()) {
            out.problem = NotAPicture();
            return out;
        }
        if (Pixels(size) > MaxPixels) {
            out.problem = TooLarge(size);
            return out;
        }
        const QSize kept = KeptSize(size, fit, slack);
        if (kept != size && reader.supportsOption(QImageIOHandler::ScaledSize)) {
            reader.setScaledSize(kept);
            scaledOnDecode = true;
        }
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        // A picture decoded at its own size that would need more than the
        // limit was refused by the reader before its pixels were allocated.
        const bool overLimit = size.isValid() && !scaledOnDecode && Pixels(size) * 4 > qint64(AllocationLimitMb) << 20;
        // For example, 10000 x 8000 needs 320 MB at 4 bytes a pixel, over 256 MB, so TooLarge.
        out.problem = overLimit ? TooLarge(size) : NotAPicture();
        return out;
    }
    // The format could not scale while decoding, or told no size beforehand.
    const QSize kept = KeptSize(image.size(), fit, slack);
    if (kept != image.size())
        image = image.scaled(kept, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    out.image = std::move(image);
    return out;
}

} // namespace picturedecode
