#include "iiif/TileGrid.h"

#include "iiif/JsonUtils.h"

#include <QRegularExpression>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace {

using jsonutil::Find;

// Side of the tiles asked of a service that lists none.
constexpr int kDefaultTile = 512;

std::string_view View(const json::string& s) { return std::string_view(s.data(), s.size()); }

// A value that is a number, as a double; nullopt when missing or of another kind.
std::optional<double> NumberOf(const json::value* v)
{
    if (!v)
        return std::nullopt;
    if (const auto* i = v->if_int64())
        return double(*i);
    if (const auto* u = v->if_uint64())
        return double(*u);
    if (const auto* d = v->if_double())
        return *d;
    return std::nullopt;
}

// A positive number rounded to a whole one that fits an int; 0 otherwise.
int PositiveInt(std::optional<double> n)
{
    if (!n || !std::isfinite(*n))
        return 0;
    const double r = std::round(*n);
    return r >= 1 && r <= double(std::numeric_limits<int>::max()) ? int(r) : 0;
}

int PositiveMember(const json::object& o, std::string_view key) { return PositiveInt(NumberOf(Find(o, key))); }

// 1, 2 or 3 when the text names that version of the Image API, else 0.
// Version 1.0 and 1.1 documents name theirs at library.stanford.edu.
int ApiVersionIn(std::string_view text)
{
    if (text.find("iiif.io/api/image/3/") != std::string_view::npos)
        return 3;
    if (text.find("iiif.io/api/image/2/") != std::string_view::npos)
        return 2;
    if (text.find("iiif.io/api/image/1/") != std::string_view::npos
        || text.find("library.stanford.edu/iiif/image-api/") != std::string_view::npos)
        return 1;
    return 0;
}

// The strings of a value given as a string or an array (other elements skipped).
QVector<std::string_view> Strings(const json::value* v)
{
    QVector<std::string_view> out;
    if (!v)
        return out;
    if (const json::string* s = v->if_string())
        out.append(View(*s));
    else if (const json::array* a = v->if_array())
        for (const json::value& e : *a)
            if (const json::string* s = e.if_string())
                out.append(View(*s));
    return out;
}

