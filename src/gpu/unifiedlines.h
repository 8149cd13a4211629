#pragma once
// Which results of a job become lines of the unified line plot, the key and label of each line,
// its palette colour, and the compact samples a finished job turns into on the receiver's thread.
// Every result whose key is the same feeds the same line, run after run; within one job, a key
// met again is numbered (LineKeys), so that two results of one name (a result of the same name in
// two jobs of a recorded log's row) are two lines, not one line zigzagging between them. Pure
// functions; any thread.

#include "core/cjob.h"
#include "gpu/linesample.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <QVector3D>

namespace UnifiedLines {

constexpr int PaletteSize = 7;

// Integer, long and real results. Binary results are byte strings, not numbers (read as numbers
// they would be the character code of their first hex digit), so they never become lines.
bool isPlotted(int format);

// The line key of a result name: without every "STAT_", then "STATUS_", then "_WERT", ignoring
// case. "Stat_Speed_wert" gives "Speed", "STATUS_X" gives "X".
QString lineKey(const QString &resultName);
QString lineKey(const CJobResult &result);

// The keys of one job's results, met in the job's order.
class LineKeys
{
public:
    // Whether a result has a key of its own at all: neither a unit ("_EINH") nor an info
    // ("_INFO") result. Only these are passed to next().
    static bool hasKey(const CJobResult &result);
    // The key of the job's next result: its lineKey, with " (n)" when it is the n-th result of
    // the job with that lineKey.
    QString next(const CJobResult &result);

private:
    QHash<QString, int> m_seen;
};

// The legend label of a result row: its display name when translating and it has one, otherwise
// its line key; " [unit]" appended when the row has a unit.
QString lineLabel(const CJobResult &row, bool translate);
// The same for a row whose key was numbered (LineKeys): the key in place of the line key.
QString lineLabel(const CJobResult &row, const QString &key, bool translate);

// Colour k of the seven-colour palette (k modulo 7; negative k count from the end).
QColor paletteColor(int k);
// A colour as the red, green and blue of a vertex, each 0..1.
QVector3D vertexColour(const QColor &colour);

// One sample per plotted result of the job (neither a unit "_EINH" nor an info "_INFO" result),
// in result order, at the job's execution time in seconds since originMs.
QList<LineSample> samplesOf(const CJob &job, qint64 originMs);

} // namespace UnifiedLines
