#pragma once
// Which results of a job become strips of the line strip window, what each strip is called and
// coloured, and the compact samples a finished job turns into on the receiver's thread. Every
// feeding path maps the k-th selected result of a job to strip k. Pure functions; any thread.

#include "core/cjob.h"
#include "core/linevertex.h"
#include "core/recordedrows.h"
#include "gpu/linestripsample.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QVector3D>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace StripResults {

// The formats that are plotted: integer, long and real. Binary results are byte strings, not
// numbers, and would plot as the character code of their first hex digit, so they get no strip.
bool isStripFormat(int format);
// A result of the strip selection: a plotted format, and neither a unit ("_EINH") nor an info
// ("_INFO") result (case-sensitive), which never get a row of their own.
bool isStripResult(const CJobResult &result);

// A result name without every "STAT_", then every "STATUS_", then every "_WERT" (ignoring case;
// the rest keeps its case): "Stat_Speed_wert" gives "Speed".
QString shortName(const QString &resultName);

// The strip's label: the translated name when translating (and one exists), otherwise the name
// without "STAT_", "STATUS_" and "_WERT" (ignoring case); " [unit]" appended when there is a unit.
QString resultDisplayName(const CJobResult &result, bool translate);

// Strip k's colour: hue fmod(k x golden ratio, 1), saturation 0.65, value 0.85, opaque.
QColor lineColor(int k);
QVector3D lineColorVector(int k);

// Seconds of a job's execution time since the time origin, as the strips store them.
float secondsSince(qint64 executionMs, qint64 originMs);

// Which results of a job are units or infos (never strips), remembered for the last job name and
// result count seen. The results of one job come back in one fixed order (the strips are rebuilt
// when their count changes), so a long run of stored jobs reads each result's name once, not once
// per job; the formats are still checked for every job.
class NameFilter
{
public:
    // True for every result position whose name keeps it out of the strip selection.
    const std::vector<bool> &excludedOf(const CJob &job);

private:
    std::string m_jobName;
    std::size_t m_count = 0;
    bool m_valid = false;
    std::vector<bool> m_excluded;
};

// The times of rows in seconds since the time origin, as the lines store them.
std::vector<float> rowSeconds(const RecordedRows &rows, qint64 originMs);
// Each row's number in column with the row's time (times, from rowSeconds), in row order, to
// add(seconds, value): a column without numbers (the source had none) gives 0 for every row, as
// a job's result would; a row without a number in the column (NaN: a sparse log's empty cell)
// gives nothing.
template <typename Add>
void forEachNumber(const std::vector<double> &column, const std::vector<float> &times, Add add)
{
    const bool filled = column.size() == times.size();
    for (std::size_t r = 0; r < times.size(); ++r) {
        const double value = filled ? column[r] : 0.0;
        if (!std::isnan(value))
            add(times[r], float(value));
    }
}

// The points of the strips, one list per strip coloured colours[k] (one colour per strip), from
// stored jobs or from rows by column: the k-th result of the strip selection feeds strip k.
std::vector<std::vector<LineVertex>> stripVertices(
    const QList<CJob> &jobs, qint64 originMs, const QList<QVector3D> &colours);
std::vector<std::vector<LineVertex>> stripVertices(
    const RecordedRows &rows, qint64 originMs, const QList<QVector3D> &colours);

// One sample per result of the strip selection, numbered from 0 in result order.
QList<LineStripSample> samplesOf(const CJob &job, qint64 originMs);

// How many of the oldest points a strip with count points drops to stay within maxPoints: none
// while it fits, otherwise enough to leave it a tenth below the limit, so that dropping (which
// moves the remaining points) happens once per tenth of the limit, not for every new point. A
// limit below 1 means no limit.
std::size_t pointsToDrop(std::size_t count, std::size_t maxPoints);

} // namespace StripResults
