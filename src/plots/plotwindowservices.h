#pragma once
// What a job plot window asks of the main window: a place in the multiple-document area, the views
// of other layers that its buttons open (the line strip with the unified plot, the gauge grid, the
// data logger, the phone streaming dialog) and the job argument editor of the job catalog. The
// application shell implements it; a window without services opens none of these. A view that
// is not part of the build answers can...() false, and the window keeps its button disabled. Called on the GUI thread only.

#include "core/cjob.h"

#include <QString>

class PhoneStreamSink;
class QDialog;
class QMdiSubWindow;
class QWidget;

class PlotWindowServices
{
public:
    virtual ~PlotWindowServices() = default;

    // Adds widget to the multiple-document area and returns its sub-window (null when none).
    virtual QMdiSubWindow *addSubWindow(QWidget *widget) = 0;

    // A dock window with a line strip and a unified line plot of job.
    virtual bool canCreateMultiCurveDockWindow() const = 0;
    virtual void createMultiCurveDockWindow(CJob &job) = 0;
    // A new gauge grid, started and shown in a sub-window of 0.6 × the main window's size; returns
    // it (null when none could be opened).
    virtual bool canOpenGaugeGrid() const = 0;
    virtual QWidget *openGaugeGrid() = 0;

    // The first open logging window, or a new one, switched to its "[Active jobs]" preset.
    virtual void openDataLogger() = 0;
    // A new phone streaming dialog as a top-level child of parent; null when the build has none.
    // canCreateStreamingDialog: the relay is set up (its host and shared secret). Until it is, the
    // window's streaming button opens the relay's setup instead: openStreamingSetup shows it over
    // parent and returns it, so that the window can look again once it closes (null: no setup).
    virtual bool canCreateStreamingDialog() const = 0;
    virtual PhoneStreamSink *createStreamingDialog(QWidget *parent) = 0;
    virtual QDialog *openStreamingSetup(QWidget *parent)
    {
        Q_UNUSED(parent)
        return nullptr;
    }
    // Runs the modal job argument editor; argument unchanged when it was cancelled.
    virtual QString editJobArgument(QWidget *parent, const QString &argument) = 0;
};
