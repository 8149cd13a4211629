#pragma once
// A log of our own data logger for the log viewer's tests: rows jobs of D_MOTOR STATUS_MESSWERTE
// 100 ms apart, each with STAT_RPM_WERT = 10 n (column "RPM") and TEMP = 80 + n / 10, in the given
// time format, written into folder. The first job runs 100 ms after the logger's start, or at
// firstJobMs (ms since the epoch) when given. Returns the file, or an empty string if it never
// closed.

#include "core/cjob.h"
#include "jobresults.h"
#include "logging/datalogger.h"
#include "waitbound.h"

#include <QSignalSpy>
#include <QString>
#include <QTest>

inline QString writeDataLoggerCsv(
    const QString &folder, int timeformat, int rows, qint64 firstJobMs = 0)
{
    const auto column = [](const char *name) {
        return CJobResultPair(CJob("D_MOTOR", "STATUS_MESSWERTE"), morvatest::realResult(name, 0));
    };
    DataLogger logger;
    logger.setLayout(1);
    logger.setSeparator(';');
    logger.setDecimalChar('.');
    logger.setTimeFormat(timeformat);
    logger.setFillAllColumns(true);
    logger.setLogFolder(folder);
    logger.setFilePrefix(QStringLiteral("f%1_").arg(timeformat));
    logger.addToFilter(column("STAT_RPM_WERT"));
    logger.addToFilter(column("TEMP"));
    // A log of past jobs starts at its first job.
    logger.setImmediateStart(firstJobMs > 0);
    QSignalSpy closed(&logger, &DataLogger::logFileClosed);
    logger.start();
    const QString file = logger.fileName();
    const qint64 first = firstJobMs > 0 ? firstJobMs : logger.startTime() + 100;
    for (int n = 0; n < rows; ++n) {
        CJob job("D_MOTOR", "STATUS_MESSWERTE");
        job.lastExecTime = first + 100 * n;
        job.addResult(morvatest::realResult("STAT_RPM_WERT", 10.0 * n));
        job.addResult(morvatest::realResult("TEMP", 80.0 + n / 10.0));
        logger.handleData(job);
    }
    logger.stop();
    if (!QTest::qWaitFor([&closed] { return closed.count() > 0; }, morvatest::waitBound(30000)))
        return QString();
    return file;
}
