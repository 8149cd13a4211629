// CSV data-log throughput: 100 000 job runs of 50 results each through DataLogger::handleData,
// beside a bare fwrite of the very same bytes (once line by line with a flush per line, as the
// logger flushes once per job run, and once in one go). Prints figures; asserts nothing.

#include "logging/datalogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

#include <log4cplus/logger.h>

namespace {

constexpr int Runs = 100000;
constexpr int Columns = 50;
// The jobs are built once, before any clock starts, and reused in turn, so the cost of making them
// is in no figure.
constexpr int Variants = 16;

// Each fifth column, from column 0, is an integer and the rest are reals with three decimals:
// variant 2 gives "79" in column 5 (2 * 37 + 5) and "1.750" in column 1 (0.25 + 1.5). Job and
// result names are the same in every variant; only the values differ.
CJob makeJob(int variant)
{
    CJob job("D_MOTOR", "STATUS_MESSWERTE");
    for (int c = 0; c < Columns; ++c) {
        CJobResult r;
        r.name = "STAT_VALUE_" + std::to_string(c);
        r.format = c % 5 == 0 ? CJobResult::FormatInteger : CJobResult::FormatReal;
        r.text = c % 5 == 0 ? QString::number(variant * 37 + c)
                            : QString::number(variant * 0.125 + c * 1.5, 'f', 3);
        job.addResult(r);
    }
    return job;
}

// Seconds taken to write the lines to path, or -1 when the file cannot be opened; the caller must
// check for that before dividing. Opening is not timed.
double bareWrite(const QList<QByteArray> &lines, const QString &path, bool flushEachLine)
{
    FILE *out = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!out)
        return -1;
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray &line : lines) {
        std::fwrite(line.constData(), 1, size_t(line.size()), out);
        if (flushEachLine)
            std::fflush(out);
    }
    // Closing stays inside the timed span: without a flush per line, the last buffered bytes are
    // only handed over here.
    std::fclose(out);
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The level the application runs at: per-line DEBUG/TRACE output is off.
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
    QTemporaryDir dir;

    QList<CJob> jobs;
    for (int v = 0; v < Variants; ++v)
        jobs.append(makeJob(v));

    DataLogger logger;
    logger.setSeparator(',');
    logger.setDecimalChar('.');
    logger.setTimeFormat(0);
    logger.setFillAllColumns(true);
    logger.setLogFolder(dir.path());
    // The first variant can stand for all of them in the filter, since they share their job and
    // result names.
    for (int c = 0; c < Columns; ++c)
        logger.addToFilter(CJobResultPair(jobs.first(), jobs.first().getResult(c)));
    logger.start();
    const qint64 start = logger.startTime();

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < Runs; ++i) {
        CJob &job = jobs[i % Variants];
        // Run i is stamped i ms after the start, so a reused job still carries a new time: runs 4
        // and 20 are the same object, 16 ms apart.
        job.lastExecTime = start + i;
        logger.handleData(job);
    }
    // Read before stop(), so the cost of stopping is not in the logger's figure.
    const double loggerSeconds = timer.nsecsElapsed() / 1e9;
    const QString logFile = logger.fileName();
    logger.stop();

    // The same runs with no file open: what line building alone costs.
    DataLogger dry;
    dry.setSeparator(',');
    dry.setTimeFormat(0);
    dry.setLogFolder(QDir(dir.path()).filePath("missing"));
    for (int c = 0; c < Columns; ++c)
        dry.addToFilter(CJobResultPair(jobs.first(), jobs.first().getResult(c)));
    dry.start();
    timer.restart();
    for (int i = 0; i < Runs; ++i) {
        CJob &job = jobs[i % Variants];
        job.lastExecTime = dry.startTime() + i;
        dry.handleData(job);
    }
    const double drySeconds = timer.nsecsElapsed() / 1e9;

    QFile file(logFile);
    if (!file.open(QIODevice::ReadOnly)) {
        std::printf("cannot read %s\n", qPrintable(logFile));
        return 1;
    }
    const QByteArray bytes = file.readAll();
    QList<QByteArray> lines;
    lines.reserve(Runs + 1);
    qsizetype from = 0;
    // Cuts after each line feed and keeps it, so the bare writes put out the same bytes: "a\nbc"
    // gives "a\n" and then "bc". A last line without a line feed is kept too.
    while (from < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', from);
        const qsizetype stop = end < 0 ? bytes.size() : end + 1;
        lines.append(bytes.mid(from, stop - from));
        from = stop;
    }
    // One line is taken off for the header; an empty file gives -1, which is reported as a
    // mismatch.
    const int dataLines = int(lines.size()) - 1;
    const QString barePath = QDir(dir.path()).filePath("bare.csv");
    const double bareLineSeconds = bareWrite(lines, barePath, true);
    // The same path is opened with "wb" again, which empties it first, so both passes write a file
    // of the same size.
    const double bareBulkSeconds = bareWrite(lines, barePath, false);
    if (bareLineSeconds < 0 || bareBulkSeconds < 0) {
        std::fprintf(stderr, "csv_bench: cannot write %s: no bare figure to compare with\n",
            qPrintable(barePath));
        return 1;
    }

    std::printf("csv_bench: %d job runs x %d columns\n", Runs, Columns);
    std::printf("header lines: %d, data lines: %d (%s)\n", lines.isEmpty() ? 0 : 1, dataLines,
        dataLines == Runs ? "ok" : "MISMATCH");
    std::printf("bytes: %lld\n", static_cast<long long>(bytes.size()));
    std::printf(
        "logger:               %.0f lines/s (%.3f s)\n", Runs / loggerSeconds, loggerSeconds);
    std::printf("logger, no file:      %.0f lines/s (%.3f s)\n", Runs / drySeconds, drySeconds);
    std::printf("bare fwrite+fflush:   %.0f lines/s (%.3f s)\n", (Runs + 1) / bareLineSeconds,
        bareLineSeconds);
    std::printf("bare fwrite (bulk):   %.0f lines/s (%.3f s)\n", (Runs + 1) / bareBulkSeconds,
        bareBulkSeconds);
    // Times are divided the other way round from rates: 0.4 s bare against 0.8 s in the logger
    // gives 0.50, half the bare speed.
    std::printf("logger/bare ratio: %.2f (target >= 0.5; bare = fwrite with a flush per line, as "
                "the logger)\n",
        bareLineSeconds / loggerSeconds);
    std::printf("logger/bulk ratio: %.2f\n", bareBulkSeconds / loggerSeconds);
    // Only the line count decides the exit status; a ratio under the target is printed but does
    // not fail the run.
    return dataLines == Runs ? 0 : 1;
}
