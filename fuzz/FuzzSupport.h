#pragma once
// What every fuzz target shares: the per-input memory bound, the check that
// stops a run on a broken property, and a few helpers for cutting an input
// into pieces.
//
// Memory bound: while one input runs, the bytes allocated beyond those
// allocated when it started may not pass MemoryBound(input size). The
// allocation hooks of the executable (MallocHooks.cpp in the plain replay,
// SanitizerHooks.cpp under the sanitizers) report every allocation and
// release here; passing the bound prints the input and aborts at once, so the
// stack shows the allocation that passed it.
#include <QByteArray>
#include <QList>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz {

// 64 MB plus 100 bytes per input byte.
constexpr std::int64_t MemoryBound(std::size_t inputSize)
{
    return (std::int64_t(64) << 20) + 100 * std::int64_t(inputSize);
}

// Called by the allocation hooks; never allocate.
void Allocated(std::size_t bytes) noexcept;
void Released(std::size_t bytes) noexcept;

// One input in progress, for the lifetime of the object. Not nested.
class TInputScope {
public:
    explicit TInputScope(std::size_t inputSize) noexcept;
    ~TInputScope();
    TInputScope(const TInputScope&) = delete;
    TInputScope& operator=(const TInputScope&) = delete;
};

// The name shown when an input fails (the replay sets the file name; under
// libFuzzer the input is written to a crash file instead).
void SetInputName(const char* name) noexcept;
// The highest number of bytes the last input had allocated beyond its start.
std::int64_t LastPeak() noexcept;

// Prints the broken property with the input's name and traps.
[[noreturn]] void Fail(const char* what, const char* file, int line) noexcept;

// A QCoreApplication for the targets that need an event loop or thread pool.
void EnsureApplication();

// The input as bytes and as text.
inline std::string_view Bytes(const std::uint8_t* data, std::size_t size)
{
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The bytes cut at every separator into at most maxPieces pieces (the last
// piece keeps any further separators).
QList<QByteArray> Split(std::string_view bytes, char separator, int maxPieces);

} // namespace fuzz

#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            ::fuzz::Fail(#condition, __FILE__, __LINE__);                                                              \
    } while (false)