// The compliance level a profile string names ("level1", ".../level1.json"); -1 when none.
int LevelIn(std::string_view text)
{
    static const QRegularExpression level(QStringLiteral(R"((?:^|[/#])level([0-2])(?:\.json)?$)"));
    const auto m = level.match(QString::fromUtf8(text.data(), qsizetype(text.size())));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

bool Fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

// Collects tile entries and their scale factors within the bounds: the first
// kMaxTileEntries entries, and in them the first kMaxScaleFactors different
// factors as listed. Every step looks at a few dozen numbers at most, so a
// document of a million factors is read in one pass.
class TTileCollector {
public:
    // A new entry; false when it is beyond the bound (its factors are then not offered).
    bool BeginEntry(int width, int height)
    {
        ++FEntriesListed;
        if (FEntriesListed > kMaxTileEntries)
            return false;
        FEntry = TImageInfo::TTiles();
        FEntry.width = width;
        FEntry.height = height ? height : width;
        return true;
    }
    void Factor(int s)
    {
        ++FFactorsListed;
        const auto known = std::lower_bound(FKept.begin(), FKept.end(), s);
        if (known == FKept.end() || *known != s) {
            if (FKept.size() >= kMaxScaleFactors) {
                FDropped = true;
                return;
            }
            FKept.insert(known, s);
        }
        const auto at = std::lower_bound(FEntry.scaleFactors.begin(), FEntry.scaleFactors.end(), s);
        if (at == FEntry.scaleFactors.end() || *at != s)
            FEntry.scaleFactors.insert(at, s);
    }
    void EndEntry()
    {
        if (FEntry.width && !FEntry.scaleFactors.isEmpty())
            FTiles.append(std::move(FEntry));
    }
    // The entries into info.tiles and info.levels, with the warnings.
    void Finish(TImageInfo& info)
    {
        info.tiles = std::move(FTiles);
        info.levels.clear();
        for (const TImageInfo::TTiles& t : info.tiles)
            for (int s : t.scaleFactors) {
                const auto at = std::lower_bound(info.levels.begin(), info.levels.end(), s,
                                                 [](const TImageInfo::TLevel& l, int f) { return l.scaleFactor < f; });
                if (at == info.levels.end() || at->scaleFactor != s)
                    info.levels.insert(at, {s, QSize(t.width, t.height)});
            }
        if (FEntriesListed > kMaxTileEntries)
            info.warnings << QStringLiteral("The image information lists %1 tile sizes; the first %2 are used.")
                                 .arg(FEntriesListed)
                                 .arg(kMaxTileEntries);
        if (FDropped)
            info.warnings << QStringLiteral("The image information lists %1 scale factors; the first %2 are used.")
                                 .arg(FFactorsListed)
                                 .arg(kMaxScaleFactors);
    }

private:
    QVector<TImageInfo::TTiles> FTiles;
    TImageInfo::TTiles FEntry;
    QVector<int> FKept; // the different factors taken so far, ascending
    qint64 FEntriesListed = 0, FFactorsListed = 0;
    bool FDropped = false;
};

// The first kMaxSizes sizes into info.sizes, with a warning when there are more.
class TSizeCollector {
public:
    void Size(const QSize& size)
    {
        if (++FListed <= kMaxSizes)
            FSizes.append(size);
    }
    void Finish(TImageInfo& info)
    {
        info.sizes = std::move(FSizes);
        if (FListed > kMaxSizes)
            info.warnings << QStringLiteral("The image information lists %1 sizes; the first %2 are used.")
                                 .arg(FListed)
                                 .arg(kMaxSizes);
    }

private:
    QVector<QSize> FSizes;
    qint64 FListed = 0;
};

bool ReadInfoObject(const json::object& doc, TImageInfo& info, QString* error)
{
    // Version: by the context; a document without one by its type, then by its profile.
    int version = 0;
    if (const json::value* context = Find(doc, "@context")) {
        for (std::string_view s : Strings(context))
            version = std::max(version, ApiVersionIn(s));
        if (!version)
            return Fail(error, QStringLiteral("not an Image API 1, 2 or 3 information document (its @context)"));
    } else {
        for (std::string_view key : {"type", "@type"})
            if (const json::value* type = Find(doc, key); type && type->is_string()) {
                if (type->get_string() == "ImageService3")
                    version = 3;
                else if (type->get_string() == "ImageService2")
                    version = 2;
            }
        if (!version)
            for (std::string_view s : Strings(Find(doc, "profile")))
                version = std::max(version, ApiVersionIn(s));
        if (!version)
            return Fail(error, QStringLiteral("no @context, type or profile names Image API 1, 2 or 3"));
    }
    info.version = version;

    // The id: "id" in version 3, "@id" in version 2; the other spelling is taken when the right one is missing.
    const std::string_view idKeys[2] = {version == 3 ? "id" : "@id", version == 3 ? "@id" : "id"};
    for (std::string_view key : idKeys) {
        if (const json::value* id = Find(doc, key); id && id->is_string()) {
            info.id = jsonutil::ToQ(id->get_string()).trimmed();
            if (!info.id.isEmpty())
                break;
        }
    }
    while (info.id.endsWith(QLatin1Char('/')))
        info.id.chop(1);
    // A version 1.0 document names its image by "identifier" alone: the
    // caller knows the address it asked.
    if (info.id.isEmpty() && version != 1)
        return Fail(error, QStringLiteral("the information document has no id"));
    if (info.id.size() > kMaxIdChars)
        return Fail(error, QStringLiteral("the image's id is longer than %1 characters").arg(kMaxIdChars));

    info.width = PositiveMember(doc, "width");
    info.height = PositiveMember(doc, "height");
    if (!info.width || !info.height)
        return Fail(error, QStringLiteral("the information document has no width or height"));

    TTileCollector tileCollector;
    if (const json::value* tiles = Find(doc, "tiles"); tiles && tiles->is_array()) {
        for (const json::value& t : tiles->get_array()) {
            const json::object* o = t.if_object();
            if (!o)
                continue;
            const int width = PositiveMember(*o, "width");
            const json::value* factors = Find(*o, "scaleFactors");
            if (!width || !factors || !factors->is_array())
                continue;
            if (!tileCollector.BeginEntry(width, PositiveMember(*o, "height")))
                continue;
            for (const json::value& f : factors->get_array())
                if (const int s = PositiveInt(NumberOf(&f)))
                    tileCollector.Factor(s);
            tileCollector.EndEntry();
        }
    }
    // Version 1.x: one tile size and its scale factors at the top level.
    if (const int width = PositiveMember(doc, "tile_width"); version == 1 && width) {
        const json::value* factors = Find(doc, "scale_factors");
        if (factors && factors->is_array() && tileCollector.BeginEntry(width, PositiveMember(doc, "tile_height"))) {
            for (const json::value& f : factors->get_array())
                if (const int s = PositiveInt(NumberOf(&f)))
                    tileCollector.Factor(s);
            tileCollector.EndEntry();
        }
    }
    tileCollector.Finish(info);

    TSizeCollector sizeCollector;
    if (const json::value* sizes = Find(doc, "sizes"); sizes && sizes->is_array()) {
        for (const json::value& s : sizes->get_array()) {
            if (const json::object* o = s.if_object()) {
                const QSize size(PositiveMember(*o, "width"), PositiveMember(*o, "height"));
                if (size.width() && size.height())
                    sizeCollector.Size(size);
            }
        }
    }
    sizeCollector.Finish(info);

    // Level from the profile's strings; limits at the top (version 3) or in a
    // profile object (version 2).
    const json::value* profile = Find(doc, "profile");
    for (std::string_view s : Strings(profile))
        if (const int level = LevelIn(s); level >= 0) {
            info.level = level;
            break;
        }
    auto readLimits = [&info](const json::object& o) {
        if (const int v = PositiveMember(o, "maxWidth"))
            info.maxWidth = v;
        if (const int v = PositiveMember(o, "maxHeight"))
            info.maxHeight = v;
        if (const int v = PositiveMember(o, "maxArea"))
            info.maxArea = v;
    };
    if (profile && profile->is_array())
        for (const json::value& e : profile->get_array())
            if (const json::object* o = e.if_object())
                readLimits(*o);
    if (profile && profile->is_object())
        readLimits(profile->get_object());
    readLimits(doc);
    return true;
}

// Whether a returned picture of that size is within the service's limits.
bool WithinLimits(const TImageInfo& info, qint64 w, qint64 h)
{
    const qint64 maxH = info.maxHeight ? info.maxHeight : info.maxWidth;
    return (!info.maxWidth || w <= info.maxWidth) && (!maxH || h <= maxH) && (!info.maxArea || w * h <= info.maxArea);
}

qint64 CeilDiv(qint64 a, qint64 b) { return (a + b - 1) / b; }

// The tile size at a scale factor: that of its level, or the default tile for
// a service that lists none; empty for a factor without a level.
QSize TileAt(const TImageInfo& info, int s)
{
    if (info.levels.isEmpty())
        return QSize(kDefaultTile, kDefaultTile);
    const auto at = std::lower_bound(info.levels.cbegin(), info.levels.cend(), s,
                                     [](const TImageInfo::TLevel& l, int f) { return l.scaleFactor < f; });
    return at != info.levels.cend() && at->scaleFactor == s ? at->tile : QSize();
}

bool SizesOnly(const TImageInfo& info) { return info.levels.isEmpty() && info.level == 0; }

// Whether the largest tile at that factor (a whole tile, or the whole image
// where it is smaller than one) is within the limits.
bool FactorFits(const TImageInfo& info, int s)
{
    const QSize tile = TileAt(info, s);
    return WithinLimits(info, std::min<qint64>(tile.width(), CeilDiv(info.width, s)),
                        std::min<qint64>(tile.height(), CeilDiv(info.height, s)));
}

// For a service without tiles: the chosen listed size (the full size when none
// is listed), or an empty size when none is within the limits.
QSize ChosenSize(const TImageInfo& info, double scale)
{
    QVector<QSize> sizes = info.sizes.isEmpty() ? QVector<QSize>{QSize(info.width, info.height)} : info.sizes;
    sizes.erase(std::remove_if(sizes.begin(), sizes.end(),
                               [&info](const QSize& s) { return !WithinLimits(info, s.width(), s.height()); }),
                sizes.end());
    if (sizes.isEmpty())
        return QSize();
    std::stable_sort(sizes.begin(), sizes.end(), [](const QSize& a, const QSize& b) { return a.width() < b.width(); });
    const double needed = info.width * scale;
    for (const QSize& s : sizes)
        if (s.width() >= needed - 1e-9)
            return s;
    return sizes.last();
}

int SizeFactor(const TImageInfo& info, const QSize& size)
{
    return size.isEmpty() ? 1 : std::max(1, info.width / size.width());
}

QString Num(qint64 n) { return QString::number(n); }

} // namespace

