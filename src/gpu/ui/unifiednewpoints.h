#pragma once
// The points a batch of stored data adds to the lines of the unified line plot, per line in key
// order, with each line's lowest and highest new value: from stored jobs or from rows by column,
// each result feeding the line of its key (UnifiedBatchKeys). Made over the plot's lines, which
// it points into; GUI thread.

#include "core/cjob.h"
#include "core/linevertex.h"
#include "core/recordedrows.h"
#include "gpu/ui/unifiedlineentry.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QVector3D>

#include <algorithm>
#include <vector>

class UnifiedNewPoints
{
public:
    explicit UnifiedNewPoints(QMap<QString, UnifiedLineEntry> &lines);

    // Line k gets value at t seconds since the time origin.
    void add(int k, float t, float value)
    {
        const std::size_t at = std::size_t(k);
        low[at] = std::min(low[at], value);
        high[at] = std::max(high[at], value);
        const QVector3D &c = colours.at(k);
        lists[at].push_back({t, value, c.x(), c.y(), c.z()});
    }
    // The values of stored jobs, and of rows by column, at their times since originMs.
    void addJobs(const QList<CJob> &jobs, qint64 originMs);
    void addRows(const RecordedRows &rows, qint64 originMs);

    QHash<QString, int> lineIndex;
    QList<UnifiedLineEntry *> entries;
    QList<QVector3D> colours;
    std::vector<float> low;
    std::vector<float> high;
    std::vector<std::vector<LineVertex>> lists;
};
