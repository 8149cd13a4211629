#pragma once
// The dashboards window: the user's dashboards read from their folder, one shown at a time on a
// vector-painted canvas and fed with every finished job of the result stream (live or played, in
// the user's unit system), switched with keys (Page Down and Page Up, or 1 to 9), arranged in
// layout mode (E) and shown full screen (F11, Escape to leave). Every change is written to the
// dashboard's file at once; what could not be read from a file is named above the canvas. The
// first start, with no dashboard kept, makes one from the jobs running. The window and its
// dashboards live on the GUI thread; its receiver drains the result ring on the shared worker
// thread and hands copies over.

#include "core/datareceiverjobhandler.h"
#include "gpu/dashboard/dashboardfeed.h"
#include "gpu/dashboard/dashboardstore.h"
#include "gpu/gpureceiverlink.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

class DashboardCanvas;
class QComboBox;
class QLabel;
class QMenu;
class QToolButton;

class DashboardWindow : public QWidget, public DataReceiverJobHandler
{
    Q_OBJECT

public:
    static constexpr int DrainIntervalMs = 10;

    explicit DashboardWindow(
        const QString &folder = DashboardStore::defaultFolder(), QWidget *parent = nullptr);
    ~DashboardWindow() override;

    // Starts receiving once; later calls do nothing.
    void start();
    // Whether the window was open when the program last closed (so that start-up opens it again).
    static bool wasOpenAtExit(const QString &folder = DashboardStore::defaultFolder());

    int dashboardCount() const { return int(m_entries.size()); }
    int currentIndex() const { return m_current; }
    const DashboardDef &currentDashboard() const { return m_feed.dashboard(); }
    QString currentFileName() const;
    const DashboardFeed &feed() const { return m_feed; }
    DashboardCanvas *canvas() const { return m_canvas; }
    // What could not be read from the dashboard files, as shown above the canvas.
    QStringList problems() const { return m_problems; }

    void showDashboard(int index);
    // Adds a widget of kind in the first free place and selects it.
    void addWidget(DashboardWidgetDef::Kind kind);
    // Replaces the widget at index and writes the dashboard.
    void setWidget(int index, const DashboardWidgetDef &widget);
    void removeWidget(int index);
    // A new empty dashboard, shown.
    void newDashboard(const QString &name);
    void setEditing(bool editing);
    void setFullScreen(bool fullScreen);
    bool isFullScreenShown() const { return m_fullView != nullptr; }
    // What a key does on the dashboard; false for a key it does not use.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers);

    // Called on the receiver's thread.
    void handleJobResult(JobPtr job) override;
    void onNewJob(const CJob &job) override;
    QObject *asQObject() override { return this; }
    // Each widget says itself whether its value was played; the time plots start over.
    bool canFollowLogs() const override { return true; }
    void onTimeBaseChanged(const QString &timeBase) override;

public slots:
    void onJobMainThread(CJob job);

protected:
    // Takes Ctrl+Tab and Ctrl+Shift+Tab (next and previous dashboard) before an area of windows
    // or a shortcut does.
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void load();
    void save();
    // Hands the feed the time plots of every dashboard, whose histories it keeps.
    void keepPlots();
    // A line above the canvas.
    void say(const QString &text);
    void saveSession(bool open);
    void refreshList();
    void editWidget(int index);
    void showWidgetMenu(int index, const QPoint &globalPos);
    void deleteDashboard();
    void renameDashboard();
    void updateTheme();

    DashboardStore m_store;
    QList<DashboardStore::Entry> m_entries;
    int m_current = -1;
    QStringList m_problems;
    DashboardFeed m_feed;
    DashboardCanvas *m_canvas;
    QWidget *m_container;
    QWidget *m_bar;
    QComboBox *m_list;
    QToolButton *m_edit;
    QMenu *m_addMenu;
    QLabel *m_problemsLabel;
    QWidget *m_fullView = nullptr; // the screen the canvas fills while full screen
    QPointer<QWidget> m_host; // the program's window, whose closing keeps the window open
    bool m_hostClosing = false;
    GpuReceiverLink m_receiver;
};
