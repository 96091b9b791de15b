#pragma once
// Deep zoom arithmetic: an image service's information document (Image API
// version 2 or 3, or 1.0/1.1) read into a plain struct, and the tiles that cover a visible
// part of the image at the best scale factor for the display.
//
// A tile at scale factor s covers s*tw x s*th pixels of the full image and comes
// back tw x th pixels large; the tiles of the last column and row are cut at the
// image border and come back ceil(regionW/s) x ceil(regionH/s) pixels large.
// No widgets: the view asks for the tiles and draws them.
#include <QByteArray>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

// What is kept of an information document, at most: the rest is dropped and
// the reading says so in TImageInfo::warnings. Real services list a handful of
// each; these bounds keep the arithmetic below a matter of microseconds for
// any document.
constexpr int kMaxScaleFactors = 64; // different scale factors, over all tile entries
constexpr int kMaxTileEntries = 64;
constexpr int kMaxSizes = 64;
// The longest image id read: every tile's address repeats it, so a longer one
// would make the tiles of one view cost megabytes.
constexpr int kMaxIdChars = 2048;

struct TImageInfo {
    int version = 2; // 1, 2 or 3
    QString id;      // base address of the service, without a trailing '/'; may be empty for version 1
    int width = 0, height = 0;
    struct TTiles {
        int width = 0;
        int height = 0;            // the width when the document gives none
        QVector<int> scaleFactors; // ascending, each once
    };
    // The entries as listed, each with its factors among the first
    // kMaxScaleFactors different ones listed; entries left without a factor
    // are left out.
    QVector<TTiles> tiles;
    // What the arithmetic uses: each factor of tiles once, ascending, with the
    // tile size of the first entry that lists it. Built with tiles.
    struct TLevel {
        int scaleFactor = 1;
        QSize tile;
    };
    QVector<TLevel> levels;
    QVector<QSize> sizes;   // as listed, the first kMaxSizes; fractional numbers rounded
    int level = -1;         // compliance level 0..2 from "profile"; -1 unknown
    // Limits as the document gives them; 0: none given. A maxWidth without a
    // maxHeight limits the height as well (applied where the limits are checked).
    int maxWidth = 0, maxHeight = 0, maxArea = 0;
    // What the reading dropped, as sentences the reader can show
    // ("The image information lists 100000 scale factors; the first 64 are used.").
    QStringList warnings;
};

// Reads an information document of Image API version 2 or 3, or 1.0/1.1
// (its "tile_width", "tile_height" and "scale_factors" read as one tiles
// entry; a 1.0 document without "@id" leaves id empty for the caller to
// fill in with the address it asked). False (with a
// reason in *error) when the bytes are not JSON, the document names another
// version of the Image API or another context, or the id (version 2 and 3)
// or the full size is missing. Never raises. Reading takes time linear in the document; what is
// beyond the bounds above is dropped with a warning in info.warnings.
bool ReadImageInfo(const QByteArray& body, TImageInfo& info, QString* error = nullptr);

// For an info made by hand (tiles and sizes filled in directly): applies the
// bounds above as ReadImageInfo does (adding its warnings) and builds levels.
// ReadImageInfo's results need no call.
void PrepareImageInfo(TImageInfo& info);

struct TTileRequest {
    int scaleFactor = 1; // for a size of a sizes-only service: full width / its width, rounded down, at least 1
    QRect region;        // in full-image pixels
    QSize size;          // of the returned picture
    QString url;
};

// The scale factors tiles may be requested at, ascending: those of levels;
// without "tiles", 1, 2, 4, ... up to the first at which the whole image fits
// one 512 x 512 tile. Empty for a level 0 service without tiles (sizes only).
QVector<int> AvailableScaleFactors(const TImageInfo& info);

// The largest scale factor whose resolution still reaches the display's
// (1/s >= scale, scale in screen pixels per image pixel), clamped to the
// available factors and raised past factors whose tiles would exceed the
// service's maxWidth/maxHeight/maxArea. A sizes-only service gives the factor
// of the size VisibleTiles chooses (see TTileRequest::scaleFactor).
int BestScaleFactor(const TImageInfo& info, double scale);

constexpr int kMaxTileRequests = 4096;

// The requests that cover visible (image pixels, clipped to the image) at the
// display scale, the tile nearest the centre of the visible rectangle first.
// URLs: {id}/{region}/{size}/0/default.{format} (native.{format} for
// version 1); region "x,y,w,h", or "full" for the whole image; size "w,"
// (versions 1 and 2) or "w,h" (version 3).
// A level 0 service without tiles gets one request of the whole image: the
// smallest listed size at least as wide as the image shown at that scale,
// else the largest. Empty when nothing is visible, the scale is not positive,
// no tile fits the service's limits, or the view would take an absurd number
// of tiles (more than kMaxTileRequests: a document with tiles of a few pixels).
// Only the columns and rows of the visible part are looked at, in 64-bit
// arithmetic: a call's time depends on the tiles it returns (at most
// kMaxTileRequests), not on the document.
QVector<TTileRequest> VisibleTiles(const TImageInfo& info, const QRectF& visible, double scale,
                                   const QString& format = QStringLiteral("jpg"));
