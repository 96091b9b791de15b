#pragma once
// This process's memory as the system counts it, for tests that bound it.
#include <QByteArray>
#include <QFile>

namespace processmemory {

// What the address sanitizer's allocator keeps of freed memory (its
// quarantine, 256 MB by default, which is what lets it catch a use after
// free) stays resident: a bound on this process's own use allows for it in a
// sanitizer build. The bounds themselves are measured in the ordinary build.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kFreedButHeldMb = 256;
#else
constexpr qint64 kFreedButHeldMb = 0;
#endif

// A figure of /proc/self/status in MB ("VmHWM:" the peak since ResetPeak,
// "VmRSS:" now); -1 where the system cannot tell.
inline qint64 StatusMb(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLongLong() / 1024;
    return -1;
}

inline qint64 PeakMb() { return StatusMb("VmHWM:"); }
inline qint64 NowMb() { return StatusMb("VmRSS:"); }

// Starts the peak over from what is resident now.
inline void ResetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

} // namespace processmemory
