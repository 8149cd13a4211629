#pragma once
// A wide, sparse data log as the data logger writes one with "fill all columns" off and the
// standard layout: WideJobs jobs of WideResults results each (192 value columns, "<job>.<result>
// [unit]" titles), one job's run a row, so that 176 of a row's 192 cells are empty. Each job's
// status column holds text the logger quotes: the separator, a line break, quotes, an umlaut.
// Written by the logger's own row formatter, with its header and ".info" side file, so that the
// benches read what a user's log holds. Header-only; shared by the benches that load such a log.

#include "core/cjob.h"
#include "core/cjobresultpair.h"
#include "logging/csvlogformat.h"
#include "logging/csvrowformatter.h"

#include <QDate>
#include <QFile>
#include <QList>
#include <QString>

#include <string>
#include <vector>

namespace widecsvlog {

constexpr int WideJobs = 12;
constexpr int WideResults = 16;
constexpr int WideColumns = WideJobs * WideResults;
// The result of each job that holds text; the others hold numbers.
constexpr int StatusResult = 14;
// Runs of a job that differ in their values; the log repeats them.
constexpr int Variants = 64;

inline std::string jobName(int job)
{
    return "STATUS_BLOCK_" + std::to_string(job);
}

inline std::string resultName(int result)
{
    return result == StatusResult ? "STAT_FEHLERTEXT" : "STAT_WERT_" + std::to_string(result);
}

// The texts of the status column in turn; most need quotes.
inline QString statusText(int n)
{
    static const QString texts[] = {
        QStringLiteral("OK"),
        QStringLiteral("P0171; Gemisch zu mager, Bank 1"),
        QStringLiteral("gespeichert\r\n3 mal"),
        QStringLiteral("K\u00FChlmittel; \"kalt\""),
        QStringLiteral("Zeile 1\nZeile 2; Ende"),
    };
    return texts[n % 5];
}

// Result r of job j in its variant v of runs.
inline CJobResult result(int j, int r, int v)
{
    CJobResult out;
    out.name = resultName(r);
    if (r == StatusResult) {
        out.format = CJobResult::FormatText;
        out.text = statusText(v + j);
        return out;
    }
    out.format = r % 4 == 0 ? CJobResult::FormatInteger : CJobResult::FormatReal;
    out.unit = r % 3 == 0 ? "\u00B0C" : (r % 3 == 1 ? "rpm" : "hPa");
    out.text = r % 4 == 0 ? QString::number((v * 37 + j * 11 + r) % 6000)
                          : QString::number(double((v * 7 + j + r * 13) % 1000) / 8.0, 'f', 3);
    return out;
}

// Writes a log of about bytes bytes to path (and its side file beside it), rows 10 ms apart;
// returns the rows written, -1 when the files cannot be written.
inline qint64 write(const QString &path, qint64 bytes)
{
    CsvRowFormatter rows;
    rows.setFillAllColumns(false);
    rows.setMarkersEnabled(false);
    rows.setTimeFormat(0);
    for (int j = 0; j < WideJobs; ++j) {
        const CJob job("D_MOTOR", jobName(j));
        for (int r = 0; r < WideResults; ++r)
            rows.addColumn(CJobResultPair(job, result(j, r, 0)));
    }
    rows.setCellFormat(QLatin1Char('.'), QLatin1Char(';'), true);
    rows.prepareUnits();

    std::vector<std::vector<CJob>> runs(WideJobs);
    for (int j = 0; j < WideJobs; ++j) {
        for (int v = 0; v < Variants; ++v) {
            CJob job("D_MOTOR", jobName(j));
            for (int r = 0; r < WideResults; ++r)
                job.addResult(result(j, r, v));
            runs[std::size_t(j)].push_back(job);
        }
    }

    QFile log(path);
    QFile info(path + QStringLiteral(".info"));
    if (!log.open(QIODevice::WriteOnly) || !info.open(QIODevice::WriteOnly))
        return -1;
    const qint64 startMs = QDate(2026, 1, 1).startOfDay().toMSecsSinceEpoch();
    info.write(CsvLogFormat::sideFile(startMs, 0, QLatin1Char(';'), rows.loggedPairs(), true));
    QByteArray out = CsvLogFormat::headerLine(
        rows.loggedPairs(), QLatin1Char(';'), true, false, false);
    constexpr qsizetype Block = qsizetype(1) << 22;
    out.reserve(Block + 4096);
    qint64 written = 0;
    qint64 count = 0;
    while (written + out.size() < bytes) {
        const int j = int(count % WideJobs);
        const CJob &job = runs[std::size_t(j)][std::size_t((count / WideJobs) % Variants)];
        CsvRowFormatter::JobSlots *shown = rows.slotsOf(job.jobName);
        if (!shown)
            return -1;
        rows.store(job, job.jobName, *shown);
        out += rows.runRow(startMs + count * 10, startMs, 0);
        ++count;
        if (out.size() >= Block) {
            written += log.write(out);
            out.resize(0);
        }
    }
    written += log.write(out);
    return log.error() == QFileDevice::NoError ? count : -1;
}

} // namespace widecsvlog
