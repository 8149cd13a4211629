#pragma once
// Writes every row of a recorded CSV data log to a CSV file straight from the log, whatever the
// plots of it kept: a header "time_s" and the names of the log's numeric results, each with the
// unit the log gives it ("name [unit]"), then one row per data line that fits the log's columns,
// in its order, its time in seconds from the time origin and its values. The log is read a chunk
// of rows at a time, so memory does not grow with it.
// Written through a temporary that replaces the target only when all was written. Any thread but
// the GUI thread (it reads and writes files).

#include <QString>

#include <functional>

namespace CsvLogExport {

// False when the log cannot be read or the file not written (error then says why) or when
// cancelled() became true; rows is set to the rows written.
bool write(const QString &logPath, qint64 originMs, const QString &path, qint64 *rows = nullptr,
    QString *error = nullptr, const std::function<bool()> &cancelled = {});

} // namespace CsvLogExport
