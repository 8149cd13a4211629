#pragma once
// A run with known distributions for the scatter and histogram tests, as a CSV log of our own data
// logger and as a stored run of a day file, both holding the same rows. Row r (from 0) holds
//   RPM      [1/min] = 1000 + 100 * (r % 60)          60 values, each equally often
//   THROTTLE [%]     = 5 + 10 * (r % 10)              5, 15 ... 95, each equally often
//   BOOST    [hPa]   = r % 10 + (r / 10) % 10         0..18, triangular: k + 1 of 100 rows for
//                                                     k <= 9, 19 - k of 100 above
//   LAMBDA   [-]     = 0.8 + (r % 60) / 100           follows RPM: 0.8 at 1000, 1.39 at 6900
// so counts over whole cycles of 300 rows are exact fractions of the rows.

#include "core/cjob.h"
#include "historydbfixture.h"
#include "jobresults.h"
#include "logging/datalogger.h"
#include "logging/scatterrequest.h"
#include "waitbound.h"

#include <QSignalSpy>
#include <QString>
#include <QTest>

namespace scattertest {

struct Column
{
    const char *name;
    const char *unit;
};

constexpr Column Columns[] = {
    {"RPM", "1/min"}, {"THROTTLE", "%"}, {"BOOST", "hPa"}, {"LAMBDA", "-"}};

inline double valueOf(int column, int r)
{
    switch (column) {
    case 0:
        return 1000.0 + 100.0 * (r % 60);
    case 1:
        return 5.0 + 10.0 * (r % 10);
    case 2:
        return double(r % 10 + (r / 10) % 10);
    default:
        return 0.8 + (r % 60) / 100.0;
    }
}

inline CJobResult resultOf(int column, double value)
{
    CJobResult result = morvatest::realResult(Columns[column].name, value);
    result.unit = Columns[column].unit;
    return result;
}

// RPM (column 0) against THROTTLE (column 1) in 6 x 10 bins over [1000, 7000] x [0, 100], where
// RPM decides THROTTLE (r % 60 decides r % 10): cell (x, y) holds the rows whose r % 60 is
// 10 x + y. colour: the colour channel's column, -1 for none.
inline ScatterRequest rpmAgainstThrottle(ScatterRequest::Kind kind, int colour = -1)
{
    ScatterRequest request;
    request.kind = kind;
    request.x = 0;
    request.y = 1;
    request.colour = colour;
    request.xBins = 6;
    request.yBins = 10;
    request.xMin = 1000;
    request.xMax = 7000;
    request.yMin = 0;
    request.yMax = 100;
    return request;
}

// The log's file, or an empty string when the logger never closed it.
inline QString writeCsv(const QString &folder, int rows, char separator = ';')
{
    DataLogger logger;
    logger.setCompatibleLayout(false);
    logger.setSeparator(QLatin1Char(separator));
    logger.setDecimalChar('.');
    logger.setTimeFormat(0);
    logger.setFillAllColumns(true);
    logger.setLogFolder(folder);
    logger.setFilePrefix(QStringLiteral("scatter_"));
    for (int c = 0; c < 4; ++c)
        logger.addToFilter(CJobResultPair(CJob("D_MOTOR", "STATUS_MESSWERTE"), resultOf(c, 0)));
    QSignalSpy closed(&logger, &DataLogger::logFileClosed);
    logger.start();
    const QString file = logger.fileName();
    const qint64 first = logger.startTime() + 100;
    for (int r = 0; r < rows; ++r) {
        CJob job("D_MOTOR", "STATUS_MESSWERTE");
        job.lastExecTime = first + 10 * r;
        for (int c = 0; c < 4; ++c)
            job.addResult(resultOf(c, valueOf(c, r)));
        logger.handleData(job);
    }
    logger.stop();
    if (!QTest::qWaitFor([&closed] { return closed.count() > 0; }, morvatest::waitBound(30000)))
        return QString();
    return file;
}

// The same rows as run 1 of a day file at path.
inline void writeDayFile(const QString &path, int rows)
{
    historytest::DayFile day(path);
    day.addJob(1, QStringLiteral("D_MOTOR"), QStringLiteral("STATUS_MESSWERTE"), 0, 10 * rows);
    for (int c = 0; c < 4; ++c)
        day.addDefinition(1, c, QLatin1String(Columns[c].name), QLatin1String(Columns[c].unit));
    QSqlDatabase db = day.db();
    db.transaction();
    for (int r = 0; r < rows; ++r) {
        day.addExecution(1, r + 1, 10 * qint64(r),
            QStringLiteral("[%1,%2,%3,%4]")
                .arg(valueOf(0, r), 0, 'g', 17)
                .arg(valueOf(1, r), 0, 'g', 17)
                .arg(valueOf(2, r), 0, 'g', 17)
                .arg(valueOf(3, r), 0, 'g', 17)
                .toUtf8());
    }
    db.commit();
}

} // namespace scattertest
