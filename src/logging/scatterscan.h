#pragma once
// The two passes of a scatter or histogram view over a whole run, each reading the run once
// through its ScatterSource and keeping only fixed-size results: the profile (every numeric
// column's lowest and highest value, which give the axes their default ranges and the filters
// their bounds) and the binning of one request into a DensityGrid. Pure functions; they run on the
// view's worker thread, never the GUI thread.

#include "logging/scatterrequest.h"
#include "logging/scatterresult.h"

#include <QString>

#include <functional>
#include <limits>
#include <vector>

class ScatterSource;

namespace ScatterScan {

struct ColumnRange
{
    double min = std::numeric_limits<double>::quiet_NaN();
    double max = std::numeric_limits<double>::quiet_NaN();
};

// done: the share of the pass read so far (0..1, -1 when the source cannot tell), and the rows.
using Progress = std::function<void(double done, qint64 rows)>;

// One range per column of the source's shape (NaN for a column of text or without rows); rows,
// when given, gets the rows read. False on a read error or cancel.
bool profile(ScatterSource &source, std::vector<ColumnRange> *ranges, qint64 *rows,
    QString *error, const std::function<bool()> &cancelled = {}, const Progress &progress = {});

// The request's ranges settled: an open end takes the column's range from the profile.
ScatterRequest settled(const ScatterRequest &request, const std::vector<ColumnRange> &ranges);

// A request that names columns the source has not (or of text) is refused with error.
bool check(const ScatterSource &source, const ScatterRequest &request, QString *error);

// Counts every row the filters let through into result's grid (request settled first with
// ranges). False on a read error, a request that does not fit the source, or cancel.
bool bin(ScatterSource &source, const ScatterRequest &request,
    const std::vector<ColumnRange> &ranges, ScatterResult *result, QString *error,
    const std::function<bool()> &cancelled = {}, const Progress &progress = {});

} // namespace ScatterScan
