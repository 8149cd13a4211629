#pragma once
// The dock wrapper shared by every window that shows a job in a line strip and a unified line
// plot: createPlotDock puts a plot's window container into a dock with a DockTitleBar whose
// buttons follow the plot, export its data to CSV with a column side file, and close the dock.
// GUI thread only.
//
// A plot type plugs in by specialising PlotDockTraits:
//
//   template <> struct PlotDockTraits<LineStripWindow> {
//       static QString fileSuffix();                    // "_linestrip.csv"
//       static QString dialogTitle();                   // the save dialog's title
//       static qint64 timeOrigin(const LineStripWindow *plot);
//       static bool isFollowing(const LineStripWindow *plot);
//       static bool exportToCsv(LineStripWindow *plot, const QString &path);
//   };
//
// The plot itself must be a QObject that toggles its follow state on the key F.

#include "core/cjob.h"
#include "shell/ui/docktitlebar.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QKeyEvent>
#include <QList>
#include <QPair>
#include <QString>
#include <QTimer>

class QWindow;

template <typename T> struct PlotDockTraits;

namespace plotdock {

// Result name and unit of every result of format byte, integer, word or long, in result order.
QList<QPair<QString, QString>> exportColumns(const CJob *job);
// The side file beside a plot's CSV: time origin, time format 0, separator ",", and the columns.
QByteArray exportSideFile(qint64 originMs, const QList<QPair<QString, QString>> &columns);
// Writes exportSideFile to path + ".info"; false (and nothing said) when it cannot be written.
bool writeExportSideFile(const QString &csvPath, qint64 originMs, const CJob *job);

// baseName + suffix with ":" made "-", and blanks and path separators ("/", "\\") made "_".
QString defaultExportFileName(const QString &baseName, const QString &suffix);
// The logging folder (logging/logfilepath, the default log folder when unset; that default is
// created when missing).
QString exportFolder();
QString exportFileFilter();

// After the plot has tried to write its CSV to path: a warning box when it failed, else the side
// file.
void finishExport(
    bool written, const QString &path, qint64 originMs, const CJob *job, QWidget *dialogParent);

// One F press and release sent synchronously; the plot toggles its follow state on it.
void sendFollowKey(QObject *plot);

const QString &dockStyleSheet();

// A window container for a GL plot window, growing in both directions from 300 x 200; it owns the
// window from then on.
QWidget *windowContainer(QWindow *window);

// A closable, movable, floatable dock for container, allowed everywhere, with a DockTitleBar.
QDockWidget *createDock(QWidget *parent, QWidget *container, const QString &titleBarText,
    const QString &windowTitle, DockTitleBar **titleBar);

} // namespace plotdock

// Asks for the target file and exports the plot's data there; nothing when plot is null or the
// dialog is cancelled.
template <typename T>
void exportPlotToCsv(T *plot, const CJob *job, QWidget *dialogParent, const QString &baseName)
{
    if (!plot)
        return;
    using Traits = PlotDockTraits<T>;
    const QString defaultPath
        = QDir(plotdock::exportFolder())
              .filePath(plotdock::defaultExportFileName(baseName, Traits::fileSuffix()));
    const QString path = QFileDialog::getSaveFileName(
        dialogParent, Traits::dialogTitle(), defaultPath, plotdock::exportFileFilter());
    if (path.isEmpty())
        return;
    plotdock::finishExport(
        Traits::exportToCsv(plot, path), path, Traits::timeOrigin(plot), job, dialogParent);
}

// The dock of one plot; the caller adds it to its dock host. job must outlive the dock.
template <typename T>
QDockWidget *createPlotDock(QWidget *parent, T *plot, QWidget *container, const CJob *job,
    const QString &titleBarText, const QString &windowTitle, const QString &exportBaseName)
{
    using Traits = PlotDockTraits<T>;
    DockTitleBar *bar = nullptr;
    QDockWidget *dock = plotdock::createDock(parent, container, titleBarText, windowTitle, &bar);

    QObject::connect(bar, &DockTitleBar::saveRequested, dock,
        [plot, job, dock, exportBaseName]() { exportPlotToCsv(plot, job, dock, exportBaseName); });

    bar->setFollowVisible(true);
    bar->setFollowChecked(Traits::isFollowing(plot));
    QObject::connect(
        bar, &DockTitleBar::followToggled, plot, [plot](bool) { plotdock::sendFollowKey(plot); });

    // The plot also toggles on its own F key, so the button polls it rather than being told.
    auto *mirror = new QTimer(bar);
    mirror->setInterval(250);
    QObject::connect(mirror, &QTimer::timeout, bar,
        [bar, plot]() { bar->setFollowChecked(Traits::isFollowing(plot)); });
    mirror->start();

    dock->setStyleSheet(plotdock::dockStyleSheet());
    return dock;
}
