#pragma once
// The one top-level window: opens every tool window from its menus into its multiple-document area
// and its docks, keeps the window layout and the look, and hands the running services (AppServices,
// built and stopped by main) to the windows that use them. Lives on the GUI thread.

#include "core/cjob.h"
#include "catalog/mainwindowservices.h"
#include "logging/ui/recordeddataservices.h"
#include "plots/plotwindowservices.h"
#include "shell/mdilookhost.h"

#include <QMainWindow>
#include <QMutex>
#include <QRect>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class AppServices;
class EcuJobListWindow;
class GlobalJobReceiver;
class MdiArea;
class PlotWindow;
class StreamingDialog;
class QCloseEvent;
class QMdiArea;
class QMdiSubWindow;
class SettingsDialog;
class QToolButton;
class WwwPageLauncher;

namespace platform {
class BrowserLauncher;
}

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow,
                   public MainWindowServices,
                   public PlotWindowServices,
                   public RecordedDataServices,
                   public MdiLookHost
{
    Q_OBJECT

public:
    // services outlive the window.
    explicit MainWindow(AppServices &services, QWidget *parent = nullptr);
    ~MainWindow() override;

    // MainWindowServices
    QString getSelectedEcu() const override;
    QMdiSubWindow *addSubWindow(QWidget *widget) override;
    // createPlotWindow.
    QWidget *openPlotWindow(CJob &job, Qt::WindowFlags flags) override;

    // A plot window for a copy of job in the multiple-document area (800 × 400), wired to the
    // main window and not yet shown. Not re-entrant.
    PlotWindow *createPlotWindow(CJob &job, Qt::WindowFlags flags);

    // PlotWindowServices.
    bool canCreateMultiCurveDockWindow() const override;
    // The "LineStrip + Unified" sub-window of job (900 x 700): its line strip docked on top and
    // its unified line plot below, both fed live, split 60/40 once laid out.
    void createMultiCurveDockWindow(CJob &job) override;
    // The same window in area; returns its sub-window.
    static QMdiSubWindow *openMultiCurveDockWindow(QMdiArea *area, const CJob &job);
    bool canOpenGaugeGrid() const override;
    // A gauge grid fed with every finished job, started, in a sub-window of 0.6 of this window's size.
    QWidget *openGaugeGrid() override;
    void openDataLogger() override;
    // The phone streaming dialog (StreamingDialog), once the relay is set up.
    bool canCreateStreamingDialog() const override;
    PhoneStreamSink *createStreamingDialog(QWidget *parent) override;
    QDialog *openStreamingSetup(QWidget *parent) override;
    QString editJobArgument(QWidget *parent, const QString &argument) override;

    // RecordedDataServices: the line strip and the unified line plot of a stored run (StoredRunPlots).
    StoredJobPlots *createStoredJobPlots(
        QMainWindow *host, const CJob &job, qint64 timeOrigin, const PlotTitles &titles) override;
    void tuneDockHost(QWidget *host) override { tuneDockSplitters(host); }

    // The MDI area's sub-windows in creation order.
    QList<QMdiSubWindow *> getSubWindowList() const;
    GlobalJobReceiver *getGlobalJobReceiver() const;

    // Start-up calls these three after show(), in this order.
    void applyMdiAreaThemeBg();
    void repolishSubWindows() override;
    // The geometry and docks of the last close, within the screen the window is on.
    void restoreWindowState();
    // A window's frame within the available area of its screen: moved in first, made smaller
    // only where it is larger than the area. Pure.
    static QRect fittedFrame(const QRect &frame, const QRect &available);
    // Paints the MDI area's background from the active colour theme (true) or black (false).
    void setMdiAreaBackground(bool fromTheme) override;

    // MultiCurveDockHost::tuneDockSplitters, for the dock hosts of other windows.
    static void tuneDockSplitters(QWidget *host);

    AppServices &services() const { return m_services; }
    MdiArea *mdiArea() const { return m_mdiArea; }
    EcuJobListWindow *ecuJobListWindow() const { return m_ecuJobListWindow; }
    // The open settings dialog, or null.
    SettingsDialog *settingsDialog() const;
    // What opens the browser pages (the page launcher hands it their address with the access
    // token and the WebSocket port); null: the system's browser. Tests put a fake in its place.
    void setBrowserLauncher(platform::BrowserLauncher *opener);
    // The launcher of the pages the program ships, for the windows that open them.
    platform::BrowserLauncher *pageLauncher() const;

    // The last plot window stored at the previous close, as restoreWindowState read it back.
    struct LastPlot
    {
        QString ecu;
        QString jobName;
        QRect geometry;
        CJob job;
    };
    const LastPlot &lastPlot() const { return m_lastPlot; }

    // Unpauses the runner like Start; no action carries its name. A plain member, not a slot or
    // invokable, since connecting the form by name warns about every such method without its
    // action.
    void on_actionUnpause_triggered();
    // The settings dialog applied its settings: its sub-window closes and the job browser reads
    // the ECU folder again. A plain member for the same reason.
    void on_settings_applied();

    // The job-control page: the first candidate below appDir or workDir that exists, as an
    // absolute path; empty when there is none.
    static QString findJobControlPage(const QString &appDir, const QString &workDir);
    // The Themes menu entries for the style sheets of themesDir: file names without ".qss", in
    // file-name order ignoring case.
    static QStringList styleSheetEntries(const QString &themesDir);
    // The window's own title: empty, or "Simulation" while jobs are simulated (the platform adds
    // the display name).
    static QString windowTitleFor(bool simulation);

signals:
    void plotWidgetStatusChanged(int dummystatus, CJob job, QString result);

public slots:
    // Called by the job browser when it starts loading an ECU's jobs.
    void ecuSelected(const QString &ecu) override;

    void on_actionLogging_triggered();
    void on_actionPause_triggered();
    void on_actionStart_triggered();
    void on_actionStart_EDIABAS_triggered();
    void on_actionStop_EDIABAS_triggered();
    void on_actionDetect_ECU_triggered();
    void on_actionMulti_plot_window_triggered();
    void on_actionDonate_triggered();
    void on_actionCustom_jobs_triggered();
    void on_actionCustom_expressions_triggered();
    void on_actionJob_Tool_triggered();
    void on_actionTranslations_triggered();
    // "AI Chat": a placeholder child window at once, then a new chat panel in its place.
    void on_actionAI_Chat_triggered();
    void on_actionMain_Help_triggered();
    void on_actionJob_Control_triggered();
    void on_actionStats_triggered();
    void on_actionScripts_triggered();
    // Opens the external source setup window, or raises the one already open.
    void on_actionExternal_source_triggered();
    void on_actionWeb_View_triggered();
    void on_actionBar_Graph_triggered();
    // The dashboards window, one at a time.
    void on_actionDashboards_triggered();
    // The phones window (discovery and connections), one at a time.
    void on_actionPhones_triggered();
    // The phone-stream relay's settings.
    void on_actionPhone_Relay_triggered();
    void on_actionChart2D_triggered();
    void on_actionMap3D_triggered();
    // "Settings...": opens the one settings dialog, or raises it when it is open.
    void on_actionSerial_Port_2_triggered();
    void on_actionJob_History_triggered();
    void on_actionOpen_CSV_triggered();
    void on_actionPLX_Config_triggered();
    void on_actionInnovate_Config_triggered();
    // "Innovate Simulator": a new Innovate tester window each time.
    void on_actionInnovate_triggered();

    void onPlotWidgetStatusChanged(int dummystatus, CJob job, QString result);

    void onThemeSelected();
    void showThemeDialog();
    void showFontDialog();
    void showConnFailedDialog();
    QToolButton *createSvgButton(QString svgPath, int size);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void initBasicSetup();
    void initMainUI();
    void buildThemesMenu();
    // A permanent status-bar label that says jobs are simulated.
    void showSimulationIndicator();

    // The windows that hold the WebSocket server let it go before it ends.
    void releaseWebSocketServer();
    // The MCP token to the clipboard, with a status-bar note on whether the secret store kept it.
    void copyMcpToken();
    void renewMcpToken();
    void storeLastPlotWindow();
    // Moves and, where it must, shrinks the window into the available area of its screen (a
    // geometry kept from another screen or a docks' state restored larger than this one).
    void fitToScreen();

    Ui::MainWindow *ui = nullptr;
    AppServices &m_services;
    EcuJobListWindow *m_ecuJobListWindow = nullptr;
    MdiArea *m_mdiArea = nullptr;
    QString m_selectedEcu;
    // The streaming dialogs made for plot windows: they show the server's pairing address.
    QList<QPointer<StreamingDialog>> m_streamingDialogs;
    // Closed before the server goes.
    QPointer<QMdiSubWindow> m_phonesWindow;
    platform::BrowserLauncher *m_browserOpener = nullptr;
    mutable std::unique_ptr<WwwPageLauncher> m_pageLauncher;
    QPointer<SettingsDialog> m_settingsDialog;
    // One setup window at a time: it owns the CAN adapter it started.
    QPointer<QMdiSubWindow> m_extSourceSetup;
    LastPlot m_lastPlot;
    QMutex m_plotMutex;
};
