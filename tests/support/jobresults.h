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
