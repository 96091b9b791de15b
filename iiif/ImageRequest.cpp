/*
 * Turns the Image API page's choices into the text of each path part: region, size, rotation,
 * quality and format. It then has RewriteImageUrl put them into a base URL. A part returned empty
 * leaves the base URL's part unchanged.
 */
#include "iiif/ImageRequest.h"

#include "iiif/ImageUrl.h"

namespace {

// Whole decimal number, no grouping whatever the locale.
QString Num(int value) { return QString::number(value); }

} // namespace

// Example: SizeBestFit with SizeW 300 and SizeH 200 gives "!300,200", and SizeWidth with SizeW 300
// gives "300,". An entry of -1 falls to the default and gives ",150".
QString SizePart(const ImageRequest& r)
{
    switch (r.SizeEntry) {
    case ImageRequest::SizeFull:
        return FullSizePart(r.ApiVersion);
    case ImageRequest::SizeMax:
        return QStringLiteral("max");
    case ImageRequest::SizeWidth:
        return Num(r.SizeW) + u',';
    case ImageRequest::SizeHeight:
        return u',' + Num(r.SizeH);
    case ImageRequest::SizePercent:
        return QStringLiteral("pct:") + Num(r.SizePct);
    case ImageRequest::SizeWidthHeight:
        return Num(r.SizeW) + u',' + Num(r.SizeH);
    case ImageRequest::SizeBestFit:
        return u'!' + Num(r.SizeW) + u',' + Num(r.SizeH);
    default:
        return QStringLiteral(",150");
    }
}

// With x 10, y 20, w 300 and h 400, pixels give "10,20,300,400" and percent gives
// "pct:10,20,300,400". An unknown entry yields empty, keeping the base URL's region.
QString RegionPart(const ImageRequest& r)
{
    const auto box = [&r] {
        return Num(r.RegionX) + u',' + Num(r.RegionY) + u',' + Num(r.RegionW) + u',' + Num(r.RegionH);
    };
    switch (r.RegionEntry) {
    case ImageRequest::RegionFull:
        return QStringLiteral("full");
    case ImageRequest::RegionSquare:
        return QStringLiteral("square");
    case ImageRequest::RegionPixels:
        return box();
    case ImageRequest::RegionPercent:
        return QStringLiteral("pct:") + box();
    default:
        return {};
    }
}

QString RotationPart(const ImageRequest& r)
{
    // Flip with Angle 90 gives "!90", and no flip gives "90".
    return r.Flip ? u'!' + Num(r.Angle) : Num(r.Angle);
}

QString QualityPart(const ImageRequest& r)
{
    switch (r.Quality) {
    case ImageRequest::QualityDefault:
        return DefaultQuality(r.ApiVersion);
    case ImageRequest::QualityColor:
        return QStringLiteral("color");
    case ImageRequest::QualityGray:
        return QStringLiteral("gray");
    case ImageRequest::QualityBitonal:
        return QStringLiteral("bitonal");
    default:
        return {};
    }
}

// An empty format keeps the base URL's extension.
QString FormatPart(const ImageRequest& r) { return r.Format; }

QString ImageRequestUrl(const QString& baseUrl, const ImageRequest& r)
{
    return RewriteImageUrl(baseUrl, RegionPart(r), SizePart(r), RotationPart(r), QualityPart(r), FormatPart(r));
}

QString DefaultQuality(int apiVersion)
{
    return apiVersion == 1 ? QStringLiteral("native") : QStringLiteral("default");
}

// Version 2 gives "full" and version 3 gives "max"; versions 1 and 2 share "full".
QString FullSizePart(int apiVersion) { return apiVersion >= 3 ? QStringLiteral("max") : QStringLiteral("full"); }

QString FullSizeImageUrl(const QString& url, int apiVersion)
{
    // Only the size is non-blank, so every other part of the URL stays. For example,
    // ".../full/400,/0/default.jpg" with version 3 becomes ".../full/max/0/default.jpg".
    return RewriteImageUrl(url, QString(), FullSizePart(apiVersion), QString(), QString(), QString());
}
