/*
 * Rewrites Image API URLs by slicing the string with views rather than parsing it as a QUrl. The
 * scheme, authority and query/fragment tail are copied as they are. The last three directory
 * segments and the file name's quality and extension are swapped for whichever arguments are not
 * blank. If the URL lacks "://" with a valid scheme, or lacks a segment a replacement needs, it is
 * returned unchanged.
 */
#include "iiif/ImageUrl.h"

#include <QStringView>

namespace {

// An empty string also counts as blank, so an empty argument keeps its part.
bool IsBlank(const QString& s) noexcept
{
    for (const QChar c : s)
        if (!c.isSpace())
            return false;
    return true;
}

// A scheme: an ASCII letter followed by letters, digits, '+', '-' or '.'.
bool IsScheme(QStringView s) noexcept
{
    // The first character must be a letter; digits, '+', '-' and '.' are allowed only after it.
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t u = s[i].unicode();
        const bool letter = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
        const bool other = (u >= u'0' && u <= u'9') || u == u'+' || u == u'-' || u == u'.';
        if (!(letter || (i > 0 && other)))
            return false;
    }
    // An empty scheme, as in "://host/a", is rejected.
    return !s.isEmpty();
}

} // namespace

QString RewriteImageUrl(const QString& url, const QString& region, const QString& size,
                        const QString& rotation, const QString& quality, const QString& format)
{
    const bool newRegion = !IsBlank(region);
    const bool newSize = !IsBlank(size);
    const bool newRotation = !IsBlank(rotation);
    const bool newQuality = !IsBlank(quality);
    const bool newFormat = !IsBlank(format);
    // Nothing to replace: returns without scanning the URL.
    if (!(newRegion || newSize || newRotation || newQuality || newFormat))
        return url;

    const QStringView all(url);
    const qsizetype schemeEnd = all.indexOf(u"://");
    if (schemeEnd < 0 || !IsScheme(all.left(schemeEnd)))
        return url;
    const qsizetype authorityStart = schemeEnd + 3;

    // Query and fragment start at the first '?' or '#'; carried over as they are.
    qsizetype tailStart = all.size();
    // The scan starts past "://", so only a '?' or '#' after the scheme ends the path.
    for (qsizetype i = authorityStart; i < all.size(); ++i) {
        const QChar c = all[i];
        if (c == u'?' || c == u'#') {
            tailStart = i;
            break;
        }
    }
    const QStringView hier = all.mid(authorityStart, tailStart - authorityStart);
    const QStringView tail = all.mid(tailStart);

    // The first '/' after the authority starts the path. Without one there is no directory and no
    // segments.
    const qsizetype pathStart = hier.indexOf(u'/');
    const QStringView authority = pathStart < 0 ? hier : hier.left(pathStart);
    const QStringView path = pathStart < 0 ? QStringView() : hier.mid(pathStart);
    const qsizetype lastSlash = path.lastIndexOf(u'/');
    // The directory starts and ends with '/'; the file name follows it.
    const QStringView dir = lastSlash < 0 ? QStringView() : path.left(lastSlash + 1);
    const QStringView file = lastSlash < 0 ? QStringView() : path.mid(lastSlash + 1);

    // Segments are what lies between the directory's first and last '/'.
    // Only the last three matter; found from the end: [0] last, [1] second to
    // last, [2] third to last.
    QStringView segments[3];
    int found = 0;
    QStringView head; // the segments before segments[found - 1], each with its '/'
    if (dir.size() >= 2) {
        const QStringView inner = dir.mid(1, dir.size() - 2);
        qsizetype end = inner.size();
        qsizetype headEnd = -1; // the '/' in front of the earliest segment found
        while (found < 3) {
            qsizetype j = end - 1;
            while (j >= 0 && inner[j] != u'/')
                --j;
            segments[found++] = inner.mid(j + 1, end - j - 1);
            headEnd = j;
            // No '/' is left: the segment just taken was the first one, so fewer than three may be
            // found.
            if (j < 0)
                break;
            end = j;
        }
        if (headEnd >= 0)
            head = inner.left(headEnd + 1);
    }
    // A replacement whose segment is absent would misplace it, so the URL comes back unchanged.
    if ((newRotation && found < 1) || (newSize && found < 2) || (newRegion && found < 3))
        return url;

    const qsizetype dot = file.lastIndexOf(u'.');
    const QStringView name = dot < 0 ? QStringView() : file.left(dot);
    // Without a dot the whole file name counts as the extension. For example, "default" with
    // quality "gray" becomes "gray.default".
    const QStringView extension = dot < 0 ? file : file.mid(dot + 1);

    QString out;
    // Only a capacity hint; the result may be shorter than reserved.
    out.reserve(url.size() + region.size() + size.size() + rotation.size() + quality.size() + format.size() + 2);
    out.append(all.left(authorityStart));
    out.append(authority);
    out.append(u'/');
    out.append(head);
    // Writes the segments back oldest first (region, size, rotation), each followed by '/'.
    for (int k = found - 1; k >= 0; --k) {
        if (k == 0 && newRotation)
            out.append(rotation);
        else if (k == 1 && newSize)
            out.append(size);
        else if (k == 2 && newRegion)
            out.append(region);
        else
            out.append(segments[k]);
        out.append(u'/');
    }
    if (newQuality)
        out.append(quality);
    else
        out.append(name);
    // A dot is written if the file name had one, or if a quality is inserted in front of the name.
    if (dot >= 0 || newQuality)
        out.append(u'.');
    if (newFormat)
        out.append(format);
    else
        out.append(extension);
    out.append(tail);
    return out;
}
