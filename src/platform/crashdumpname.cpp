#include "platform/crashdumpname.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace platform {

namespace {

// Fixed-width, zero-padded decimal; the value is clamped into the field's range of digits.
char *putNumber(char *out, int value, int width)
{
    if (value < 0)
        value = 0;
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

} // namespace

CrashDumpName::Time CrashDumpName::fromSeconds(long long seconds)
{
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from a day count (H. Hinnant's days_from_civil inverse), exact for any era.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra
        = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long mp = (5 * dayOfYear + 2) / 153;
    Time time;
    time.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    time.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    time.year = static_cast<int>(yearOfEra + era * 400 + (time.month <= 2 ? 1 : 0));
    time.hour = static_cast<int>(rest / 3600);
    time.minute = static_cast<int>((rest % 3600) / 60);
    time.second = static_cast<int>(rest % 60);
    return time;
}

std::size_t CrashDumpName::format(const Time &time, char *out, std::size_t size)
{
    static const char prefix[] = "crash-";
    static const char suffix[] = ".dmp";
    const std::size_t length = 6 + 8 + 1 + 6 + 4;
    if (!out || size < length + 1)
        return 0;
    char *p = out;
    for (const char *s = prefix; *s; ++s)
        *p++ = *s;
    p = putNumber(p, time.year, 4);
    p = putNumber(p, time.month, 2);
    p = putNumber(p, time.day, 2);
    *p++ = '-';
    p = putNumber(p, time.hour, 2);
    p = putNumber(p, time.minute, 2);
    p = putNumber(p, time.second, 2);
    for (const char *s = suffix; *s; ++s)
        *p++ = *s;
    *p = '\0';
    return static_cast<std::size_t>(p - out);
}

QString CrashDumpName::fileName(const Time &time)
{
    char buffer[64];
    const std::size_t length = format(time, buffer, sizeof buffer);
    return QString::fromLatin1(buffer, static_cast<int>(length));
}

QString CrashDumpName::fileName(const QDateTime &localTime)
{
    Time time;
    time.year = localTime.date().year();
    time.month = localTime.date().month();
    time.day = localTime.date().day();
    time.hour = localTime.time().hour();
    time.minute = localTime.time().minute();
    time.second = localTime.time().second();
    return fileName(time);
}

} // namespace platform
