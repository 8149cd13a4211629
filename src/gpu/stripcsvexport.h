#pragma once
// Writes the points of the line strip window to a CSV file: a header "time_s" and one name per
// strip, then one row per point of the first strip with its time and every strip's value at the
// same point index (empty where a strip has fewer points). Rows follow point indices, not times:
// strips fed by the same jobs line up. The file is written through a temporary and replaces the
// target only when everything was written, so a failed export neither claims success nor leaves
// a half-written file. Any thread.

#include "gpu/linevertex.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace StripCsvExport {

// False without strips (nothing is created) or when the file cannot be written; error then says
// why.
bool write(const QString &path, const QStringList &names, const QList<const std::vector<LineVertex> *> &strips,
           QString *error = nullptr);

} // namespace StripCsvExport
