#pragma once
// A day file opened read-only on a connection of one call's own, for the readers that go back to
// a stored run on a worker thread (the export of a whole run, a stretch read again for a zoomed
// plot): the connection is named after the thread and the call, and removed when the call ends.
// Any thread but the GUI thread.

#include <QSqlDatabase>
#include <QString>

#include <functional>

namespace ReadOnlyDayFile {

// Opens dbFile read-only and runs use with it; false, with error saying why, when the file
// cannot be opened, else what use returns. purpose names the connection ("storedrunexport").
bool use(const QString &dbFile, const QString &purpose, QString *error,
    const std::function<bool(QSqlDatabase &db)> &use);

} // namespace ReadOnlyDayFile
