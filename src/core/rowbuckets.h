#pragma once
// Gathers the rows of a stretch of recorded data as a reader streams them, within a bound: while
// the stretch has at most maxRows rows they are kept as they are; past that the stretch is cut
// into equal time buckets and of each bucket only the rows that hold some column's lowest or
// highest value remain, whole and in time order. So a long stretch never holds more than its
// bound on the way, and the plot still sees every bucket's true extremes. One thread at a time
// (the reader's, never the GUI thread).
//
// Bucket b of n over [fromMs, toMs] holds the times t with (t - fromMs) * n / (toMs - fromMs + 1)
// equal to b (integer division).

#include "core/recordedrows.h"

#include <QtGlobal>

#include <cstddef>
#include <vector>

class RowBuckets
{
public:
    // Rows with times in [fromMs, toMs] go to out, whose shape and columns the caller has set (out
    // keeps them). Past maxRows rows (0: no bound, every row stays) the stretch is cut into
    // buckets buckets, fewer when their extremes could hold more than maxRows rows (two rows per
    // numeric column and bucket), at least one.
    RowBuckets(
        qint64 fromMs, qint64 toMs, std::size_t maxRows, std::size_t buckets, RecordedRows *out);

    // Takes the rows of batch (in time order, same shape as out); rows out of range are passed
    // over. batch is left empty with its shape.
    void take(RecordedRows &batch);
    // Closes the last bucket; out then holds the stretch. out->buckets tells how many buckets
    // it was cut into (0: every row is there).
    void finish();

    // The bucket of time t among n over [fromMs, toMs].
    static std::size_t bucketOf(qint64 t, qint64 fromMs, qint64 toMs, std::size_t n);

private:
    // Cuts the rows out holds into buckets.
    void startBuckets();
    // Folds row r of rows into the open bucket (opening the row's own bucket first).
    void fold(const RecordedRows &rows, std::size_t r);
    // Appends the open bucket's extreme rows to out.
    void closeBucket();

    // A row kept as a candidate extreme: its time, every numeric column's value and its order.
    struct Row
    {
        qint64 time = 0;
        quint64 order = 0;
        std::vector<double> values;
    };
    struct Extreme
    {
        bool set = false;
        double low = 0.0;
        double high = 0.0;
        std::size_t lowRow = 0;
        std::size_t highRow = 0;
    };

    const qint64 m_fromMs;
    const qint64 m_toMs;
    const std::size_t m_maxRows;
    const std::size_t m_wantedBuckets;
    RecordedRows *m_out;
    std::size_t m_buckets = 0; // 0 while rows stay as they are
    std::vector<std::size_t> m_numeric; // the columns with numbers
    std::size_t m_openBucket = 0;
    bool m_open = false;
    quint64 m_order = 0;
    std::vector<Row> m_candidates; // the open bucket's extreme rows, at most two per column
    std::vector<Extreme> m_extremes; // per numeric column
};
