#pragma once
// Pictures decoded from downloaded bytes at the size they are shown at.
//
// The picture's size is read from its header first. Pixels are then decoded
// straight to the size that fits where they are shown (proportions kept, never
// enlarged) when the format can scale while decoding; otherwise the picture is
// decoded at its own size and scaled down afterwards. A header that announces
// more than MaxPixels is refused before anything is decoded, and no decode may
// allocate more than AllocationLimitMb (a picture of a format that cannot
// scale while decoding and that needs more is refused).
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace picturedecode {

// The most pixels a header may announce (16384 x 16384).
constexpr qint64 MaxPixels = 16384LL * 16384;
// The most one decode may allocate, in MB.
constexpr int AllocationLimitMb = 256;

struct TDecoded {
    QImage image;    // null when the bytes could not be read
    QSize announced; // the size the header tells (invalid when it tells none)
    QString problem; // why image is null: NotAPicture(), or TooLarge(...)
};

// The size a picture of `size` is kept at to be shown within `fit`: its own
// size while it is at most `slack` times `fit` either way, else the largest
// size of its proportions within `fit`. An empty fit keeps every size.
QSize KeptSize(const QSize& size, const QSize& fit, double slack = 1.0);

// Decodes bytes at KeptSize(own size, fit, slack). Never throws.
TDecoded Decode(const QByteArray& bytes, const QSize& fit, double slack = 1.0);

// The problems of Decode, in words.
QString NotAPicture();               // "not a picture"
QString TooLarge(const QSize& size); // "too large to read: W x H pixels"
// Whether a reason is one of Decode's: the bytes arrived but could not be read.
bool IsDecodeProblem(const QString& reason);

} // namespace picturedecode
