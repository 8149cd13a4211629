#pragma once
// Which results of a job become lines of the unified line plot, the key and label of each line,
// its palette colour, and the compact samples a finished job turns into on the receiver's thread.
// Every result whose key is the same feeds the same line. Pure functions; any thread.

#include "core/cjob.h"
#include "gpu/linesample.h"

#include <QColor>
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

// The legend label of a result row: its display name when translating and it has one, otherwise
// its line key; " [unit]" appended when the row has a unit.
QString lineLabel(const CJobResult &row, bool translate);

// Colour k of the seven-colour palette (k modulo 7; negative k count from the end).
QColor paletteColor(int k);
// A colour as the red, green and blue of a vertex, each 0..1.
QVector3D vertexColour(const QColor &colour);

// One sample per plotted result of the job (neither a unit "_EINH" nor an info "_INFO" result),
// in result order, at the job's execution time in seconds since originMs.
QList<LineSample> samplesOf(const CJob &job, qint64 originMs);

} // namespace UnifiedLines
