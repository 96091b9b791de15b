#pragma once
// The choices of the Image API page and the request URL they make.
//
// The page's controls are read into an ImageRequest; each function below turns
// it into one part of an IIIF Image API request (version 2, or 3 where its
// forms differ: the whole image is "max" there, "full" being gone from the
// sizes; or 1, whose default quality is called "native"), and ImageRequestUrl writes
// the five parts into a base URL with RewriteImageUrl. An empty part leaves the
// base URL's part as it was, so successive requests build on each other.
#include <QString>

struct ImageRequest {
    // Size entries, in the order of the size combo box.
    enum TSizeEntry { SizeFull, SizeMax, SizeWidth, SizeHeight, SizePercent, SizeWidthHeight, SizeBestFit };
    // Region entries, in the order of the region combo box.
    enum TRegionEntry { RegionFull, RegionSquare, RegionPixels, RegionPercent };
    // Qualities, in the order of the quality radio buttons.
    enum TQuality { QualityDefault, QualityColor, QualityGray, QualityBitonal };

    int SizeEntry = SizeFull; // -1: no entry selected
    int SizeW = 0;
    int SizeH = 0;
    int SizePct = 0;

    int RegionEntry = RegionFull; // -1: no entry selected
    int RegionX = 0;
    int RegionY = 0;
    int RegionW = 0;
    int RegionH = 0;

    bool Flip = false;
    int Angle = 0;

    int Quality = QualityDefault; // -1: none chosen
    QString Format = QStringLiteral("jpg"); // empty: no entry selected

    int ApiVersion = 2; // the Image API version the service speaks (1, 2 or 3)

    bool operator==(const ImageRequest&) const = default;
};

// "full", "max", "w,", ",h", "pct:n", "w,h" or "!w,h"; ",150" when no entry
// (or an unknown one) is selected. For version 3, "max" stands for "full".
QString SizePart(const ImageRequest& r);
// "full", "square", "x,y,w,h" or "pct:x,y,w,h"; empty when no entry (or an
// unknown one) is selected.
QString RegionPart(const ImageRequest& r);
// The angle, preceded by "!" when the image is flipped.
QString RotationPart(const ImageRequest& r);
// "default" ("native" for version 1), "color", "gray" or "bitonal"; empty
// when none is chosen.
QString QualityPart(const ImageRequest& r);
// The chosen format as it is; empty when none is selected.
QString FormatPart(const ImageRequest& r);

// The base URL rewritten with the five parts. A URL that RewriteImageUrl
// cannot rewrite (no scheme, too few path segments) comes back unchanged.
QString ImageRequestUrl(const QString& baseUrl, const ImageRequest& r);

// The quality a service gives when none is asked for in particular: "native"
// for Image API 1.x (1.0 knows no other word for it, 1.1 still accepts it),
// "default" from version 2 on.
QString DefaultQuality(int apiVersion);

// The size part that asks for the whole image at full size: "full" for
// version 2 (and older), "max" for version 3.
QString FullSizePart(int apiVersion);
// The URL with only its size part replaced by FullSizePart(apiVersion).
QString FullSizeImageUrl(const QString& url, int apiVersion = 2);
