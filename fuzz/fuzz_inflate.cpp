// TInflater on any body, fed in pieces.
//
// Input: a byte choosing the encoding and the cap, a byte giving the number
// of piece-size bytes that follow, those bytes, then the body. The body is fed
// in pieces of the sizes they give, in turn.
//
// Checked: the output never passes the cap; a body that is not decoded comes
// out as it went in; feeding in pieces ends as feeding it whole does
// (DecodeAll), with the same output when both are Ok.
#include "fuzz/FuzzSupport.h"
#include "iiif/Inflate.h"

#include <algorithm>

namespace {

constexpr qint64 kCap = 1 << 20;

const char* const kEncodings[] = {"gzip", "deflate", "identity", "x-gzip", " GZIP ", "", "br", "Deflate"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::TInputScope scope(size);
    if (size < 2)
        return 0;
    const std::uint8_t choice = data[0];
    const QByteArrayView encoding(kEncodings[choice & 7]);
    // Mostly the real cap; sometimes a small one, to reach it often.
    const qint64 cap = (choice & 0x08) ? qint64(choice >> 4) * 97 : kCap;
    const std::size_t sizeCount = std::min<std::size_t>(data[1] % 16, size - 2);
    const std::uint8_t* sizes = data + 2;
    const char* body = reinterpret_cast<const char*>(data + 2 + sizeCount);
    const qsizetype bodySize = qsizetype(size - 2 - sizeCount);

    TInflater inflater(encoding, cap);
    QByteArray out;
    TInflater::TResult result = TInflater::TResult::Ok;
    qsizetype at = 0;
    for (std::size_t k = 0; at < bodySize && result == TInflater::TResult::Ok; ++k) {
        // Piece sizes 1..65025: a byte b gives b * b + 1.
        const qsizetype piece = sizeCount ? qsizetype(sizes[k % sizeCount]) * sizes[k % sizeCount] + 1 : bodySize;
        const qsizetype n = std::min(piece, bodySize - at);
        result = inflater.Feed(body + at, n, out);
        at += n;
        FUZZ_CHECK(out.size() <= cap);
    }
    if (result == TInflater::TResult::Ok)
        result = inflater.Finish(out);
    FUZZ_CHECK(out.size() <= cap);
    if (!inflater.Decodes()) {
        FUZZ_CHECK(result != TInflater::TResult::Damaged);
        if (result == TInflater::TResult::Ok)
            FUZZ_CHECK(out == QByteArrayView(body, bodySize));
    }

    QByteArray whole;
    const TInflater::TResult wholeResult = TInflater::DecodeAll(encoding, QByteArrayView(body, bodySize), cap, whole);
    FUZZ_CHECK(whole.size() <= cap);
    FUZZ_CHECK(wholeResult == result);
    if (result == TInflater::TResult::Ok)
        FUZZ_CHECK(whole == out);
    return 0;
}
