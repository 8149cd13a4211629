#include "gpu/ui/bargraphwindow.h"

#include "core/appsettings.h"

#include <QFileInfo>
#include <QTimer>
#include <QtGlobal>

#include <exception>

BarGraphWindow::BarGraphWindow(
    QWidget *parent, platform::BrowserLauncher *launcher, const platform::WwwFolders &folders)
    : BrowserPageWindow(parent, launcher, folders)
{
    const QString graph = findBarGraphPage();
    const QString chart = findBarChartPage();
    if (!graph.isEmpty()) {
        try {
            if (this->launcher().openPage(graph))
                m_opened
                    << QStringLiteral("<b>%1</b>").arg(QFileInfo(graph).fileName().toHtmlEscaped());
        } catch (const std::exception &e) {
            qWarning() << "BarGraphWindow: Exception opening browser:" << e.what();
        } catch (...) {
            qWarning() << "BarGraphWindow: Failed to open browser";
        }
    }
    if (chart.isEmpty()) {
        report();
        return;
    }
    // Two browser starts in a row can lose the second page; it goes a moment later.
    setLabelText(QStringLiteral("<h2>Opening browsers…</h2>"));
    QTimer::singleShot(ChartDelayMs, this, [this, chart]() {
        openChart(chart);
        report();
    });
}

BarGraphWindow::~BarGraphWindow() = default;

void BarGraphWindow::openChart(const QString &chart)
{
    try {
        if (launcher().openPage(chart))
            m_opened << QStringLiteral("<b>D3 Bar Chart</b>");
    } catch (const std::exception &e) {
        qWarning() << "BarGraphWindow: Exception opening D3 chart:" << e.what();
    } catch (...) {
        qWarning() << "BarGraphWindow: Failed to open D3 chart";
    }
}

void BarGraphWindow::report()
{
    if (m_opened.isEmpty()) {
        qWarning() << "BarGraphWindow: Could not find any bar graph files";
        setLabelText(
            QStringLiteral("<h2>Error</h2><p>Could not find any bar graph visualization files.</p>"
                           "<p><b>Expected locations:</b></p><ul style='text-align: left;'>"
                           "<li>www/bargraph-new.html</li><li>www/barchart/index.html</li></ul>"));
        return;
    }
    // The pages connect to the WebSocket server, which listens on the configured port.
    const int port = int(AppSettings::instance().get(SettingsKeys::ServicesWebsocketPort));
    setLabelText(
        QStringLiteral("<h2>Browsers Opened</h2><p>Opened the following visualizations:</p>"
                       "<ul style='text-align: left;'>%1</ul><p><small>Both connect to WebSocket "
                       "port %2</small></p>")
            .arg(QStringLiteral("<li>") + m_opened.join(QStringLiteral("</li><li>"))
                + QStringLiteral("</li>"))
            .arg(port));
}

QString BarGraphWindow::findBarGraphPage() const
{
    return platform::findWwwPage(
        folders(), {QStringLiteral("bargraph-new.html"), QStringLiteral("bargraph.html")});
}

QString BarGraphWindow::findBarChartPage() const
{
    return platform::findWwwPage(folders(), {QStringLiteral("barchart/index.html")});
}
