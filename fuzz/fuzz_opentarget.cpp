// What is dropped on the window or given on the command line, read as the
// document to open (addresses, links, IIIF content states, paths), on any text.
//
// Beyond not crashing: the reading either names a document or says why not,
// never both; a canvas is named only with its document; the document is an
// http(s) address with a host, or a file:// address; a web link or a JSON
// content state never names a local file; a text over the length limit is
// refused; reading the same text twice gives the same result.
#include "fuzz/FuzzSupport.h"
#include "iiif/OpenTarget.h"

#include <QUrl>

namespace {

// The line that is read: the first that is neither empty nor a comment.
QString FirstLine(const QString& text)
{
    const QString s = text.trimmed();
    if (!s.contains(QLatin1Char('\n')))
        return s;
    for (const QString& line : s.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString l = line.trimmed();
        if (!l.isEmpty() && !l.startsWith(QLatin1Char('#')))
            return l;
    }
    return QString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::TInputScope scope(size);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const TOpenTarget target = OpenTargetFrom(text);

    FUZZ_CHECK(target.manifestUrl.isEmpty() != target.error.isEmpty());
    FUZZ_CHECK(target.canvasId.isEmpty() || !target.manifestUrl.isEmpty());
    if (text.size() > kOpenTargetMaxChars)
        FUZZ_CHECK(!target.error.isEmpty());

    if (!target.manifestUrl.isEmpty()) {
        const QUrl url(target.manifestUrl);
        const QString scheme = url.scheme().toLower();
        FUZZ_CHECK(scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("file"));
        if (scheme == QLatin1String("file")) {
            FUZZ_CHECK(url.isLocalFile());
            // Only a path or a file:// address names a file; never a web link or a content state.
            const QString line = text.trimmed().startsWith(QLatin1Char('{')) ? text.trimmed() : FirstLine(text);
            FUZZ_CHECK(!line.startsWith(QLatin1Char('{')));
            FUZZ_CHECK(!line.startsWith(QLatin1String("http:"), Qt::CaseInsensitive));
            FUZZ_CHECK(!line.startsWith(QLatin1String("https:"), Qt::CaseInsensitive));
        } else {
            FUZZ_CHECK(url.isValid() && !url.host().isEmpty());
        }
    }

    const TOpenTarget again = OpenTargetFrom(text);
    FUZZ_CHECK(again.manifestUrl == target.manifestUrl && again.canvasId == target.canvasId && again.error == target.error);
    return 0;
}
