#pragma once
// What the description-file benchmarks share: the generated 500-job, 40-table .prg file they
// read, and the loop that turns a body into runs per second.

#include "prgwriter.h"

#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>

namespace largeprgfile {

constexpr int JobCount = 500;
constexpr int TableCount = 40;
constexpr int RowsPerTable = 120;

// 500 jobs with two comment lines, an argument and six results each; 40 tables of 120 rows and
// 11 columns, named TABLE_00 to TABLE_39.
inline PrgWriter writer()
{
    PrgWriter writer;
    writer.setEcuDescription(QStringLiteral("Benchmark engine control"));
    for (int j = 0; j < JobCount; ++j) {
        PrgWriterJob job;
        job.name = QStringLiteral("STATUS_BENCH_VALUE_%1").arg(j, 3, 10, QLatin1Char('0'));
        job.comments = {QStringLiteral("Reads benchmark value %1").arg(j),
            QStringLiteral("second comment line")};
        job.args = {
            {QStringLiteral("MODE"), QStringLiteral("int"), QStringLiteral("0 = raw\n1 = scaled")}};
        for (int r = 0; r < 6; ++r)
            job.results.append({QStringLiteral("STAT_VALUE_%1_WERT").arg(r), QStringLiteral("real"),
                QStringLiteral("value %1 of job %2").arg(r).arg(j)});
        writer.addJob(job);
    }
    const QStringList header{"ID", "ARG", "LABEL", "RESULTNAME", "INFO", "EINHEIT", "DATENTYP",
        "L/H", "MUL", "DIV", "ADD"};
    for (int t = 0; t < TableCount; ++t) {
        QList<QStringList> rows;
        for (int r = 0; r < RowsPerTable; ++r)
            rows.append({QStringLiteral("0x%1").arg(0x4000 + r, 4, 16, QLatin1Char('0')),
                QStringLiteral("ARG%1").arg(r), QStringLiteral("label_%1").arg(r),
                QStringLiteral("STAT_TABLE_%1_VALUE_%2_WERT").arg(t).arg(r),
                QStringLiteral("Measured value %1 of table %2, long description text")
                    .arg(r)
                    .arg(t),
                QStringLiteral("1/min"), QStringLiteral("unsigned int"), QStringLiteral("high"),
                QStringLiteral("0.25"), QStringLiteral("1"), QStringLiteral("0")});
        writer.addTable(QStringLiteral("TABLE_%1").arg(t, 2, 10, QLatin1Char('0')), header, rows);
    }
    return writer;
}

// Writes the file to path; false, with the reason on the error output, when it cannot.
inline bool writeTo(const QString &path, const char *bench)
{
    QString error;
    if (writer().writeFile(path, &error))
        return true;
    std::fprintf(stderr, "%s: cannot write the benchmark file %s: %s\n", bench, qPrintable(path),
        qPrintable(error));
    return false;
}

// Runs body until the given seconds have passed; returns runs per second.
template <typename Body> double perSecond(double seconds, Body body)
{
    QElapsedTimer timer;
    timer.start();
    qint64 runs = 0;
    do {
        body();
        ++runs;
    } while (timer.nsecsElapsed() < qint64(seconds * 1e9));
    return runs / (timer.nsecsElapsed() / 1e9);
}

} // namespace largeprgfile
