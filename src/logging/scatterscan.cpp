#include "logging/scatterscan.h"

#include "logging/scattersource.h"

#include <algorithm>
#include <cmath>

namespace ScatterScan {

namespace {

bool failWith(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

double orElse(double value, double fallback)
{
    return std::isnan(value) ? fallback : value;
}

QString nameOf(const CJob &shape, int column)
{
    return column >= 0 && std::size_t(column) < shape.results.size()
        ? QString::fromStdString(shape.results[std::size_t(column)].name)
        : QString();
}

QString unitOf(const CJob &shape, int column)
{
    return column >= 0 && std::size_t(column) < shape.results.size()
        ? QString::fromStdString(shape.results[std::size_t(column)].unit)
        : QString();
}

} // namespace

bool profile(ScatterSource &source, std::vector<ColumnRange> *ranges, qint64 *rows,
    QString *error, const std::function<bool()> &cancelled, const Progress &progress)
{
    std::vector<ColumnRange> found(source.shape().results.size());
    qint64 read = 0;
    const bool ok = source.forEachBatch(
        [&](const RecordedRows &batch, double done) {
            for (std::size_t c = 0; c < batch.columns.size() && c < found.size(); ++c) {
                const std::vector<double> &column = batch.columns[c];
                if (column.empty())
                    continue;
                double lo = found[c].min;
                double hi = found[c].max;
                for (const double v : column) {
                    if (!std::isfinite(v))
                        continue;
                    // NaN compares false: the first finite value sets both ends.
                    if (!(v >= lo))
                        lo = v;
                    if (!(v <= hi))
                        hi = v;
                }
                found[c].min = lo;
                found[c].max = hi;
            }
            read += qint64(batch.rowCount());
            if (progress)
                progress(done, read);
        },
        error, cancelled);
    if (!ok)
        return false;
    if (ranges)
        *ranges = std::move(found);
    if (rows)
        *rows = read;
    return true;
}

ScatterRequest settled(const ScatterRequest &request, const std::vector<ColumnRange> &ranges)
{
    ScatterRequest out = request;
    const auto rangeOf = [&ranges](int column) {
        return column >= 0 && std::size_t(column) < ranges.size() ? ranges[std::size_t(column)]
                                                                   : ColumnRange{0.0, 1.0};
    };
    const ColumnRange x = rangeOf(request.x);
    out.xMin = orElse(request.xMin, orElse(x.min, 0.0));
    out.xMax = orElse(request.xMax, orElse(x.max, 1.0));
    if (request.twoDimensional()) {
        const ColumnRange y = rangeOf(request.y);
        out.yMin = orElse(request.yMin, orElse(y.min, 0.0));
        out.yMax = orElse(request.yMax, orElse(y.max, 1.0));
    } else {
        out.y = -1;
        out.yBins = 1;
        out.yMin = 0.0;
        out.yMax = 1.0;
    }
    out.xBins = std::max(out.xBins, 1);
    out.yBins = std::max(out.yBins, 1);
    return out;
}

bool check(const ScatterSource &source, const ScatterRequest &request, QString *error)
{
    const std::vector<bool> &numeric = source.numeric();
    const auto usable = [&numeric](int column) {
        return column >= 0 && std::size_t(column) < numeric.size() && numeric[std::size_t(column)];
    };
    if (!usable(request.x))
        return failWith(error, QStringLiteral("column %1 holds no numbers").arg(request.x));
    if (request.twoDimensional() && !usable(request.y))
        return failWith(error, QStringLiteral("column %1 holds no numbers").arg(request.y));
    if (request.colour >= 0 && !usable(request.colour))
        return failWith(error, QStringLiteral("column %1 holds no numbers").arg(request.colour));
    for (const ScatterRequest::Filter &filter : request.filters) {
        if (!usable(filter.column))
            return failWith(error, QStringLiteral("column %1 holds no numbers").arg(filter.column));
    }
    return true;
}

bool bin(ScatterSource &source, const ScatterRequest &request,
    const std::vector<ColumnRange> &ranges, ScatterResult *result, QString *error,
    const std::function<bool()> &cancelled, const Progress &progress)
{
    if (!check(source, request, error))
        return false;
    const ScatterRequest asked = settled(request, ranges);
    const bool twoD = asked.twoDimensional();
    const bool coloured = asked.colour >= 0;
    DensityGrid grid(asked.xBins, asked.xMin, asked.xMax, asked.yBins, asked.yMin, asked.yMax);
    qint64 read = 0;
    qint64 kept = 0;
    const bool ok = source.forEachBatch(
        [&](const RecordedRows &batch, double done) {
            const std::vector<double> &xs = batch.columns[std::size_t(asked.x)];
            const std::vector<double> *ys = twoD ? &batch.columns[std::size_t(asked.y)] : nullptr;
            const std::vector<double> *cs
                = coloured ? &batch.columns[std::size_t(asked.colour)] : nullptr;
            const std::size_t rows = batch.rowCount();
            for (std::size_t r = 0; r < rows; ++r) {
                bool pass = true;
                for (const ScatterRequest::Filter &filter : asked.filters) {
                    const double v = batch.columns[std::size_t(filter.column)][r];
                    if (!(std::isnan(filter.min) || v >= filter.min)
                        || !(std::isnan(filter.max) || v <= filter.max)) {
                        pass = false;
                        break;
                    }
                }
                if (!pass)
                    continue;
                ++kept;
                const double y = ys ? (*ys)[r] : 0.5;
                if (cs)
                    grid.add(xs[r], y, (*cs)[r]);
                else
                    grid.add(xs[r], y);
            }
            read += qint64(rows);
            if (progress)
                progress(done, read);
        },
        error, cancelled);
    if (!ok)
        return false;
    const CJob &shape = source.shape();
    result->request = asked;
    result->grid = std::move(grid);
    result->xName = nameOf(shape, asked.x);
    result->xUnit = unitOf(shape, asked.x);
    result->yName = nameOf(shape, asked.y);
    result->yUnit = unitOf(shape, asked.y);
    result->colourName = nameOf(shape, asked.colour);
    result->colourUnit = unitOf(shape, asked.colour);
    result->rowsRead = read;
    result->rowsKept = kept;
    result->rowsSkipped = source.rowsSkipped();
    result->separator = source.separator();
    return true;
}

} // namespace ScatterScan
