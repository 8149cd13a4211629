#pragma once
// A scatter or histogram view's data as a CSV file: one line per bin (a histogram's every bin, a
// 2-D view's bins that hold rows), each bin's edges with the unit of its column in the header
// ("RPM from [1/min]"), its row count and, with a colour channel, the mean colour value with its
// unit. Cells go through the data log's codec with the separator of the run's file (a data log's
// own, "," for a stored run, as their exports write them) and "." as the decimal point; numbers
// in the shortest form that reads back to the same double. Any thread.

#include "logging/scatterresult.h"

#include <QByteArray>
#include <QString>

namespace ScatterCsvExport {

QByteArray csvText(const ScatterResult &result);
// Writes csvText to path, replacing the file only when all was written; false with the reason
// in error.
bool write(const QString &path, const ScatterResult &result, QString *error = nullptr);

} // namespace ScatterCsvExport
