#pragma once
// How a plot dock drives a unified line plot: its save button exports the lines under
// "<job>_unified.csv" with the plot's time origin beside it, and its follow button mirrors the
// plot's follow state (the button itself sends F). GUI thread.

#include "gpu/ui/unifiedlineplot.h"
#include "shell/ui/plotdock.h"

template <> struct PlotDockTraits<UnifiedLinePlot>
{
    static QString fileSuffix() { return QStringLiteral("_unified.csv"); }
    static QString dialogTitle() { return QStringLiteral("Export Unified plot data to CSV"); }
    static qint64 timeOrigin(const UnifiedLinePlot *plot) { return plot->startTime(); }
    static bool isFollowing(const UnifiedLinePlot *plot) { return plot->isFollowing(); }
    static bool exportToCsv(UnifiedLinePlot *plot, const QString &path)
    {
        return plot->exportToCsv(path);
    }
};
