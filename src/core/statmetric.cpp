/*
 * Collects samples into a ring of one-second buckets and turns that ring into averages, extremes
 * and a rate. Recording code calls addToBucketLocked() with the mutex held; snapshotAt() takes the
 * same mutex only to copy the state and computes on the copy, so recording threads do not wait for
 * the arithmetic.
 */
#include "core/statmetric.h"

#include "core/statsregistry.h"

#include <QMutexLocker>

#include <algorithm>
#include <limits>

namespace morva {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
}

StatMetric::StatMetric(const QString &name, int kind, const QString &unit)
    : m_lastTimestamp(StatsRegistry::now())
    , m_name(name)
    , m_kind(kind)
    , m_unit(unit)
{
    // Infinite limits let the first sample replace both, where a starting 0 would stay as the
    // minimum of positive samples.
    for (Bucket &bucket : m_buckets) {
        bucket.min = kInf;
        bucket.max = -kInf;
    }
}

StatMetric::~StatMetric()
{
    StatsRegistry::instance()->unregisterMetric(this);
}

void StatMetric::addToBucketLocked(qint64 t, double v)
{
    // Rounds down to the start of the second: 12345 becomes 12000.
    const qint64 second = (t / 1000) * 1000;
    Bucket *bucket = &m_buckets[m_currentIndex];
    // The count test also makes the very first sample advance, so it lands in slot 1 and not in
    // slot 0.
    if (bucket->second != second || bucket->count <= 0) {
        // One slot per new second, however long the gap: the ring holds the last 60 seconds
        // that had samples, and snapshots filter by age.
        m_currentIndex = (m_currentIndex + 1) % BucketCount;
        bucket = &m_buckets[m_currentIndex];
        *bucket = Bucket{second, 0, 0.0, kInf, -kInf, 0.0};
    }
    ++bucket->count;
    bucket->sum += v;
    bucket->min = std::min(bucket->min, v);
    bucket->max = std::max(bucket->max, v);
    bucket->last = v;
}

int StatMetric::currentIndex() const
{
    QMutexLocker lock(&m_mutex);
    return m_currentIndex;
}

StatMetric::Bucket StatMetric::bucketAt(int slot) const
{
    QMutexLocker lock(&m_mutex);
    // The second modulo brings negative slots into range: -1 gives 59, and 60 gives 0.
    return m_buckets[((slot % BucketCount) + BucketCount) % BucketCount];
}

MetricSnapshot StatMetric::snapshot() const
{
    return snapshotAt(StatsRegistry::now());
}

MetricSnapshot StatMetric::snapshotAt(qint64 now, qint64 *samples60s) const
{
    Bucket buckets[BucketCount];
    int currentIndex;
    qint64 totalCount;
    double totalSum;
    MetricSnapshot s;
    {
        QMutexLocker lock(&m_mutex);
        std::copy(std::begin(m_buckets), std::end(m_buckets), std::begin(buckets));
        currentIndex = m_currentIndex;
        totalCount = m_totalCount;
        totalSum = m_totalSum;
        s.current = m_current;
        s.last = m_last;
        s.lastTimestamp = m_lastTimestamp;
    }
    s.name = m_name;
    s.kind = m_kind;
    s.unit = m_unit;

    const double scale = m_kind == Timing ? 1e-6 : 1.0;
    s.count = totalCount;
    if (totalCount >= 1)
        s.avgAll = totalSum / double(totalCount) * scale;
    s.last *= scale;

    qint64 count60 = 0;
    double sum60 = 0.0;
    double min60 = kInf;
    double max60 = -kInf;
    for (const Bucket &b : buckets) {
        // A bucket's age is judged by the start of its second: at now = 100500 the limit is 40500,
        // so the bucket of 40000 is dropped whole.
        if (b.count == 0 || b.second < now - 60000)
            continue;
        count60 += b.count;
        sum60 += b.sum;
        min60 = std::min(min60, b.min);
        max60 = std::max(max60, b.max);
    }
    // Without samples the infinite start values must not reach the snapshot.
    if (count60 > 0) {
        s.avg60s = sum60 / double(count60) * scale;
        s.min60s = min60 * scale;
        s.max60s = max60 * scale;
    }
    if (samples60s)
        *samples60s = count60;

    // Rate over the newest unbroken run of non-empty seconds within the last 5 s.
    qint64 runCount = 0;
    qint64 start = 0;
    qint64 end = 0;
    bool metNonEmpty = false;
    for (int i = 0; i < BucketCount; ++i) {
        const Bucket &b = buckets[((currentIndex - i) % BucketCount + BucketCount) % BucketCount];
        // Slots never used still have second 0 and end the walk.
        if (b.second <= 0 || b.second < now - 5000)
            break;
        if (b.count == 0) {
            if (metNonEmpty)
                break;
            continue;
        }
        if (!metNonEmpty) {
            metNonEmpty = true;
            end = b.second + 1000;
        }
        runCount += b.count;
        start = b.second;
    }
    // Buckets 11000 with 6 samples and 10000 with 4 give end 12000 and start 10000, so 10 samples
    // over 2000 ms make 5 per second. The lower bound of 1000 keeps the divisor positive.
    if (runCount > 0)
        s.rate = double(runCount) * 1000.0 / double(std::max<qint64>(end - start, 1000));

    return s;
}

} // namespace morva