bool ReadImageInfo(const QByteArray& body, TImageInfo& info, QString* error)
{
    info = TImageInfo();
    try {
        const auto parsed = jsonutil::TryParse(std::string_view(body.constData(), size_t(body.size())));
        if (!parsed)
            return Fail(error, QStringLiteral("the information document is not JSON"));
        if (!parsed->is_object())
            return Fail(error, QStringLiteral("the information document is not a JSON object"));
        if (ReadInfoObject(parsed->get_object(), info, error))
            return true;
    } catch (const std::exception& e) {
        Fail(error, QStringLiteral("the information document cannot be read: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        Fail(error, QStringLiteral("the information document cannot be read"));
    }
    info = TImageInfo();
    return false;
}

void PrepareImageInfo(TImageInfo& info)
{
    TTileCollector tileCollector;
    for (const TImageInfo::TTiles& t : std::as_const(info.tiles)) {
        if (!t.width || t.scaleFactors.isEmpty() || !tileCollector.BeginEntry(t.width, t.height))
            continue;
        for (int s : t.scaleFactors)
            if (s > 0)
                tileCollector.Factor(s);
        tileCollector.EndEntry();
    }
    tileCollector.Finish(info);
    TSizeCollector sizeCollector;
    for (const QSize& size : std::as_const(info.sizes))
        if (size.width() > 0 && size.height() > 0)
            sizeCollector.Size(size);
    sizeCollector.Finish(info);
}

QVector<int> AvailableScaleFactors(const TImageInfo& info)
{
    QVector<int> factors;
    if (!info.levels.isEmpty()) {
        factors.reserve(info.levels.size());
        for (const TImageInfo::TLevel& l : info.levels)
            factors.append(l.scaleFactor);
    } else if (!SizesOnly(info) && info.width > 0 && info.height > 0) {
        for (qint64 s = 1;; s *= 2) {
            factors.append(int(s));
            if ((info.width <= kDefaultTile * s && info.height <= kDefaultTile * s) || s > (1 << 29))
                break;
        }
    }
    return factors;
}

int BestScaleFactor(const TImageInfo& info, double scale)
{
    if (SizesOnly(info))
        return SizeFactor(info, ChosenSize(info, scale > 0 ? scale : 0));
    const QVector<int> factors = AvailableScaleFactors(info);
    if (factors.isEmpty())
        return 1;
    // The largest factor still sharp enough; the smallest when none is.
    int best = factors.first();
    for (int s : factors)
        if (!(scale > 0) || s * scale <= 1 + 1e-9)
            best = s;
    // Up past factors whose tiles the service would refuse.
    for (int s : factors)
        if (s >= best && FactorFits(info, s))
            return s;
    return factors.last();
}

QVector<TTileRequest> VisibleTiles(const TImageInfo& info, const QRectF& visible, double scale, const QString& format)
{
    QVector<TTileRequest> out;
    if (!(scale > 0) || !std::isfinite(scale) || info.width <= 0 || info.height <= 0 || info.id.isEmpty())
        return out;
    if (!std::isfinite(visible.x()) || !std::isfinite(visible.y()) || !std::isfinite(visible.width())
        || !std::isfinite(visible.height()))
        return out;
    const QRectF view = visible.normalized() & QRectF(0, 0, info.width, info.height);
    if (view.isEmpty())
        return out;
    const QString tail = (info.version == 1 ? QStringLiteral("/0/native.") : QStringLiteral("/0/default.")) + format;
    const bool v3 = info.version == 3;

    if (SizesOnly(info)) {
        const QSize size = ChosenSize(info, scale);
        if (size.isEmpty())
            return out;
        const QString sizePart = v3 ? Num(size.width()) + u',' + Num(size.height()) : Num(size.width()) + u',';
        out.append({SizeFactor(info, size), QRect(0, 0, info.width, info.height), size,
                    info.id + QStringLiteral("/full/") + sizePart + tail});
        return out;
    }

    const int s = BestScaleFactor(info, scale);
    const QSize tile = TileAt(info, s);
    if (tile.isEmpty() || !FactorFits(info, s))
        return out;
    const qint64 regionW = qint64(tile.width()) * s, regionH = qint64(tile.height()) * s;
    const qint64 lastCol = CeilDiv(info.width, regionW) - 1, lastRow = CeilDiv(info.height, regionH) - 1;
    const qint64 col0 = std::clamp<qint64>(qint64(std::floor(view.left() / regionW)), 0, lastCol);
    const qint64 col1 = std::clamp<qint64>(qint64(std::ceil(view.right() / regionW)) - 1, col0, lastCol);
    const qint64 row0 = std::clamp<qint64>(qint64(std::floor(view.top() / regionH)), 0, lastRow);
    const qint64 row1 = std::clamp<qint64>(qint64(std::ceil(view.bottom() / regionH)) - 1, row0, lastRow);
    if ((col1 - col0 + 1) * (row1 - row0 + 1) > kMaxTileRequests)
        return out;

    // Nearest first: the positions are sorted, then each request is made once,
    // its region and size written with to_chars (a view can hold thousands).
    struct TPlaced {
        double distance;
        qint64 col, row;
    };
    std::vector<TPlaced> placed;
    placed.reserve(size_t((col1 - col0 + 1) * (row1 - row0 + 1)));
    const QPointF centre = view.center();
    for (qint64 row = row0; row <= row1; ++row) {
        for (qint64 col = col0; col <= col1; ++col) {
            const qint64 x = col * regionW, y = row * regionH;
            const qint64 w = std::min(regionW, info.width - x), h = std::min(regionH, info.height - y);
            placed.push_back({std::hypot(x + w / 2.0 - centre.x(), y + h / 2.0 - centre.y()), col, row});
        }
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const TPlaced& a, const TPlaced& b) { return a.distance < b.distance; });
    out.reserve(qsizetype(placed.size()));
    char buffer[128];
    for (const TPlaced& p : placed) {
        const qint64 x = p.col * regionW, y = p.row * regionH;
        const qint64 w = std::min(regionW, info.width - x), h = std::min(regionH, info.height - y);
        const qint64 sw = CeilDiv(w, s), sh = CeilDiv(h, s);
        const bool whole = x == 0 && y == 0 && w == info.width && h == info.height;
        char* end = buffer;
        auto put = [&end, &buffer](qint64 n, char after) {
            end = std::to_chars(end, buffer + sizeof buffer, n).ptr;
            *end++ = after;
        };
        *end++ = '/';
        if (whole) {
            end = std::copy_n("full/", 5, end);
        } else {
            put(x, ',');
            put(y, ',');
            put(w, ',');
            put(h, '/');
        }
        put(sw, ',');
        if (v3)
            end = std::to_chars(end, buffer + sizeof buffer, sh).ptr;
        QString url;
        url.reserve(info.id.size() + (end - buffer) + tail.size());
        url.append(info.id).append(QLatin1StringView(buffer, end - buffer)).append(tail);
        out.append({s, QRect(int(x), int(y), int(w), int(h)), QSize(int(sw), int(sh)), std::move(url)});
    }
    return out;
}
