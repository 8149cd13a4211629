#pragma once
// Rows of recorded data (a stored run, a CSV data log) by column, as a loader hands them to the
// plots: one time per row and, for every result of the run's shape, one number per row. A column
// the plots do not draw (a text result) holds no numbers. No job object is built per row: the
// numbers go from the source straight into their columns. A value type; it crosses threads as a
// pointer that the receiver then owns.

#include "core/cjob.h"

#include <QMetaType>

#include <cstddef>
#include <cstdint>
#include <vector>

struct RecordedRows
{
    // The results every row carries, in column order: names, units and formats (the plots make
    // their lines from it; its values are not the rows').
    CJob shape;
    // Each row's time, ms since the epoch.
    std::vector<std::int64_t> times;
    // columns[i] holds result i of the shape for every row, or nothing when it is not a number.
    std::vector<std::vector<double>> columns;
    // Where the first row lies in its source, for reading the run again from there: a stored
    // execution's number, a log line's byte offset; -1 when unknown.
    std::int64_t firstKey = -1;
    // When the rows stand for a stretch cut into buckets (each bucket's rows with a column's
    // lowest or highest value, see RowBuckets): how many; 0 when every row is there.
    std::size_t buckets = 0;

    std::size_t rowCount() const { return times.size(); }
    std::size_t size() const { return times.size(); }
    bool isEmpty() const { return times.empty(); }
    // Rows [from, from + count) as rows of their own, of the same shape (a piece of a chunk);
    // the first key only when they begin at the first row.
    RecordedRows rowsAt(std::size_t from, std::size_t count) const
    {
        RecordedRows piece;
        piece.shape = shape;
        piece.buckets = buckets;
        piece.firstKey = from == 0 ? firstKey : -1;
        from = from < times.size() ? from : times.size();
        const std::size_t end = from + (count < times.size() - from ? count : times.size() - from);
        piece.times.assign(
            times.begin() + std::ptrdiff_t(from), times.begin() + std::ptrdiff_t(end));
        piece.columns.resize(columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].size() >= end)
                piece.columns[i].assign(columns[i].begin() + std::ptrdiff_t(from),
                    columns[i].begin() + std::ptrdiff_t(end));
        }
        return piece;
    }
    // Room for rows times; the columns get theirs in reset.
    void reserve(int rows) { times.reserve(std::size_t(rows > 0 ? rows : 0)); }
    // Empty columns, one per result of shape; numeric[i] false leaves column i without numbers.
    void reset(const CJob &rowShape, const std::vector<bool> &numeric, std::size_t rows)
    {
        shape = rowShape;
        firstKey = -1;
        buckets = 0;
        times.clear();
        times.reserve(rows);
        columns.assign(rowShape.results.size(), {});
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i < numeric.size() && numeric[i])
                columns[i].reserve(rows);
        }
    }
};

Q_DECLARE_METATYPE(RecordedRows *)
