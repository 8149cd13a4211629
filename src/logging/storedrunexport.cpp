/*
 * Turns one stored run into CSV text: the result definitions fix the columns, then each
 * execution's values are laid out under them by position. The entry point opens a read-only
 * connection and a save file, and the writer inside runs both queries and stops at the first
 * failure. Only a run written to its end reaches the commit, so until then the target keeps its
 * old content.
 */
#include "logging/storedrunexport.h"

#include "logging/csvcodec.h"
#include "logging/readonlydayfile.h"
#include "logging/storedvalues.h"

#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <cmath>
#include <vector>

namespace StoredRunExport {

namespace {

bool failWith(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

bool writeRun(QSqlDatabase &db, int jobId, qint64 originMs, QSaveFile &file, qint64 *rows,
    QString *error, const std::function<bool()> &cancelled)
{
    QSqlQuery names(db);
    names.setForwardOnly(true);
    if (!names.prepare(QStringLiteral(
            "SELECT idx, name, unit FROM result_definitions WHERE jobId = ? ORDER BY idx"))) {
        return failWith(error, names.lastError().text());
    }
    names.addBindValue(jobId);
    if (!names.exec())
        return failWith(error, names.lastError().text());
    QStringList columns;
    while (names.next()) {
        // The index is the column's position in the stored values, so gaps are padded to keep them
        // aligned: indexes 0 and 2 give three columns, the middle one nameless. The range check
        // keeps a stray index from growing the list without bound.
        const int idx = names.value(0).toInt();
        if (idx < 0 || idx > 100000)
            continue;
        while (columns.size() <= idx)
            columns.append(QString());
        // The day file keeps values as measured: the unit stored with the name is theirs.
        columns[idx] = headerName(names.value(1).toString(), names.value(2).toString());
    }
    if (columns.isEmpty())
        return failWith(error, QStringLiteral("No definitions for jobId %1").arg(jobId));

    QByteArray out("time_s");
    for (const QString &column : std::as_const(columns))
        out += ',' + nameCell(column);
    out += '\n';

    QSqlQuery executions(db);
    executions.setForwardOnly(true);
    if (!executions.prepare(
            QStringLiteral("SELECT ts, vals FROM job_executions WHERE jobId = ? ORDER BY jobNum")))
        return failWith(error, executions.lastError().text());
    executions.addBindValue(jobId);
    if (!executions.exec())
        return failWith(error, executions.lastError().text());
    qint64 written = 0;
    std::vector<double> values;
    while (executions.next()) {
        // Asked before rows 0, 1024, 2048 and so on, so a cancel is noticed early without a call
        // for each row.
        if ((written & 1023) == 0 && cancelled && cancelled())
            return failWith(error, QStringLiteral("cancelled"));
        // Subtracted as whole milliseconds before the division: origin 1000 and time 3500 give
        // 2.5. An execution before the origin gets a negative time.
        out += QByteArray::number(
            double(executions.value(0).toLongLong() - originMs) / 1000.0, 'g', 15);
        // A row whose values cannot be parsed keeps its time and gets empty cells; clearing drops
        // whatever the reused vector still holds.
        if (!StoredValues::parse(executions.value(1).toByteArray(), values))
            values.clear();
        for (qsizetype i = 0; i < columns.size(); ++i) {
            out += ',';
            // A NaN or an array shorter than the columns leaves the cell empty, while the comma is
            // still written, so later cells stay in place. Values beyond the last column are
            // dropped.
            if (std::size_t(i) < values.size() && !std::isnan(values[std::size_t(i)]))
                out += QByteArray::number(values[std::size_t(i)], 'g', 15);
        }
        out += '\n';
        ++written;
        // Hands the text over once it reaches 1 MiB (1,048,576 bytes), which bounds the buffer
        // however long the run is.
        if (out.size() >= 1 << 20) {
            if (file.write(out) != out.size())
                return failWith(error, file.errorString());
            out.clear();
        }
    }
    // next() returns false at an error as well as at the end; without this check a run cut short
    // would be committed as complete.
    if (executions.lastError().isValid())
        return failWith(error, executions.lastError().text());
    if (file.write(out) != out.size())
        return failWith(error, file.errorString());
    if (rows)
        *rows = written;
    return true;
}

} // namespace

// A unit of blanks only counts as none; "Speed" with " rpm " gives "Speed [rpm]".
QString headerName(const QString &name, const QString &unit)
{
    const QString trimmed = unit.trimmed();
    return trimmed.isEmpty() ? name : name + QStringLiteral(" [") + trimmed + QLatin1Char(']');
}

QByteArray nameCell(const QString &name, char separator)
{
    QByteArray cell;
    CsvCodec::appendCell(cell, name.toUtf8(), separator);
    return cell;
}

bool write(const QString &dbFile, int jobId, qint64 originMs, const QString &path, qint64 *rows,
    QString *error, const std::function<bool()> &cancelled)
{
    return ReadOnlyDayFile::use(
        dbFile, QStringLiteral("storedrunexport"), error, [&](QSqlDatabase &db) {
            QSaveFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                return failWith(error, file.errorString());
            if (!writeRun(db, jobId, originMs, file, rows, error, cancelled)) {
                // Drops the temporary, so a failed or cancelled export leaves an existing target
                // as it was.
                file.cancelWriting();
                return false;
            }
            return file.commit() || failWith(error, file.errorString());
        });
}

} // namespace StoredRunExport
