#pragma once
// Streaming gzip/deflate decoding of a reply body, with a cap on its output.
//
// Bytes are fed as they arrive; the decoded bytes are appended to the caller's
// buffer. A body whose Content-Encoding is not gzip or deflate passes through
// unchanged. A server that announces an encoding but sends bytes that are not
// in it (zlib, gzip or raw deflate are all tried) gets its body passed through
// as sent; damage in a zlib or gzip stream after it has produced output is an
// error.
#include <QByteArray>
#include <QByteArrayView>
#include <memory>

class TInflater {
public:
    enum class TResult {
        Ok,       // go on feeding
        TooLarge, // the output would pass the cap (nothing past it is appended)
        Damaged,  // the compressed stream is broken
    };

    TInflater(QByteArrayView contentEncoding, qint64 maxOutput);
    ~TInflater();
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;

    // True when the body is decoded (the encoding is gzip, x-gzip or deflate).
    bool Decodes() const { return FDecodes; }

    TResult Feed(const char* data, qsizetype size, QByteArray& out);
    // The body has ended: hands over what is still held. A stream cut short
    // is Damaged.
    TResult Finish(QByteArray& out);

    // Whole-body helper; nullopt-like: false when the result is not Ok.
    static TResult DecodeAll(QByteArrayView contentEncoding, QByteArrayView body, qint64 maxOutput, QByteArray& out);

private:
    struct TState;
    TResult Pass(const char* data, qsizetype size, QByteArray& out);
    TResult Run(const char* data, qsizetype size, QByteArray& out);
    TResult RunHeld(const char* data, qsizetype size, QByteArray& out);
    TResult RunRaw(const char* data, qsizetype size, QByteArray& out);
    bool Holding() const;
    TResult StartRaw(QByteArray& out);
    TResult GiveUp(QByteArray& out);
    bool Restart(int windowBits);

    bool FDecodes = false;
    qint64 FMax = 0;
    std::unique_ptr<TState> FState;
};
