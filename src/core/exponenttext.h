#pragma once
// A value as the C conversion "%E" writes it (1.250000E+01, INF, NAN), the text form of real
// results. Without printf's locale and format parsing, as it runs for every published value.
// Pure function, any thread.

#include <QString>

#include <charconv>

namespace morva {

inline QString exponentText(double value)
{
    char text[64];
    const auto written
        = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 6);
    if (written.ec != std::errc())
        return QString();
    for (char *c = text; c != written.ptr; ++c) {
        if (*c >= 'a' && *c <= 'z')
            *c = char(*c - 'a' + 'A');
    }
    return QString::fromLatin1(text, qsizetype(written.ptr - text));
}

} // namespace morva
