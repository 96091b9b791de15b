#include "iiif/Inflate.h"

#include <zlib.h>

#include <algorithm>

namespace {

enum class TMode {
    Pass,     // bytes go through as they are
    Probing,  // decoding, nothing produced yet: the input is kept for a retry
    Decoding, // decoding, output produced
    Done,     // the stream ended; anything after it is ignored
};

// zlib or gzip header detected automatically, then raw deflate.
constexpr int kAutoHeader = 15 + 32;
constexpr int kRawDeflate = -15;

} // namespace

struct TInflater::TState {
    z_stream zs{};
    bool open = false;
    int windowBits = kAutoHeader;
    TMode mode = TMode::Pass;
    QByteArray held;      // input while probing, or while raw deflate has not ended
    qsizetype outStart = -1; // where raw deflate output began in the caller's buffer

    ~TState()
    {
        if (open)
            inflateEnd(&zs);
    }
};

TInflater::TInflater(QByteArrayView contentEncoding, qint64 maxOutput)
    : FMax(maxOutput)
    , FState(std::make_unique<TState>())
{
    const QByteArray enc = contentEncoding.trimmed().toByteArray().toLower();
    FDecodes = enc == "gzip" || enc == "x-gzip" || enc == "deflate";
    if (FDecodes && Restart(kAutoHeader))
        FState->mode = TMode::Probing;
    else
        FDecodes = false;
}

TInflater::~TInflater() = default;

bool TInflater::Restart(int windowBits)
{
    TState& s = *FState;
    if (s.open)
        inflateEnd(&s.zs);
    s.zs = z_stream{};
    s.open = inflateInit2(&s.zs, windowBits) == Z_OK;
    s.windowBits = windowBits;
    return s.open;
}

TInflater::TResult TInflater::Pass(const char* data, qsizetype size, QByteArray& out)
{
    if (qint64(out.size()) + size > FMax)
        return TResult::TooLarge;
    out.append(data, size);
    return TResult::Ok;
}

// Decodes data; Damaged on a stream error (the caller decides what that means).
TInflater::TResult TInflater::Run(const char* data, qsizetype size, QByteArray& out)
{
    TState& s = *FState;
    s.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    s.zs.avail_in = uInt(size);
    char chunk[65536];
    for (;;) {
        s.zs.next_out = reinterpret_cast<Bytef*>(chunk);
        s.zs.avail_out = sizeof chunk;
        const int rc = inflate(&s.zs, Z_NO_FLUSH);
        const qsizetype produced = qsizetype(sizeof chunk - s.zs.avail_out);
        if (produced > 0) {
            if (qint64(out.size()) + produced > FMax)
                return TResult::TooLarge;
            out.append(chunk, produced);
            if (s.mode == TMode::Probing) {
                s.mode = TMode::Decoding;
                if (s.windowBits != kRawDeflate)
                    s.held = QByteArray();
            }
        }
        if (rc == Z_STREAM_END) {
            s.mode = TMode::Done;
            return TResult::Ok;
        }
        if (rc == Z_BUF_ERROR || (rc == Z_OK && s.zs.avail_in == 0 && s.zs.avail_out != 0))
            return TResult::Ok; // wants more input
        if (rc != Z_OK)
            return TResult::Damaged;
    }
}

TInflater::TResult TInflater::GiveUp(QByteArray& out)
{
    TState& s = *FState;
    if (s.outStart >= 0)
        out.truncate(s.outStart);
    s.mode = TMode::Pass;
    const QByteArray held = std::exchange(s.held, QByteArray());
    return Pass(held.constData(), held.size(), out);
}

// Raw deflate has no header to tell it from other bytes: what it decodes
// counts only once its stream has ended, until then the input is kept.
bool TInflater::Holding() const
{
    const TState& s = *FState;
    return s.mode == TMode::Probing || (s.windowBits == kRawDeflate && s.mode != TMode::Done);
}

// Input that is kept counts against the cap too: a stream must show its first
// output (zlib, gzip) or end (raw deflate) within the first cap + 1 bytes. The
// decoder is given no more than that while it holds, so the outcome is the
// same however the body is split into pieces.
TInflater::TResult TInflater::RunHeld(const char* data, qsizetype size, QByteArray& out)
{
    TState& s = *FState;
    const qint64 room = std::max<qint64>(0, FMax + 1 - qint64(s.zs.total_in));
    const qsizetype first = qsizetype(std::min<qint64>(size, room));
    const TResult r = Run(data, first, out);
    if (r != TResult::Ok)
        return r;
    if (Holding())
        return qint64(s.zs.total_in) > FMax ? TResult::TooLarge : r;
    if (s.mode == TMode::Done || first == size)
        return r;
    return Run(data + first, size - first, out);
}

TInflater::TResult TInflater::RunRaw(const char* data, qsizetype size, QByteArray& out)
{
    TState& s = *FState;
    const TResult r = RunHeld(data, size, out);
    if (r == TResult::Damaged)
        return GiveUp(out);
    if (s.mode == TMode::Done)
        s.held = QByteArray();
    return r;
}

TInflater::TResult TInflater::StartRaw(QByteArray& out)
{
    TState& s = *FState;
    if (!Restart(kRawDeflate))
        return GiveUp(out);
    s.mode = TMode::Probing;
    s.outStart = out.size();
    const QByteArray held = s.held;
    return RunRaw(held.constData(), held.size(), out);
}

TInflater::TResult TInflater::Feed(const char* data, qsizetype size, QByteArray& out)
{
    TState& s = *FState;
    if (s.mode == TMode::Pass)
        return Pass(data, size, out);
    if (s.mode == TMode::Done)
        return TResult::Ok;
    if (s.windowBits == kRawDeflate) {
        s.held.append(data, size);
        return RunRaw(data, size, out);
    }
    if (s.mode == TMode::Decoding)
        return Run(data, size, out);
    // Probing a zlib or gzip stream.
    s.held.append(data, size);
    const TResult r = RunHeld(data, size, out);
    if (r != TResult::Damaged || s.mode != TMode::Probing)
        return r;
    // Nothing came out before the error: the bytes may be raw deflate.
    return StartRaw(out);
}

TInflater::TResult TInflater::Finish(QByteArray& out)
{
    TState& s = *FState;
    if (s.mode == TMode::Pass || s.mode == TMode::Done)
        return TResult::Ok;
    if (s.windowBits == kRawDeflate)
        return GiveUp(out); // never ended
    if (s.mode == TMode::Decoding)
        return TResult::Damaged; // cut short
    // The body ended before any output: a raw deflate stream may still decode.
    if (s.held.isEmpty())
        return GiveUp(out);
    const TResult r = StartRaw(out);
    if (r != TResult::Ok || s.mode == TMode::Pass || s.mode == TMode::Done)
        return r;
    return GiveUp(out);
}

TInflater::TResult TInflater::DecodeAll(QByteArrayView contentEncoding, QByteArrayView body, qint64 maxOutput,
                                        QByteArray& out)
{
    TInflater inflater(contentEncoding, maxOutput);
    const TResult r = inflater.Feed(body.data(), body.size(), out);
    if (r != TResult::Ok)
        return r;
    return inflater.Finish(out);
}
