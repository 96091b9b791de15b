/*
 * Keeps process-wide allocation counters that the allocation hooks feed through Allocated and
 * Released, and measures each input against its own base. TInputScope records the base and sets
 * the bound when an input starts, and clears the bound when it ends. An input that goes over the
 * bound, or a failed FUZZ_CHECK, is reported on stderr through writers that never allocate, and
 * the process then stops.
 */
#include "fuzz/FuzzSupport.h"

#include <QCoreApplication>
#include <atomic>
#include <cstdlib>
#include <unistd.h>

namespace fuzz {

namespace {

// Every counter is constant-initialised: the hooks run before any constructor.
std::atomic<std::int64_t> gCurrent{0}; // bytes allocated now, over the whole process
std::atomic<std::int64_t> gBase{0};    // gCurrent when the input started
std::atomic<std::int64_t> gPeak{0};    // highest gCurrent - gBase during the input
std::atomic<std::int64_t> gLimit{0};   // the input's bound; 0 while no input runs
std::atomic<std::int64_t> gInputSize{0};
std::atomic<bool> gTripped{false};
std::atomic<const char*> gInputName{nullptr};

// Output without allocating (the hooks call it).
void Write(const char* text) noexcept
{
    // Measures the text by hand and loops over partial writes to stderr. It gives up silently on
    // an error or a zero-byte write.
    std::size_t n = 0;
    while (text[n])
        ++n;
    while (n > 0) {
        const ssize_t w = ::write(2, text, n);
        if (w <= 0)
            return;
        text += w;
        n -= std::size_t(w);
    }
}

void WriteNumber(std::int64_t value) noexcept
{
    char digits[24];
    // Digits are written backwards from the end of the buffer. Twenty digits, a sign and the
    // terminator fit in 24 bytes.
    char* p = digits + sizeof digits - 1;
    *p = '\0';
    const bool negative = value < 0;
    // The negation is done in unsigned arithmetic, so INT64_MIN does not overflow. For example, -5
    // gives u = 5, which writes "5" and then the '-'.
    std::uint64_t u = negative ? std::uint64_t(0) - std::uint64_t(value) : std::uint64_t(value);
    do {
        *--p = char('0' + u % 10);
        u /= 10;
    } while (u);
    if (negative)
        *--p = '-';
    Write(p);
}

void WriteInput() noexcept
{
    const char* name = gInputName.load(std::memory_order_relaxed);
    Write("input ");
    Write(name ? name : "(the one libFuzzer writes out as crash-*)");
    Write(" (");
    WriteNumber(gInputSize.load(std::memory_order_relaxed));
    Write(" bytes)");
}

[[noreturn]] void OverBound(std::int64_t used, std::int64_t limit) noexcept
{
    Write("\n==fuzz== memory bound passed: ");
    WriteInput();
    Write(" has ");
    WriteNumber(used);
    Write(" bytes allocated at once; its bound is ");
    WriteNumber(limit);
    Write(" bytes (64 MB + 100 x input size)\n");
    std::abort();
}

} // namespace

void Allocated(std::size_t bytes) noexcept
{
    // The total comes from fetch_add's old value plus bytes, so each thread sees its own result.
    // Counting goes on between inputs so the next input's base stays right.
    const std::int64_t now = gCurrent.fetch_add(std::int64_t(bytes), std::memory_order_relaxed) + std::int64_t(bytes);
    const std::int64_t limit = gLimit.load(std::memory_order_relaxed);
    if (limit == 0)
        return;
    // For example, with a base of 10 MB and a 1000-byte input, the limit is 64 MB + 100000 bytes
    // and used excludes the 10 MB.
    const std::int64_t used = now - gBase.load(std::memory_order_relaxed);
    std::int64_t peak = gPeak.load(std::memory_order_relaxed);
    // Raises gPeak only when used is higher; a failed compare_exchange_weak reloads peak and the
    // loop tries again.
    while (used > peak && !gPeak.compare_exchange_weak(peak, used, std::memory_order_relaxed)) {
    }
    // The first thread over the bound reports; an allocation made while it
    // reports (the abort handlers allocate) goes through.
    if (used > limit && !gTripped.exchange(true))
        OverBound(used, limit);
}

void Released(std::size_t bytes) noexcept
{
    gCurrent.fetch_sub(std::int64_t(bytes), std::memory_order_relaxed);
}

TInputScope::TInputScope(std::size_t inputSize) noexcept
{
    gInputSize.store(std::int64_t(inputSize), std::memory_order_relaxed);
    // Memory already held when the input starts does not count against it.
    gBase.store(gCurrent.load(std::memory_order_relaxed), std::memory_order_relaxed);
    gPeak.store(0, std::memory_order_relaxed);
    gLimit.store(MemoryBound(inputSize), std::memory_order_relaxed);
}

TInputScope::~TInputScope() { gLimit.store(0, std::memory_order_relaxed); }

void SetInputName(const char* name) noexcept { gInputName.store(name, std::memory_order_relaxed); }

std::int64_t LastPeak() noexcept { return gPeak.load(std::memory_order_relaxed); }

void Fail(const char* what, const char* file, int line) noexcept
{
    // The bound is switched off so that allocations made while reporting cannot also report an
    // overrun.
    gLimit.store(0, std::memory_order_relaxed);
    Write("\n==fuzz== property broken: ");
    Write(what);
    Write(" at ");
    Write(file);
    Write(":");
    WriteNumber(line);
    Write("\n==fuzz== ");
    WriteInput();
    Write("\n");
    __builtin_trap();
}

void EnsureApplication()
{
    if (QCoreApplication::instance())
        return;
    // These are static because QCoreApplication keeps references to argc and argv, so they must
    // outlive it.
    static int argc = 1;
    static char name[] = "folianne-fuzz";
    static char* argv[] = {name, nullptr};
    // Never destroyed: the process ends with it.
    new QCoreApplication(argc, argv);
}

QList<QByteArray> Split(std::string_view bytes, char separator, int maxPieces)
{
    QList<QByteArray> pieces;
    // Stops with one slot left for the rest. For example, "a,b,c" with maxPieces 2 gives "a" and
    // "b,c". An empty input, or a maxPieces of 1 or less, yields one piece.
    while (pieces.size() + 1 < maxPieces) {
        const std::size_t at = bytes.find(separator);
        if (at == std::string_view::npos)
            break;
        pieces.append(QByteArray(bytes.data(), qsizetype(at)));
        bytes.remove_prefix(at + 1);
    }
    pieces.append(QByteArray(bytes.data(), qsizetype(bytes.size())));
    return pieces;
}

} // namespace fuzz
