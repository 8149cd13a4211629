#pragma once
// One dashboard: its name, the grid its widgets are placed on and the widgets in drawing order.
// A plain value; any thread.

#include "core/cjob.h"
#include "core/unitsystem.h"
#include "gpu/dashboard/dashboardwidgetdef.h"

#include <QList>
#include <QPair>
#include <QString>

class DashboardDef
{
public:
    static constexpr int DefaultColumns = 12;
    static constexpr int DefaultRows = 9;
    static constexpr int MaxCells = 64; // columns and rows each
    // Widgets a dashboard holds at most; a file with more is read up to this many.
    static constexpr int MaxWidgets = 256;

    QString name;
    int columns = DefaultColumns;
    int rows = DefaultRows;
    QList<DashboardWidgetDef> widgets;

    // The cells of a widget of size held inside the grid: the first free place from the top
    // left; where the size fits nowhere, the first free place of the largest smaller size that
    // has one (down to one cell); an empty rectangle when no cell is free.
    QRect freePlace(QSize size) const;
    // The widget's cells moved and cut so that they lie inside the grid, at least one cell.
    QRect clampedCell(const QRect &cell) const;
    // Whether cells overlap a widget other than the one at except.
    bool isFree(const QRect &cells, int except = -1) const;
    // The pairs of widgets (indices, the lower first) whose cells overlap; a file written by hand
    // or by an older program may hold some.
    QList<QPair<int, int>> overlaps() const;

    // The dashboard of a first start: a widget for each numeric result of the jobs running
    // (round gauges first, then bars, then readouts), in the units the choice shows them in,
    // ranges from those units or, for a unit without one, from the value seen; empty without
    // jobs.
    static DashboardDef fromJobs(
        const QString &name, const QList<CJob> &jobs, const UnitSystem::Choice &choice);

    bool operator==(const DashboardDef &other) const
    {
        return name == other.name && columns == other.columns && rows == other.rows
            && widgets == other.widgets;
    }
};
