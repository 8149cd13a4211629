/*
 * Serves a stored run row by row in two stages. Opening reads the job's names and results into a
 * template and walks the executions once, noting the number at which each block begins. Asking for
 * a row then finds its block in a small cache or reads it over a fresh connection, and fills a
 * copy of the template. Rows are served only after a successful open, and since no lock guards the
 * template, index or cache, all calls belong on one thread.
 */
#include "logging/storedrunplayedlog.h"

#include "logging/postgresstore.h"
#include "logging/readonlydayfile.h"
#include "logging/resultdefinitioncache.h"
#include "logging/sessiondatabase.h"
#include "logging/storedvalues.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool failWith(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("StoredRunPlayedLog", text);
}

} // namespace

// Both sizes are raised to at least 1: rows are divided by the block size, and block() returns a
// pointer to the front of the cache, which must therefore keep one block.
StoredRunPlayedLog::StoredRunPlayedLog(
    const QString &dbFile, int jobId, int blockRows, std::size_t cachedBlocks)
    : m_dbFile(dbFile)
    , m_jobId(jobId)
    , m_blockRows(std::max(blockRows, 1))
    , m_cachedBlocks(std::max<std::size_t>(cachedBlocks, 1))
{
}

bool StoredRunPlayedLog::open(QString *error)
{
    // Cleared first, so a failed open leaves a log without rows and a second open never serves
    // blocks cached by the first.
    m_rows = 0;
    m_blockStarts.clear();
    m_blocks.clear();
    // Opening a missing path would create an empty day file in its place.
    if (!PostgresStore::isLocation(m_dbFile) && !QFileInfo(m_dbFile).isFile())
        return failWith(error, tr("Cannot read %1").arg(m_dbFile));
    return ReadOnlyDayFile::use(m_dbFile, QStringLiteral("storedrunplayed"), error,
        [this, error](QSqlDatabase &db) { return readHead(db, error) && indexRun(db, error); });
}

bool StoredRunPlayedLog::readHead(QSqlDatabase &db, QString *error)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QLatin1String(SessionDatabase::SelectJob)))
        return failWith(error, query.lastError().text());
    query.addBindValue(m_jobId);
    if (!query.exec())
        return failWith(error, query.lastError().text());
    if (!query.next())
        return failWith(error, tr("Run %1 is not in %2").arg(m_jobId).arg(m_dbFile));
    m_shape = CJob();
    m_shape.ecuName = query.value(QStringLiteral("prgName")).toString().toStdString();
    m_shape.jobName = query.value(QStringLiteral("name")).toString().toStdString();
    m_shape.displayName = query.value(QStringLiteral("displayname")).toString().toStdString();
    m_shape.virtualName = query.value(QStringLiteral("virtualName")).toString().toStdString();
    // Ends the statement before the same connection is used for the definitions.
    query.finish();

    // Tells a failed read from a run that has no definitions; the list alone could be empty for
    // either.
    bool read = false;
    const QList<ResultDefinition> definitions
        = ResultDefinitionCache::instance().definitions(m_jobId, m_dbFile, db, &read);
    if (!read)
        return failWith(error, tr("Cannot read the results of run %1").arg(m_jobId));
    if (definitions.isEmpty())
        return failWith(error, tr("Run %1 has no results").arg(m_jobId));
    // The results as the history's loader makes them, so a played run shows what its plots show.
    for (const ResultDefinition &definition : definitions) {
        CJobResult result;
        result.name = definition.name.toStdString();
        result.unit = definition.unit.toStdString();
        result.format = CJobResult::FormatReal;
        m_shape.results.push_back(std::move(result));
    }
    return true;
}

