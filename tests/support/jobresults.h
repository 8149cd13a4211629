#pragma once
// Small look-ups over a finished job's results that many tests share. Header only: the test
// support library does not link the job model; every test that includes this one does.

#include "core/cjob.h"

#include <QStringList>

namespace morvatest {

// The result names of job in their order.
inline QStringList resultNames(const CJob &job)
{
    QStringList out;
    for (const CJobResult &r : job.results)
        out << QString::fromStdString(r.name);
    return out;
}

// The first result called name, or null.
inline const CJobResult *findResult(const CJob &job, const char *name)
{
    for (const CJobResult &r : job.results)
        if (r.name == name)
            return &r;
    return nullptr;
}

// A real result carrying value, with the number as its text.
inline CJobResult realResult(const char *name, double value)
{
    CJobResult r;
    r.name = name;
    r.format = CJobResult::FormatReal;
    r.realValue = value;
    r.text = QString::number(value);
    return r;
}

// A result of format holding value in the member that format reads (cut to its width, as the
// API hands it over); a text or binary result holds nothing but its name, format and unit.
inline CJobResult numericResult(const char *name, int format, double value, const char *unit = "")
{
    CJobResult r;
    r.name = name;
    r.format = format;
    r.unit = unit;
    switch (format) {
    case CJobResult::FormatChar:
        r.charValue = int8_t(value);
        break;
    case CJobResult::FormatByte:
        r.byteValue = uint8_t(value);
        break;
    case CJobResult::FormatInteger:
        r.intValue = int16_t(value);
        break;
    case CJobResult::FormatWord:
        r.wordValue = uint16_t(value);
        break;
    case CJobResult::FormatLong:
        r.longValue = int32_t(value);
        break;
    case CJobResult::FormatDword:
        r.dwordValue = uint32_t(value);
        break;
    case CJobResult::FormatReal:
        r.realValue = value;
        break;
    default:
        break;
    }
    return r;
}

// A text result holding text.
inline CJobResult textResult(const char *name, const QString &text)
{
    CJobResult r;
    r.name = name;
    r.format = CJobResult::FormatText;
    r.text = text;
    return r;
}

} // namespace morvatest
