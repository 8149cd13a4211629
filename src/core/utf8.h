#pragma once
// Job fields are UTF-8 std::strings (they cross threads and reach C APIs unchanged); these two are
// the one conversion to and from QString. Pure functions, any thread.

#include <QString>
#include <string>

namespace morva {

inline QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

inline std::string toUtf8(const QString &text)
{
    return text.toStdString();
}

} // namespace morva
