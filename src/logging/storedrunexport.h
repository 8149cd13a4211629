#pragma once
// Writes every execution of a stored run to a CSV file straight from its day file, whatever the
// plots of the run kept: a header "time_s" and the run's result names, each with the unit its
// values are stored in ("name [unit]"; values as measured), then one row per execution
// in its order, its time in seconds from the time origin and its values (empty where a value is
// text or missing). Rows are read and written a few at a time, so memory does not grow with the
// run. Written through a temporary that replaces the target only when all was written. Any thread
// but the GUI thread (it reads a database and writes a file); each call has its own connection.

#include <QByteArray>
#include <QString>

#include <functional>

namespace StoredRunExport {

// A CSV cell of a name (UTF-8): quoted, quotes doubled, when it holds the separator, a quote or
// a line break.
QByteArray nameCell(const QString &name, char separator = ',');
// A column's header name: "name [unit]" with the unit of the column's numbers, the name alone
// when the unit is unknown.
QString headerName(const QString &name, const QString &unit);

// False when the run cannot be read or the file not written (error then says why) or when
// cancelled() became true; rows is set to the executions written.
bool write(const QString &dbFile, int jobId, qint64 originMs, const QString &path,
    qint64 *rows = nullptr, QString *error = nullptr, const std::function<bool()> &cancelled = {});

} // namespace StoredRunExport
