/*
 * Reads part of a stored run into columns, thinning it on the way when it is too long. read()
 * checks the path and opens the connection; readStretch() loads the definitions, walks the
 * executions from a given number and passes the matching ones in small batches to a RowBuckets,
 * which writes into the caller's rows.
 */
#include "logging/postgresstore.h"
#include "logging/storedrunstretch.h"

#include "core/rowbuckets.h"
#include "logging/readonlydayfile.h"
#include "logging/sessiondatabase.h"
#include "logging/storedvalues.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cmath>
#include <vector>

namespace StoredRunStretch {

namespace {

constexpr std::size_t BatchRows = 1024;

bool failWith(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// The caller's rows are reset once the definitions are known, so a failure after that leaves them
// empty or partly filled; only a true result makes them usable.
bool readStretch(QSqlDatabase &db, int jobId, qint64 fromJobNum, qint64 fromMs, qint64 toMs,
    std::size_t maxRows, std::size_t buckets, RecordedRows *rows, QString *error,
    const std::function<bool()> &cancelled)
{
    QSqlQuery names(db);
    names.setForwardOnly(true);
    if (!names.prepare(QLatin1String(SessionDatabase::SelectDefinitions)))
        return failWith(error, names.lastError().text());
    names.addBindValue(jobId);
    if (!names.exec())
        return failWith(error, names.lastError().text());
    CJob shape;
    while (names.next()) {
        CJobResult result;
        result.name = names.value(QStringLiteral("name")).toString().toStdString();
        result.unit = names.value(QStringLiteral("unit")).toString().toStdString();
        result.format = CJobResult::FormatReal;
        shape.results.push_back(std::move(result));
    }
    if (shape.results.empty())
        return failWith(error, QStringLiteral("No definitions for jobId %1").arg(jobId));
    const std::size_t columns = shape.results.size();
    rows->reset(shape, std::vector<bool>(columns, true), 0);

    QSqlQuery executions(db);
    if (!SessionDatabase::selectExecutionsFrom(executions, jobId, fromJobNum, error))
        return false;
    std::vector<double> values;
    qint64 seen = 0;
    // Rows go through a small batch into the buckets, so a long stretch never lies here whole.
    RowBuckets gathered(fromMs, toMs, maxRows, buckets, rows);
    RecordedRows batch;
    batch.reset(shape, std::vector<bool>(columns, true), BatchRows);
    bool first = true;
    while (executions.next()) {
        // True at every 1024th execution read, counting those outside the range, so a long lead-in
        // before fromMs can be cancelled too.
        if ((++seen & 1023) == 0 && cancelled && cancelled())
            return failWith(error, QStringLiteral("cancelled"));
        const qint64 time = executions.value(1).toLongLong();
        // Stopping here relies on times that do not fall as execution numbers rise; a later row
        // back inside the range would not be seen.
        if (time > toMs)
            break;
        if (time < fromMs || !StoredValues::parse(executions.value(2).toByteArray(), values))
            continue;
        // The number of the first execution kept, not fromJobNum: rows before fromMs or with
        // unreadable values do not count.
        if (first)
            rows->firstKey = executions.value(0).toLongLong();
        first = false;
        batch.times.push_back(time);
        for (std::size_t i = 0; i < columns; ++i) {
            const double value = i < values.size() ? values[i] : 0.0;
            batch.columns[i].push_back(std::isnan(value) ? 0.0 : value);
        }
        // Nothing here clears the batch, so the loop relies on take() to empty it; otherwise rows
        // would be gathered twice.
        if (batch.rowCount() >= BatchRows)
            gathered.take(batch);
    }
    // Hands over the remainder before finish(). With 2500 matching rows, two batches of 1024 went
    // before and 452 are left.
    gathered.take(batch);
    gathered.finish();
    if (executions.lastError().isValid())
        return failWith(error, executions.lastError().text());
    return true;
}

} // namespace

bool read(const QString &dbFile, int jobId, qint64 fromJobNum, qint64 fromMs, qint64 toMs,
    std::size_t maxRows, std::size_t buckets, RecordedRows *rows, QString *error,
    const std::function<bool()> &cancelled)
{
    // Opening a missing path would create an empty day file in its place.
    if (!PostgresStore::isLocation(dbFile) && !QFileInfo(dbFile).isFile())
        return failWith(error, QStringLiteral("no such file: %1").arg(dbFile));
    return ReadOnlyDayFile::use(
        dbFile, QStringLiteral("storedrunstretch"), error, [&](QSqlDatabase &db) {
            return readStretch(
                db, jobId, fromJobNum, fromMs, toMs, maxRows, buckets, rows, error, cancelled);
        });
}

} // namespace StoredRunStretch
