#pragma once
// How a plot dock drives a line strip window: its save button exports the strips under
// "<job>_linestrip.csv" with the window's time origin beside it, and its follow button mirrors the
// window's follow state (the button itself sends F). GUI thread.

#include "gpu/ui/linestripwindow.h"
#include "shell/ui/plotdock.h"

template <> struct PlotDockTraits<LineStripWindow>
{
    static QString fileSuffix() { return QStringLiteral("_linestrip.csv"); }
    static QString dialogTitle() { return QStringLiteral("Export LineStrip data to CSV"); }
    static qint64 timeOrigin(const LineStripWindow *plot) { return plot->startTime(); }
    static bool isFollowing(const LineStripWindow *plot) { return plot->isFollowing(); }
    static bool exportToCsv(LineStripWindow *plot, const QString &path)
    {
        return plot->exportToCsv(path);
    }
};
