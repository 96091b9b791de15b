// RewriteImageUrl on any URL and arguments.
//
// Input: the URL, region, size, rotation, quality and format, separated by
// newlines (missing ones are empty).
//
// Checked: blank arguments change nothing; the query and fragment are carried
// over; and for arguments without '/', '?' or '#' (and a format without '.')
// rewriting the result once more with the same arguments changes nothing.
#include "fuzz/FuzzSupport.h"
#include "iiif/ImageUrl.h"

namespace {

bool IsBlank(const QString& s)
{
    for (const QChar c : s)
        if (!c.isSpace())
            return false;
    return true;
}

bool HasPathSyntax(const QString& s)
{
    return s.contains(QLatin1Char('/')) || s.contains(QLatin1Char('?')) || s.contains(QLatin1Char('#'));
}

// The query and fragment: from the first '?' or '#' after "://" on.
QString Tail(const QString& url)
{
    const qsizetype scheme = url.indexOf(QLatin1String("://"));
    if (scheme < 0)
        return QString();
    for (qsizetype i = scheme + 3; i < url.size(); ++i)
        if (url[i] == QLatin1Char('?') || url[i] == QLatin1Char('#'))
            return url.mid(i);
    return QString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::TInputScope scope(size);
    QList<QByteArray> pieces = fuzz::Split(fuzz::Bytes(data, size), '\n', 6);
    while (pieces.size() < 6)
        pieces.append(QByteArray());
    QString a[6];
    for (int i = 0; i < 6; ++i)
        a[i] = QString::fromUtf8(pieces[i]);
    const QString& url = a[0];

    const QString once = RewriteImageUrl(url, a[1], a[2], a[3], a[4], a[5]);
    bool allBlank = true;
    bool plainArguments = !a[5].contains(QLatin1Char('.'));
    for (int i = 1; i < 6; ++i) {
        allBlank = allBlank && IsBlank(a[i]);
        plainArguments = plainArguments && !HasPathSyntax(a[i]);
    }
    if (allBlank)
        FUZZ_CHECK(once == url);
    FUZZ_CHECK(once.endsWith(Tail(url)));
    if (plainArguments) {
        const QString twice = RewriteImageUrl(once, a[1], a[2], a[3], a[4], a[5]);
        FUZZ_CHECK(twice == once);
    }
    return 0;
}
