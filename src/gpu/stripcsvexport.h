#pragma once
// Writes the points of the GPU line windows to a CSV file. The line strip window's: a header
// "time_s" and one name per strip, then one row per point of the first strip with its time and every strip's value at the
// same point index (empty where a strip has fewer points). Rows follow point indices, not times:
// strips fed by the same jobs line up. The file is written through a temporary and replaces the
// target only when everything was written, so a failed export neither claims success nor leaves
// a half-written file. Any thread.

#include "core/linevertexstore.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace StripCsvExport {

// A column's title: the name, then " [unit]" when there is a unit. The windows' values are in the
// user's unit system, so the file says which unit each column is in.
QString columnName(const QString &name, const QString &unit);

// False without strips (nothing is created) or when the file cannot be written; error then says
// why.
bool write(const QString &path, const QStringList &names,
    const QList<const LineVertexStore *> &strips, QString *error = nullptr);

// The unified line plot's: a header "time_s" and one name per line, then one row per distinct
// time of any line in ascending order, each line's value in the row of its own vertex's time and
// empty where it has none, so that lines that start later, end earlier or have gaps line up with
// the others by time. Vertices of a line are in ascending time; two vertices of one line at the
// same time take a row each. The same failure rules as write().
bool writeByTime(const QString &path, const QStringList &names,
    const QList<const LineVertexStore *> &lines, QString *error = nullptr);

} // namespace StripCsvExport
