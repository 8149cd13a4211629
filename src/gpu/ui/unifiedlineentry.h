#pragma once
// One line of the unified line plot: its key, legend label, colour, GL line and the extremes of the
// values fed to it. A value the plot keeps per key; GUI thread.

#include "gpu/ui/line.h"

#include <QColor>
#include <QSharedPointer>
#include <QString>

#include <limits>

struct UnifiedLineEntry
{
    QString name;
    QString label;
    QColor color;
    QSharedPointer<Line> line;
    float minValue = std::numeric_limits<float>::max();
    float maxValue = std::numeric_limits<float>::lowest();
    QString axis;
    QString unit; // lines of one unit share their scale in the normalised view
    bool visible = true;
};
