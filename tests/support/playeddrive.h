#pragma once
// A drive and its recording for the tests and benchmarks of playing beside live runs: a live job
// of 40 results at 100 Hz, and a CSV log of 40 columns at 100 Hz named as that job's results (no
// side file: its rows are DUMMYECU/DUMMYJOB, the live job's name), so that a played row that
// slipped into a store would land in the live job's row, columns and topics.

#include "core/cjob.h"

#include <QByteArray>
#include <QString>

namespace playeddrive {

constexpr int Columns = 40;
constexpr int RateHz = 100;

inline QByteArray column(int c)
{
    return "C" + QByteArray::number(c).rightJustified(2, '0');
}

// Run i of the live job, from startMs on; every result holds i.
inline JobPtr liveRun(qint64 startMs, int i)
{
    auto job = JobPtr::create("DUMMYECU", "DUMMYJOB");
    job->lastExecTime = startMs + qint64(i) * 1000 / RateHz;
    for (int c = 1; c <= Columns; ++c) {
        CJobResult r;
        r.name = column(c).toStdString();
        r.format = CJobResult::FormatReal;
        r.realValue = double(i);
        r.text = QString::number(i);
        job->addResult(r);
    }
    return job;
}

// The log's text: rows times 10 ms from 0, cell(row, column) in every cell.
template <typename Cell> QByteArray logText(int rows, Cell cell)
{
    QByteArray text = "time";
    for (int c = 1; c <= Columns; ++c)
        text += ';' + column(c);
    text += "\r\n";
    text.reserve(qsizetype(rows) * Columns * 8);
    for (int r = 0; r < rows; ++r) {
        text += QByteArray::number(r * 1000 / RateHz);
        for (int c = 1; c <= Columns; ++c)
            text += ';' + QByteArray::number(cell(r, c));
        text += "\r\n";
    }
    return text;
}

} // namespace playeddrive
