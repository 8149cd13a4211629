/*
 * Thins a time-ordered stream of rows as it arrives, with one bucket open at a time. take copies
 * rows straight to out until the bound is exceeded; startBuckets then pulls them back and runs
 * them through fold, where later rows go directly. fold collects the open bucket's candidates, and
 * a row of another bucket makes closeBucket write the survivors to out. No row follows the last
 * bucket, so finish must come after the last take.
 */
#include "core/rowbuckets.h"

#include <algorithm>
#include <cmath>
#include <limits>

RowBuckets::RowBuckets(
    qint64 fromMs, qint64 toMs, std::size_t maxRows, std::size_t buckets, RecordedRows *out)
    : m_fromMs(fromMs)
    , m_toMs(std::max(fromMs, toMs))
    , m_maxRows(maxRows)
    , m_wantedBuckets(std::max<std::size_t>(buckets, 1))
    , m_out(out)
{
    m_out->buckets = 0;
}

// Both ends are inside the range, hence the 1 added to the span. Over [0, 9] with 3 buckets the
// span is 10: time 3 gives 9 / 10 = 0, time 4 gives 12 / 10 = 1, time 9 gives 27 / 10 = 2. Times
// outside land in the first or last bucket.
std::size_t RowBuckets::bucketOf(qint64 t, qint64 fromMs, qint64 toMs, std::size_t n)
{
    if (n == 0 || t <= fromMs)
        return 0;
    const unsigned long long span = (unsigned long long)(std::max(fromMs, toMs) - fromMs) + 1;
    const unsigned long long offset = std::min((unsigned long long)(t - fromMs), span - 1);
    // The product must not wrap round, or the bucket would be wrong.
    if (offset <= std::numeric_limits<unsigned long long>::max() / n)
        return std::size_t(offset * n / span);
    // A range of millions of years: close enough.
    return std::min(
        n - 1, std::size_t((long double)(offset) * (long double)(n) / (long double)(span)));
}

void RowBuckets::take(RecordedRows &batch)
{
    const std::size_t count = batch.rowCount();
    for (std::size_t r = 0; r < count; ++r) {
        const qint64 t = batch.times[r];
        if (t < m_fromMs || t > m_toMs)
            continue;
        if (m_buckets > 0) {
            fold(batch, r);
            continue;
        }
        m_out->times.push_back(t);
        // A column whose length differs from the times is not copied, and startBuckets leaves
        // columns that are short in out aside.
        for (std::size_t c = 0; c < m_out->columns.size() && c < batch.columns.size(); ++c) {
            if (batch.columns[c].size() == count)
                m_out->columns[c].push_back(batch.columns[c][r]);
        }
        if (m_maxRows > 0 && m_out->rowCount() > m_maxRows)
            startBuckets();
    }
    batch.times.clear();
    for (std::vector<double> &column : batch.columns)
        column.clear();
}

void RowBuckets::startBuckets()
{
    m_numeric.clear();
    const std::size_t count = m_out->rowCount();
    for (std::size_t c = 0; c < m_out->columns.size(); ++c) {
        if (m_out->columns[c].size() == count)
            m_numeric.push_back(c);
    }
    const std::size_t perBucket = 2 * std::max<std::size_t>(m_numeric.size(), 1);
    // With 3 numeric columns a bucket keeps up to 6 rows, so a bound of 1000 allows 166 buckets
    // even when 500 are wanted.
    m_buckets = std::max<std::size_t>(1, std::min(m_wantedBuckets, m_maxRows / perBucket));
    m_extremes.assign(m_numeric.size(), Extreme());
    // The rows held so far go into their buckets like any that follow.
    RecordedRows held;
    // out is emptied first, because closeBucket appends to it while the held rows are folded.
    held.times.swap(m_out->times);
    held.columns.resize(m_out->columns.size());
    for (std::size_t c = 0; c < m_out->columns.size(); ++c)
        held.columns[c].swap(m_out->columns[c]);
    for (std::size_t r = 0; r < held.rowCount(); ++r)
        fold(held, r);
}

