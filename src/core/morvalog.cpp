/*
 * Hands out loggers by dotted name and turns outside text into a form that stays on one log line.
 */
#include "core/morvalog.h"

#include <algorithm>

namespace morva {

namespace {

bool needsEscape(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

} // namespace

log4cplus::Logger logger(const std::string &name)
{
    // For "a.b.c" this makes "a", then "a.b"; a name without a dot skips the loop.
    for (std::string::size_type dot = name.find('.'); dot != std::string::npos;
         dot = name.find('.', dot + 1))
        log4cplus::Logger::getInstance(name.substr(0, dot));
    return log4cplus::Logger::getInstance(name);
}

QString escapeForLog(const QString &text)
{
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return needsEscape(c.unicode()); }))
        return text;
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (!needsEscape(code))
            escaped += c;
        else if (code == u'\n')
            escaped += QLatin1String("\\n");
        else if (code == u'\r')
            escaped += QLatin1String("\\r");
        else if (code == u'\t')
            escaped += QLatin1String("\\t");
        else if (code <= 0xff)
            escaped += QStringLiteral("\\x%1").arg(int(code), 2, 16, QLatin1Char('0'));
        else
            escaped += QStringLiteral("\\u%1").arg(int(code), 4, 16, QLatin1Char('0'));
    }
    return escaped;
}

} // namespace morva
