#pragma once
// What the job browser, the custom-job form and the external source setup window need from the main
// window: the ECU last selected, plot windows and sub-windows of the multiple-document area. The
// application shell implements it; the catalog windows accept a null pointer (then nothing is
// opened and sub-windows become top-level windows). Called on the GUI thread only.

#include "core/cjob.h"

#include <QString>
#include <Qt>

class QMdiSubWindow;
class QWidget;

class MainWindowServices
{
public:
    virtual ~MainWindowServices() = default;

    // The job browser has started loading the jobs of ecu; the shell stores it as the selected
    // ECU. The browser calls this itself, so the shell does not also connect the browser's
    // ecuSelected signal.
    virtual void ecuSelected(const QString &ecu) = 0;
    // The ECU last passed to ecuSelected; empty before the first.
    virtual QString getSelectedEcu() const = 0;
    // Adds widget to the multiple-document area (window flags 0) and returns its sub-window.
    virtual QMdiSubWindow *addSubWindow(QWidget *widget) = 0;
    // Creates a plot window for a copy of job in the multiple-document area and returns it, not yet
    // shown (the caller shows it); null when no plot window could be made.
    virtual QWidget *openPlotWindow(CJob &job, Qt::WindowFlags flags) = 0;
};
