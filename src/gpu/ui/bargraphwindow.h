#pragma once
// Opens the bar graph page ("bargraph-new.html", else "bargraph.html") and the D3 bar chart page
// ("barchart/index.html") in the system browser when it is constructed, the second 200 ms after
// the first (on a timer: the GUI never sleeps), and then lists in its label what it opened and
// the WebSocket port the pages connect to. GUI thread.

#include "gpu/ui/browserpagewindow.h"

#include <QStringList>

class BarGraphWindow : public BrowserPageWindow
{
    Q_OBJECT

public:
    static constexpr int ChartDelayMs = 200;

    explicit BarGraphWindow(QWidget *parent = nullptr,
        platform::BrowserLauncher *launcher = nullptr,
        const platform::WwwFolders &folders = platform::WwwFolders::ofApplication());
    ~BarGraphWindow() override;

    QString findBarGraphPage() const;
    QString findBarChartPage() const;

private:
    void openChart(const QString &chart);
    // Shows what was opened, or the error when nothing was.
    void report();

    QStringList m_opened;
};
