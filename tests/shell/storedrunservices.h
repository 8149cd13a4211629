#pragma once
// What the main window offers the windows over recorded data, over a plain multiple-document area
// of the caller's: the shell's real plots of a stored run, sub-windows and the splitter tuning
// (counted). For tests and benchmarks that need the plots without a whole main window.

#include "logging/ui/recordeddataservices.h"
#include "shell/ui/mainwindow.h"
#include "shell/ui/storedrunplots.h"

#include <QMdiArea>

class StoredRunServices : public RecordedDataServices
{
public:
    StoredJobPlots *createStoredJobPlots(
        QMainWindow *host, const CJob &job, qint64 timeOrigin, const PlotTitles &titles) override
    {
        return new StoredRunPlots(host, job, timeOrigin, titles);
    }
    QMdiSubWindow *addSubWindow(QWidget *widget) override { return area.addSubWindow(widget); }
    void tuneDockHost(QWidget *host) override
    {
        MainWindow::tuneDockSplitters(host);
        ++tuned;
    }

    QMdiArea area;
    int tuned = 0;
};
