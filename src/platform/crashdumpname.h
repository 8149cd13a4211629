#pragma once
// Names crash-dump files after the local time of the crash ("crash-20260602-141503.dmp"). The
// char-buffer functions take no lock and allocate nothing, so the crash handler may call them from
// a signal handler; the QString form is for everyone else.

#include <QString>

#include <cstddef>

class QDateTime;

namespace platform {

class CrashDumpName
{
public:
    struct Time
    {
        int year = 1970;
        int month = 1;
        int day = 1;
        int hour = 0;
        int minute = 0;
        int second = 0;
    };

    // Calendar fields of a count of seconds since 1970-01-01 00:00:00 of the same clock (pass
    // UTC seconds plus the local offset to get local time). Proleptic Gregorian calendar.
    static Time fromSeconds(long long seconds);

    // Writes "crash-%04d%02d%02d-%02d%02d%02d.dmp" with its terminating zero into out. Returns the
    // length without the zero, or 0 when out (size bytes) is too small.
    static std::size_t format(const Time &time, char *out, std::size_t size);

    static QString fileName(const QDateTime &localTime);
    static QString fileName(const Time &time);

    // The name used when no crash folder can be determined, relative to the working folder.
    static constexpr const char *FallbackFileName = "MiniDump.dmp";
};

} // namespace platform