// Walks the whole run once and keeps one number per block. With 256 rows to a block, 600
// executions numbered from 1 give the starts 1, 257 and 513. Gaps in the numbering do no harm,
// because rows are counted and the numbers only noted.
bool StoredRunPlayedLog::indexRun(QSqlDatabase &db, QString *error)
{
    QSqlQuery executions(db);
    // The lowest possible number starts the walk at the run's first execution, whatever its number
    // is.
    if (!SessionDatabase::selectExecutionsFrom(
            executions, m_jobId, std::numeric_limits<qint64>::min(), error))
        return false;
    qint64 rows = 0;
    while (executions.next()) {
        if (rows % m_blockRows == 0) {
            // Checked once per block, so a long run can be given up without a check for each row.
            if (isCancelled())
                return failWith(error, tr("Opening run %1 was cancelled").arg(m_jobId));
            m_blockStarts.push_back(executions.value(0).toLongLong());
        }
        ++rows;
    }
    if (executions.lastError().isValid())
        return failWith(error, executions.lastError().text());
    if (rows == 0)
        return failWith(error, tr("Run %1 holds no rows").arg(m_jobId));
    // The player addresses rows by int, so a longer run is refused rather than its count cut.
    if (rows > std::numeric_limits<int>::max())
        return failWith(error, tr("Run %1 is too long to play").arg(m_jobId));
    // Set last, after every check, so rowJobs serves nothing from an index that failed halfway.
    m_rows = int(rows);
    return true;
}

// Returns the block from the cache or the database, or null when it cannot be read. The pointer
// holds only until the next call, which may evict the block, or until the log is opened again.
const StoredRunPlayedLog::Block *StoredRunPlayedLog::block(int index)
{
    for (auto it = m_blocks.begin(); it != m_blocks.end(); ++it) {
        if (it->index == index) {
            // Moves the found block to the front without copying it, so the back of the list is
            // the block unused for longest.
            m_blocks.splice(m_blocks.begin(), m_blocks, it);
            return &m_blocks.front();
        }
    }
    Block read;
    read.index = index;
    const std::size_t columns = m_shape.results.size();
    const bool ok = ReadOnlyDayFile::use(
        m_dbFile, QStringLiteral("storedrunplayed"), nullptr, [&](QSqlDatabase &db) {
            QSqlQuery executions(db);
            executions.setForwardOnly(true);
            if (!executions.prepare(QLatin1String(SessionDatabase::SelectExecutionsFrom)))
                return false;
            executions.addBindValue(m_jobId);
            // A block is read from its first number for a count of rows, with no end number
            // needed. The last one may be shorter, or may pick up executions added since opening;
            // rowJobs stays below the row count found then.
            executions.addBindValue(m_blockStarts[std::size_t(index)]);
            if (!executions.exec())
                return false;
            std::vector<double> values;
            // The size is tested before next(), so no row beyond the block is fetched.
            while (read.times.size() < std::size_t(m_blockRows) && executions.next()) {
                const bool parsed = StoredValues::parse(executions.value(2).toByteArray(), values);
                read.times.push_back(executions.value(1).toLongLong());
                // A row that does not parse still adds its time, its flag and a full set of zeros;
                // otherwise the positions of the rows after it would shift in all three vectors.
                read.readable.push_back(parsed);
                // A value missing or not a number reads as 0, as the run's loader reads it.
                for (std::size_t i = 0; i < columns; ++i) {
                    const double value = parsed && i < values.size() ? values[i] : 0.0;
                    read.values.push_back(std::isnan(value) ? 0.0 : value);
                }
            }
            // An error midway fails the block, so a partial one is never cached as if it were
            // whole.
            return !executions.lastError().isValid();
        });
    // A block that cannot be read now (the file went away) is not kept: its rows read as
    // unreadable this time and are asked for again the next.
    if (!ok)
        return nullptr;
    m_blocks.push_front(std::move(read));
    if (m_blocks.size() > m_cachedBlocks)
        m_blocks.pop_back();
    return &m_blocks.front();
}

// Row 600 with blocks of 256 is row 88 of block 2. A row out of range, in a block that could not
// be read, missing from it or with unparsed values gives an empty list.
QList<CJob> StoredRunPlayedLog::rowJobs(int row)
{
    if (row < 0 || row >= m_rows)
        return {};
    const Block *rows = block(row / m_blockRows);
    const std::size_t at = std::size_t(row % m_blockRows);
    if (!rows || at >= rows->times.size() || !rows->readable[at])
        return {};
    CJob job = m_shape;
    job.lastExecTime = rows->times[at];
    const std::size_t columns = job.results.size();
    for (std::size_t i = 0; i < columns; ++i) {
        CJobResult &result = job.results[i];
        // Values lie row after row: with 3 results, row 88 of the block starts at 264.
        result.realValue = rows->values[at * columns + i];
        // The text is made from the number, not taken from the file: 13.5 becomes "1.350000E+01".
        result.text = QString::number(result.realValue, 'E', 6);
    }
    return {job};
}
