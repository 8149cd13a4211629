/*
 * Turns stored results into one vertex list per line. The constructor numbers the lines by their
 * position in the map, and the entries, colours, extremes and lists are all indexed by that
 * number. addJobs and addRows look the number up for each result and hand its values to add.
 */
#include "gpu/ui/unifiednewpoints.h"

#include "gpu/stripresults.h"
#include "gpu/unifiedbatchkeys.h"
#include "gpu/unifiedlines.h"

#include <limits>

UnifiedNewPoints::UnifiedNewPoints(QMap<QString, UnifiedLineEntry> &lines)
{
    int k = 0;
    for (auto it = lines.begin(); it != lines.end(); ++it, ++k) {
        lineIndex.insert(it.key(), k);
        entries.append(&it.value());
        colours.append(UnifiedLines::vertexColour(it->color));
        // Starts inverted so that the first value replaces both extremes; a line that gets no new
        // value keeps low above high.
        low.push_back(std::numeric_limits<float>::max());
        high.push_back(std::numeric_limits<float>::lowest());
    }
    lists.resize(std::size_t(k));
}

void UnifiedNewPoints::addJobs(const QList<CJob> &jobs, qint64 originMs)
{
    UnifiedBatchKeys cache(lineIndex);
    for (const CJob &job : jobs) {
        const float t = StripResults::secondsSince(job.lastExecTime, originMs);
        // This refers into cache, which the next linesOf call may refill, so it is fetched anew
        // for each job.
        const std::vector<int> &lineOf = cache.linesOf(job);
        for (std::size_t i = 0; i < job.results.size(); ++i) {
            if (lineOf[i] >= 0)
                add(lineOf[i], t, float(job.results[i].toDouble()));
        }
    }
}

void UnifiedNewPoints::addRows(const RecordedRows &rows, qint64 originMs)
{
    const std::vector<float> times = StripResults::rowSeconds(rows, originMs);
    UnifiedBatchKeys cache(lineIndex);
    const std::vector<int> &lineOf = cache.linesOf(rows.shape);
    for (std::size_t i = 0; i < lineOf.size() && i < rows.columns.size(); ++i) {
        const int k = lineOf[i];
        if (k < 0)
            continue;
        lists[std::size_t(k)].reserve(times.size());
        StripResults::forEachNumber(
            rows.columns[i], times, [&](float t, float value) { add(k, t, value); });
    }
}