// A late row would open its bucket a second time, so rows must come in time order.
void RowBuckets::fold(const RecordedRows &rows, std::size_t r)
{
    const qint64 t = rows.times[r];
    const std::size_t bucket = bucketOf(t, m_fromMs, m_toMs, m_buckets);
    if (!m_open || bucket != m_openBucket) {
        closeBucket();
        m_openBucket = bucket;
        m_open = true;
    }
    bool extreme = false;
    const std::size_t index = m_candidates.size();
    for (std::size_t j = 0; j < m_numeric.size(); ++j) {
        const double v = rows.columns[m_numeric[j]][r];
        // A row without a number in the column (NaN) is no extreme of it.
        if (std::isnan(v))
            continue;
        Extreme &e = m_extremes[j];
        if (!e.set) {
            e = {true, v, v, index, index};
            extreme = true;
            continue;
        }
        // Strict comparisons keep the earliest of equal values, so a flat column adds no further
        // candidates.
        if (v < e.low) {
            e.low = v;
            e.lowRow = index;
            extreme = true;
        }
        if (v > e.high) {
            e.high = v;
            e.highRow = index;
            extreme = true;
        }
    }
    // A bucket of rows without numbers keeps its first row, so its time is still shown.
    if (m_numeric.empty() && m_candidates.empty())
        extreme = true;
    if (!extreme)
        return;
    Row row;
    row.time = t;
    row.order = m_order++;
    row.values.reserve(m_numeric.size());
    for (std::size_t c : m_numeric)
        row.values.push_back(rows.columns[c][r]);
    m_candidates.push_back(std::move(row));
    // Rows no extreme points at any more go, so a bucket holds a bounded number of candidates.
    if (m_candidates.size() > 4 * std::max<std::size_t>(m_numeric.size(), 1)) {
        // With 2 numeric columns the ninth candidate leads here, and at most 4 stay.
        std::vector<std::size_t> keep;
        for (const Extreme &e : m_extremes) {
            keep.push_back(e.lowRow);
            keep.push_back(e.highRow);
        }
        std::sort(keep.begin(), keep.end());
        keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
        std::vector<Row> kept;
        kept.reserve(keep.size());
        for (std::size_t k : keep)
            kept.push_back(std::move(m_candidates[k]));
        for (Extreme &e : m_extremes) {
            // Indexes become positions in keep: if that holds 0, 3 and 7, row 7 is now candidate
            // 2.
            e.lowRow
                = std::size_t(std::lower_bound(keep.begin(), keep.end(), e.lowRow) - keep.begin());
            e.highRow
                = std::size_t(std::lower_bound(keep.begin(), keep.end(), e.highRow) - keep.begin());
        }
        m_candidates.swap(kept);
    }
}

void RowBuckets::closeBucket()
{
    if (!m_open)
        return;
    m_open = false;
    std::vector<std::size_t> keep;
    for (const Extreme &e : m_extremes) {
        if (!e.set)
            continue;
        keep.push_back(e.lowRow);
        keep.push_back(e.highRow);
    }
    if (m_numeric.empty() && !m_candidates.empty())
        keep.push_back(0);
    // A row can be the extreme of several columns but is written once; ascending indexes keep the
    // time order.
    std::sort(keep.begin(), keep.end());
    keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
    for (std::size_t k : keep) {
        const Row &row = m_candidates[k];
        m_out->times.push_back(row.time);
        for (std::size_t j = 0; j < m_numeric.size(); ++j)
            m_out->columns[m_numeric[j]].push_back(row.values[j]);
    }
    m_candidates.clear();
    // Clearing the flag is enough: the next bucket's first number overwrites the other fields.
    for (Extreme &e : m_extremes)
        e.set = false;
}

void RowBuckets::finish()
{
    if (m_buckets > 0)
        closeBucket();
    m_out->buckets = m_buckets;
}
