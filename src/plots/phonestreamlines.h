#pragma once
// The JSON lines a job window streams to a phone: a column line ({"_type":"meta","columns":[...]})
// that describes the job's results, and a values line ({"timestamp":..,"values":[...]}) per
// handled job. Compact, keys sorted, "\n" at the end. Pure functions, any thread.

#include "core/cjob.h"

#include <QByteArray>

class PhoneStreamLines
{
public:
    // One column object per result of translated (whose display names the caller has translated),
    // numbered from 1; "ecu", "job" and "virtualname" come from the window's own job.
    static QByteArray columnLine(const CJob &translated, const CJob &windowJob);
    // One {"name","value"} object per result of job, whatever its format: the value is the
    // result's numeric view (CJobResult::toDouble), so integers, longs and bytes stream too.
    static QByteArray valuesLine(const CJob &job, qint64 timestampMs);
};
