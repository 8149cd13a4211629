#pragma once
// Scatter and histogram views of a whole recorded run (a CSV data log or a stored run of a day
// file), not of what a plot kept: X, Y and a colour channel chosen from the run's columns, a
// histogram of X or a 2-D histogram of X and Y with their bin counts, and a filter that keeps only
// the rows whose value of a column lies in a range (throttle from 80 %). Each view saves its
// figure as PNG and its bins as CSV. The run is read on a worker thread of the window's own: once
// to learn its columns and their ranges, then once per view asked for, binned into a grid of fixed
// size, so memory does not grow with the run. A request made while one is read cancels that one.
// GUI thread.

#include "logging/loaderthread.h"
#include "logging/scatterrequest.h"
#include "logging/scatterresult.h"
#include "logging/scatterscan.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QComboBox;
class QMainWindow;
class RecordedDataServices;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimer;
class ScatterPlotView;
class ScatterSource;

class ScatterWindow : public QWidget
{
    Q_OBJECT

public:
    // Makes the window's source of rows; called once, on the worker thread.
    using SourceFactory = std::function<std::unique_ptr<ScatterSource>()>;

    ScatterWindow(SourceFactory makeSource, const QString &title, QWidget *parent = nullptr);
    ~ScatterWindow() override;

    static ScatterWindow *forCsvLog(const QString &path, QWidget *parent = nullptr);
    static ScatterWindow *forStoredRun(
        const QString &dbFile, int jobId, const QString &title, QWidget *parent = nullptr);

    // Puts a "Scatter / histogram" action on the tool bar of a window over recorded data (host);
    // it opens the window make() builds in services' document area (or on its own when services
    // is null). Returns the action.
    static QAction *addOpener(QMainWindow *host, RecordedDataServices *services,
        std::function<ScatterWindow *()> make);

    // Shows the view of request (its columns, bins, ranges and filters) once it is read; the
    // controls follow it. Before the columns are known it waits for them.
    void setRequest(const ScatterRequest &request);
    ScatterRequest request() const { return m_request; }
    // The view shown; null before the first.
    std::shared_ptr<const ScatterResult> result() const;
    // The run's columns ("name [unit]"), in the order of the row shape; empty before they are
    // known. numericColumns()[i] false for a column of text.
    QStringList columnNames() const { return m_columnNames; }
    const std::vector<ScatterScan::ColumnRange> &columnRanges() const { return m_ranges; }
    // The column named name (without its unit), or -1.
    int columnOf(const QString &name) const;

    // Saves the figure shown as PNG, on this thread; false with the reason in error.
    bool savePng(const QString &path, QString *error = nullptr) const;
    // Saves the bins shown as CSV on the worker; exported() tells how it went.
    void saveCsv(const QString &path);

    ScatterPlotView *plotView() const { return m_view; }
    QComboBox *kindBox() const { return m_kind; }
    QComboBox *xBox() const { return m_x; }
    QComboBox *yBox() const { return m_y; }
    QComboBox *colourBox() const { return m_colour; }
    QSpinBox *xBinsBox() const { return m_xBins; }
    QSpinBox *yBinsBox() const { return m_yBins; }
    QComboBox *filterBox() const { return m_filter; }
    QLineEdit *filterFromEdit() const { return m_filterFrom; }
    QLineEdit *filterToEdit() const { return m_filterTo; }
    QLabel *statusLabel() const { return m_status; }

signals:
    // The run's columns are known (the first pass ended).
    void columnsKnown();
    // A view was read and is shown.
    void resultShown();
    // The run or a view could not be read; message says why.
    void failed(QString message);
    void exported(QString path, bool ok, QString error);

private:
    struct Worker;

    void buildControls();
    void startOpening();
    void onOpened(QStringList names, std::vector<bool> numeric,
        std::vector<ScatterScan::ColumnRange> ranges, qint64 rows);
    void onResult(std::shared_ptr<const ScatterResult> result, quint64 generation);
    void onFailed(const QString &message, quint64 generation);
    // The controls as a request; scheduled so that a burst of changes reads the run once.
    void onControlsChanged();
    void requestFromControls();
    void showRequestInControls(const ScatterRequest &request);
    void startBinning();
    // Worker thread: hands the progress of a pass (what it does) to showProgress, at most five
    // times a second.
    ScatterScan::Progress progressTo(LoaderThread::Task &task, const QString &what);
    void showProgress(const QString &what, double done, qint64 rows);
    void saveCsvAs();
    void savePngAs();

    SourceFactory m_makeSource;
    std::shared_ptr<Worker> m_worker; // touched by the worker thread only, after the start
    std::unique_ptr<LoaderThread> m_thread;
    ScatterRequest m_request;
    bool m_opened = false;
    bool m_showingRequest = false;
    quint64 m_generation = 0;
    QStringList m_columnNames;
    std::vector<bool> m_numeric;
    std::vector<ScatterScan::ColumnRange> m_ranges;
    qint64 m_rows = 0;

    ScatterPlotView *m_view = nullptr;
    QComboBox *m_kind = nullptr;
    QComboBox *m_x = nullptr;
    QComboBox *m_y = nullptr;
    QComboBox *m_colour = nullptr;
    QSpinBox *m_xBins = nullptr;
    QSpinBox *m_yBins = nullptr;
    QComboBox *m_filter = nullptr;
    QLineEdit *m_filterFrom = nullptr;
    QLineEdit *m_filterTo = nullptr;
    QPushButton *m_savePng = nullptr;
    QPushButton *m_saveCsv = nullptr;
    QLabel *m_status = nullptr;
    QTimer *m_changes = nullptr;
};
