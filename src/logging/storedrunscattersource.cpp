/*
 * Reads one stored run of a day file for a scatter view in two passes over a read-only connection.
 * open() loads the result definitions into m_shape and marks each column numeric; forEachBatch()
 * then sizes its rows by that shape, so open() has to succeed first. Each pass does its work in a
 * callback given to ReadOnlyDayFile::use, and its queries end with that callback.
 */
#include "logging/storedrunscattersource.h"

#include "logging/postgresstore.h"
#include "logging/readonlydayfile.h"
#include "logging/sessiondatabase.h"
#include "logging/storedvalues.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cmath>
#include <limits>

namespace {

bool failWith(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

StoredRunScatterSource::StoredRunScatterSource(const QString &dbFile, int jobId)
    : m_dbFile(dbFile)
    , m_jobId(jobId)
{
}

bool StoredRunScatterSource::open(QString *error, const std::function<bool()> &cancelled)
{
    Q_UNUSED(cancelled)
    // Opening a missing path would create an empty day file in its place.
    if (!PostgresStore::isLocation(m_dbFile) && !QFileInfo(m_dbFile).isFile())
        return failWith(error, QStringLiteral("no such file: %1").arg(m_dbFile));
    return ReadOnlyDayFile::use(
        m_dbFile, QStringLiteral("storedrunscatter"), error, [this, error](QSqlDatabase &db) {
            QSqlQuery names(db);
            names.setForwardOnly(true);
            if (!names.prepare(QLatin1String(SessionDatabase::SelectDefinitions)))
                return failWith(error, names.lastError().text());
            names.addBindValue(m_jobId);
            if (!names.exec())
                return failWith(error, names.lastError().text());
            // A second open() starts from an empty shape, so columns are not appended to those of
            // an earlier one.
            m_shape = CJob();
            while (names.next()) {
                CJobResult result;
                result.name = names.value(QStringLiteral("name")).toString().toStdString();
                result.unit = names.value(QStringLiteral("unit")).toString().toStdString();
                result.format = CJobResult::FormatReal;
                m_shape.results.push_back(std::move(result));
            }
            // An unknown job makes a query that succeeds without rows, so the empty shape is what
            // reveals it.
            if (m_shape.results.empty())
                return failWith(error, QStringLiteral("No definitions for jobId %1").arg(m_jobId));
            m_numeric.assign(m_shape.results.size(), true);
            return true;
        });
}

bool StoredRunScatterSource::forEachBatch(
    const Batch &batch, QString *error, const std::function<bool()> &cancelled)
{
    m_skipped = 0;
    return ReadOnlyDayFile::use(
        m_dbFile, QStringLiteral("storedrunscatter"), error, [&](QSqlDatabase &db) {
            QSqlQuery executions(db);
            // The lowest qint64 as start number leaves no execution out.
            if (!SessionDatabase::selectExecutionsFrom(
                    executions, m_jobId, std::numeric_limits<qint64>::min(), error))
                return false;
            const std::size_t columns = m_shape.results.size();
            RecordedRows rows;
            rows.reset(m_shape, m_numeric, BatchRows);
            std::vector<double> values;
            while (executions.next()) {
                // A row that does not parse adds neither a time nor a value, which keeps every
                // column as long as times.
                if (!StoredValues::parse(executions.value(2).toByteArray(), values)) {
                    ++m_skipped;
                    continue;
                }
                rows.times.push_back(executions.value(1).toLongLong());
                // A value missing or not a number reads as 0, as the run's loader reads it.
                for (std::size_t i = 0; i < columns; ++i) {
                    // With three definitions and the stored values [1.5, null], the row becomes
                    // 1.5, 0, 0. Values beyond the last definition are ignored.
                    const double value = i < values.size() ? values[i] : 0.0;
                    rows.columns[i].push_back(std::isnan(value) ? 0.0 : value);
                }
                if (rows.rowCount() >= BatchRows) {
                    batch(rows, -1.0);
                    // The same object is refilled for the next batch, so the callback must take
                    // what it needs before it returns.
                    rows.times.clear();
                    for (std::vector<double> &column : rows.columns)
                        column.clear();
                    // Cancelling is looked at only after a full batch; a run shorter than
                    // BatchRows reads to its end.
                    if (cancelled && cancelled())
                        return failWith(error, QStringLiteral("cancelled"));
                }
            }
            // next() returns false at the end and on an error alike; only lastError() tells them
            // apart.
            if (executions.lastError().isValid())
                return failWith(error, executions.lastError().text());
            // The last batch is handed over even when it is empty, as for a run without
            // executions.
            batch(rows, 1.0);
            return true;
        });
}
