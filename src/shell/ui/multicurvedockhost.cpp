/*
 * Creates a line strip and a unified plot for one job, wraps each in a window container and a
 * dock, and stacks the docks. Each plot is started and given its job before it is wrapped, and the
 * container must exist before its dock. tuneDockSplitters stands apart from the construction: it
 * works on whatever host it is given and shares out the height of panes or docks already laid out.
 */
#include "shell/ui/multicurvedockhost.h"

#include "gpu/ui/linestripwindow.h"
#include "gpu/ui/unifiedlineplot.h"
#include "shell/ui/linestripdock.h"
#include "shell/ui/plotdock.h"
#include "shell/ui/unifiedplotdock.h"

#include <QDateTime>
#include <QDockWidget>
#include <QSplitter>

MultiCurveDockHost::MultiCurveDockHost(
    const CJob &job, const QString &exportBaseName, QWidget *parent)
    : QMainWindow(parent)
    , m_job(job)
{
    // QMainWindow makes itself a top-level window even with a parent; the host is embedded in a
    // sub-window or a layout, and its plots must stay inside it.
    setWindowFlags(Qt::Widget);
    setObjectName(QStringLiteral("MultiCurveDockWindow"));
    setWindowTitle(QStringLiteral("Multi-Curve Plots"));
    setMinimumSize(600, 400);
    setDockNestingEnabled(true);
    setDockOptions(QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks
        | QMainWindow::GroupedDragging);

    // The plots get no parent here because their containers take ownership of them.
    m_lineStrip = new LineStripWindow(nullptr);
    m_lineStrip->start();
    m_lineStrip->setJob(m_job);
    m_lineStripContainer = plotdock::windowContainer(m_lineStrip);
    // With these two attributes Qt does not fill the container's background before painting.
    m_lineStripContainer->setAttribute(Qt::WA_OpaquePaintEvent);
    m_lineStripContainer->setAttribute(Qt::WA_NoSystemBackground);

    m_unified = new UnifiedLinePlot(nullptr);
    m_unified->start();
    m_unified->setJob(m_job);
    m_unifiedContainer = plotdock::windowContainer(m_unified);
    m_unified->setContainer(m_unifiedContainer);

    const QString name = m_job.getName();
    // The docks keep this pointer for later exports, so it must point to the host's own copy and
    // not to the constructor's argument.
    m_lineStripDock = createPlotDock(this, m_lineStrip, m_lineStripContainer, &m_job,
        QStringLiteral("LineStrip: %1").arg(name), QStringLiteral("LineStrip: %1").arg(name),
        exportBaseName);
    m_unifiedDock = createPlotDock(this, m_unified, m_unifiedContainer, &m_job,
        QStringLiteral("Unified: %1").arg(name), QStringLiteral("Unified: %1").arg(name),
        exportBaseName);
    addDockWidget(Qt::TopDockWidgetArea, m_lineStripDock);
    addDockWidget(Qt::BottomDockWidgetArea, m_unifiedDock);
}

QString MultiCurveDockHost::exportBaseName(const CJob &job, const QDateTime &now)
{
    // The time is written without colons, which some file systems reject in names; the job name
    // goes in unchanged and is cleaned by defaultExportFileName.
    return QStringLiteral("%1_%2").arg(
        job.getName(), now.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")));
}

void MultiCurveDockHost::tuneDockSplitters(QWidget *host)
{
    if (!host)
        return;
    for (QSplitter *splitter : host->findChildren<QSplitter *>()) {
        splitter->setOpaqueResize(true);
        splitter->setChildrenCollapsible(false);
        const int h = splitter->height();
        // A height of 0 means no layout has happened yet, so there is nothing to share. At 500
        // pixels the panes get 300 and 200.
        if (splitter->orientation() == Qt::Vertical && splitter->count() == 2 && h > 0)
            splitter->setSizes({int(h * 0.6), int(h * 0.4)});
    }
    // A dock host lays its docks out without splitters: one dock on top and one below share the
    // height the same way.
    auto *docks = qobject_cast<QMainWindow *>(host);
    if (!docks)
        return;
    QDockWidget *top = nullptr;
    QDockWidget *bottom = nullptr;
    for (QDockWidget *dock : docks->findChildren<QDockWidget *>(Qt::FindDirectChildrenOnly)) {
        // Docks count as visible only once the host is shown, so a call before that leaves their
        // sizes alone.
        if (dock->isFloating() || !dock->isVisible())
            continue;
        const Qt::DockWidgetArea area = docks->dockWidgetArea(dock);
        // The first dock found in an area is kept; further ones there are ignored.
        if (area == Qt::TopDockWidgetArea)
            top = top ? top : dock;
        else if (area == Qt::BottomDockWidgetArea)
            bottom = bottom ? bottom : dock;
    }
    // Both docks are needed: heights of 350 and 150 add up to 500 and become 300 and 200, while a
    // missing one gives 0 and no resize.
    const int h = top && bottom ? top->height() + bottom->height() : 0;
    if (h > 0)
        docks->resizeDocks({top, bottom}, {int(h * 0.6), int(h * 0.4)}, Qt::Vertical);
}
