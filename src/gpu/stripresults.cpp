/*
 * Turns job results into what the strips show: the selection, labels, colours and points.
 * samplesOf handles a single job and stripVertices a whole set, and both number the selected
 * results in order, so k stands for the same strip in each. The bulk functions split the selection
 * in two, the format test and the names remembered by NameFilter, which together must match
 * isStripResult. Times are relative to originMs, so points drawn together need the same origin.
 */
#include "gpu/stripresults.h"

#include "core/utf8.h"

#include <cmath>

namespace StripResults {

namespace {

bool endsWith(const std::string &text, const char *suffix, std::size_t length)
{
    // The length is tested first because the unsigned subtraction would wrap for a shorter text.
    // length has to be the suffix's own length.
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

} // namespace

bool isStripFormat(int format)
{
    return format == CJobResult::FormatInteger || format == CJobResult::FormatLong
        || format == CJobResult::FormatReal;
}

bool isStripResult(const CJobResult &result)
{
    return isStripFormat(result.format) && !endsWith(result.name, "_EINH", 5)
        && !endsWith(result.name, "_INFO", 5);
}

// The returned reference is to the filter's own list, which a later call for another job name or
// result count overwrites.
const std::vector<bool> &NameFilter::excludedOf(const CJob &job)
{
    // m_valid tells a new filter from one that has seen a job with an empty name and no results.
    if (m_valid && m_count == job.results.size() && m_jobName == job.jobName)
        return m_excluded;
    m_jobName = job.jobName;
    m_count = job.results.size();
    m_excluded.assign(m_count, false);
    for (std::size_t i = 0; i < m_count; ++i) {
        const std::string &name = job.results[i].name;
        m_excluded[i] = endsWith(name, "_EINH", 5) || endsWith(name, "_INFO", 5);
    }
    m_valid = true;
    return m_excluded;
}

QString shortName(const QString &resultName)
{
    QString name = resultName;
    // The underscore keeps this from cutting into "STATUS_", which the next step removes.
    name.remove(QStringLiteral("STAT_"), Qt::CaseInsensitive);
    name.remove(QStringLiteral("STATUS_"), Qt::CaseInsensitive);
    name.remove(QStringLiteral("_WERT"), Qt::CaseInsensitive);
    return name;
}

QString resultDisplayName(const CJobResult &result, bool translate)
{
    QString name = translate && !result.displayName.empty() ? morva::fromUtf8(result.displayName)
                                                            : morva::fromUtf8(result.name);
    if (!translate)
        name = shortName(name);
    if (!result.unit.empty())
        name += QStringLiteral(" [") + morva::fromUtf8(result.unit) + QLatin1Char(']');
    return name;
}

QColor lineColor(int k)
{
    // Each step adds about 0.618 of the colour circle, so neighbouring strips differ clearly: k 0,
    // 1 and 2 give hues 0, 0.618 and 0.236. k must not be negative, since fmod keeps the sign and
    // a hue lies between 0 and 1.
    return QColor::fromHsvF(
        float(std::fmod(double(k) * 0.618033988749895, 1.0)), 0.65f, 0.85f, 1.0f);
}

QVector3D lineColorVector(int k)
{
    const QColor c = lineColor(k);
    return QVector3D(float(c.redF()), float(c.greenF()), float(c.blueF()));
}

float secondsSince(qint64 executionMs, qint64 originMs)
{
    // The subtraction is done in whole milliseconds before the conversion. A float holds 24
    // significant bits, too few for a large millisecond count, but enough for short distances from
    // the origin.
    return float(executionMs - originMs) * 0.001f;
}

QList<LineStripSample> samplesOf(const CJob &job, qint64 originMs)
{
    QList<LineStripSample> samples;
    const float t = secondsSince(job.lastExecTime, originMs);
    int32_t line = 0;
    for (const CJobResult &result : job.results) {
        // The number advances only for a selected result, so the samples are numbered without
        // gaps.
        if (isStripResult(result))
            samples.append({line++, t, float(result.toDouble())});
    }
    return samples;
}

std::size_t pointsToDrop(std::size_t count, std::size_t maxPoints)
{
    if (maxPoints < 1 || count <= maxPoints)
        return 0;
    // With a limit of 1000 and 1001 points, 900 stay and 101 go. Below a limit of 10 the tenth is
    // 0, and only the excess goes.
    return count - (maxPoints - maxPoints / 10);
}

std::vector<float> rowSeconds(const RecordedRows &rows, qint64 originMs)
{
    std::vector<float> times(rows.rowCount());
    for (std::size_t r = 0; r < times.size(); ++r)
        times[r] = secondsSince(rows.times[r], originMs);
    return times;
}

std::vector<std::vector<LineVertex>> stripVertices(
    const QList<CJob> &jobs, qint64 originMs, const QList<QVector3D> &colours)
{
    // The number of colours sets the number of strips; selected results beyond it are ignored.
    const int strips = int(colours.size());
    std::vector<std::vector<LineVertex>> lists(static_cast<std::size_t>(strips));
    for (auto &list : lists)
        list.reserve(std::size_t(jobs.size()));
    // Shared by all jobs of the loop, as its memory saves work only across calls.
    NameFilter names;
    for (qsizetype j = 0; j < jobs.size(); ++j) {
        const CJob &job = jobs.at(j);
        // The results of each job sit in their own block on the heap: ask for the next job's
        // while this one is walked, so that the walk is not one memory wait per job.
        if (j + 1 < jobs.size() && !jobs.at(j + 1).results.empty())
            __builtin_prefetch(jobs.at(j + 1).results.data());
        const float t = secondsSince(job.lastExecTime, originMs);
        const std::vector<bool> &excluded = names.excludedOf(job);
        int k = 0;
        for (std::size_t i = 0; i < job.results.size() && k < strips; ++i) {
            const CJobResult &result = job.results[i];
            // A skipped result leaves k alone, so k counts selected results while i counts
            // positions in the job.
            if (!isStripFormat(result.format) || excluded[i])
                continue;
            const QVector3D &c = colours.at(k);
            lists[std::size_t(k)].push_back({t, float(result.toDouble()), c.x(), c.y(), c.z()});
            ++k;
        }
    }
    return lists;
}

std::vector<std::vector<LineVertex>> stripVertices(
    const RecordedRows &rows, qint64 originMs, const QList<QVector3D> &colours)
{
    const int strips = int(colours.size());
    // The length of times is also what forEachNumber compares with a column's length to tell
    // whether the column is filled.
    const std::vector<float> times = rowSeconds(rows, originMs);
    std::vector<std::vector<LineVertex>> lists(static_cast<std::size_t>(strips));
    NameFilter names;
    // The selection is made once from the shape and holds for all rows, so each column can be
    // walked in one go.
    const std::vector<bool> &excluded = names.excludedOf(rows.shape);
    const std::vector<CJobResult> &results = rows.shape.results;
    int k = 0;
    for (std::size_t i = 0; i < results.size() && k < strips; ++i) {
        if (!isStripFormat(results[i].format) || excluded[i])
            continue;
        const QVector3D &c = colours.at(k);
        std::vector<LineVertex> &list = lists[std::size_t(k)];
        // An upper bound, since rows without a number in this column add no point.
        list.reserve(times.size());
        // The column is found by the result's position i, not by k, so columns must run parallel
        // to the shape's results.
        forEachNumber(rows.columns.at(i), times, [&](float t, float value) {
            list.push_back({t, value, c.x(), c.y(), c.z()});
        });
        // Advances even when the column gave no points, so that the strips after it keep their
        // numbers and colours.
        ++k;
    }
    return lists;
}

} // namespace StripResults
