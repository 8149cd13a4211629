/*
 * Shows the results of one job live: a table beside a stack of plots, one per checked result.
 * Calls of the feed are queued to the GUI thread, where the plots take the samples of each job,
 * while the table follows from a coalescing timer in realtime mode and from the ticks of the
 * refresh timer. Checking a table row adds or removes a plot in m_plotWidgets, keyed by result
 * name; containersOf caches lookups in that map, so a change to the map must invalidate the cache.
 * Pausing, closing and editing the argument take the job out of the JobQueue or put it back.
 */
#include "plots/ui/plotwindow.h"

#include "core/appsettings.h"
#include "core/cjobresultpair.h"
#include "core/datareceiver.h"
#include "core/globaljobreceiver.h"
#include "core/jobqueue.h"
#include "core/morvalog.h"
#include "core/translationmgr.h"
#include "core/utf8.h"
#include "plots/customqwtcurve.h"
#include "plots/phonestreamlines.h"
#include "plots/phonestreamsink.h"
#include "plots/plotcsvexport.h"
#include "plots/plotwindowservices.h"
#include "plots/resulttablemodel.h"
#include "plots/ui/curvetracker.h"
#include "plots/ui/plotwidget.h"
#include "plots/ui/plotwidgetcontainer.h"
#include "plots/ui/resulttableview.h"

#include "ui_plotwindow.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLocale>
#include <QMenu>
#include <QMutexLocker>
#include <QPixmap>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QVBoxLayout>

#include <initializer_list>
#include <utility>
#include <vector>

namespace {

const char *const PlotWindowLog = "plotwindow";

// The menu texts double as command ids: runContextMenuEntry compares the chosen text with them, so
// they must differ from each other and from the refresh rate texts.
const char *const MenuJobParameters = "Job parameters";
const char *const MenuResetGraph = "Reset graph";
const char *const MenuScreenshot = "Screenshot";
const char *const MenuSaveCsv = "Save CSV";
const char *const MenuSelectAll = "Select All";
// The caption of the mark button is also its state: on_btnMarkAll_clicked reads it to tell whether
// the next click checks or unchecks.
const char *const MarkAllText = "Mark all";
// Realtime refreshes of the table come at most this often: ten times a second, faster than values
// can be read, and a table repaint costs more than a plot's new samples.
constexpr int TableRefreshMs = 100;
// In milliseconds; 1000 / 33 gives about 30 redraw ticks a second.
constexpr int PlotRedrawMs = 33;
const char *const UnmarkText = "Unmark";

// The text is a pattern, not a literal: "a.c" also finds "abc". Only column 0 is searched, and the
// proxy is owned by the given parent.
QSortFilterProxyModel *newFilterProxy(
    QObject *parent, QAbstractItemModel *source, const QString &text)
{
    auto *proxy = new QSortFilterProxyModel(parent);
    proxy->setSourceModel(source);
    proxy->setFilterKeyColumn(0);
    proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    proxy->setFilterRegularExpression(
        QRegularExpression(text, QRegularExpression::CaseInsensitiveOption));
    return proxy;
}

// The numeric formats that bulk marking accepts, asked through isEligibleRow; a single check in
// onItemChecked does not pass through here.
bool isPlottableFormat(int32_t format)
{
    return format == CJobResult::FormatInteger || format == CJobResult::FormatLong
        || format == CJobResult::FormatReal;
}

} // namespace

// The order in here matters: the form has to exist before the scroll area can join its splitter,
// the model before the proxy that filters it, and the receiver starts last, when the widgets its
// jobs end up in are ready.
PlotWindow::PlotWindow(const CJob &job, QWidget *parent)
    : QWidget(parent)
    , m_perfTimer(QStringLiteral("PlotWindow::handleJobResult"), 2000)
    , m_job(job)
    , m_ui(new Ui::PlotWindow)
{
    // close() also deletes the window, so it has to live on the heap and a plain pointer to it is
    // dead after closing.
    setAttribute(Qt::WA_DeleteOnClose);
    MLOG_DEBUG(PlotWindowLog, ">plotWindow");

    m_translator = TranslationMgr::instance();
    const AppSettings &settings = AppSettings::instance();
    // Read before applyRefreshState below writes the same setting again.
    const QVariant storedRate = settings.get(SettingsKeys::GraphFps);
    // Taken once for the life of the window: a changed setting reaches windows opened later, not
    // the plots added to this one.
    m_ownThreads = settings.get(SettingsKeys::GraphThreads);

    // Each resizeEvent restarts this timer, so it fires once, 200 ms after the last of them.
    m_resizeTimer.setSingleShot(true);
    m_resizeTimer.setInterval(200);
    connect(&m_resizeTimer, &QTimer::timeout, this, &PlotWindow::resizeDone);
    m_refreshTimer.setInterval(PlotRefreshRate::DefaultIntervalMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &PlotWindow::timerTimeout);
    m_tableTimer.setSingleShot(true);
    m_tableTimer.setInterval(TableRefreshMs);
    connect(&m_tableTimer, &QTimer::timeout, this, &PlotWindow::showTableJob);

    m_ui->setupUi(this);

    m_scrollArea = new QScrollArea(m_ui->splitter);
    // Lets the inner widget follow the size of the area; without it the plots would not share the
    // height of the window.
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setStyleSheet(QStringLiteral("background: #1a1d24; border: none;"));
    auto *inner = new QWidget(m_scrollArea);
    inner->setStyleSheet(QStringLiteral("background: #1a1d24;"));
    m_plotLayout = new QVBoxLayout(inner);
    m_plotLayout->setSpacing(0);
    m_plotLayout->setContentsMargins(0, 0, 0, 0);
    // This stretch stays the last item of the layout: addPlotWidget inserts in front of it, which
    // keeps the plots in the order they were checked.
    m_plotLayout->addStretch();
    m_scrollArea->setWidget(inner);
    m_ui->splitter->addWidget(m_scrollArea);
    m_ui->splitter->setStretchFactor(0, 3);
    m_ui->splitter->setStretchFactor(1, 7);
    // The first layout splits by the same 3 : 7, not by the table's wide size hint.
    m_ui->splitter->setSizes({3000, 7000});
    m_ui->btnStreaming->hide();
    // The rate beside it is taken over the last seconds; there is nothing to restart.
    m_ui->btnThroughPut->hide();
    // Until the main window's services say otherwise, the views of other layers cannot be opened.
    m_ui->btnMultiCurve->setEnabled(false);
    m_ui->btnGauge->setEnabled(false);
    m_ui->btnDataLog->setEnabled(false);

    setWindowTitle(morva::fromUtf8(m_job.displayName.empty() ? m_job.jobName : m_job.displayName));
    // setupUi has already connected the on_ slots, and filling the combo box changes its index.
    // The guard keeps the slot from applying and storing a rate that nobody chose.
    m_fillingCombo = true;
    for (const PlotRefreshRate::Entry &entry : PlotRefreshRate::entries())
        m_ui->cmbRefreshRate->addItem(entry.text, entry.rate);
    const PlotRefreshRate::State initial = PlotRefreshRate::initial(storedRate);
    m_ui->cmbRefreshRate->setCurrentIndex(initial.index);
    m_fillingCombo = false;
    applyRefreshState(initial);

    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &PlotWindow::contextMenu);
    // Used as the decimal separator of the CSV export, a comma on a German system for example.
    m_decimalPoint = QLocale::system().decimalPoint().at(0);

    ResultTableModel *model = m_ui->tableView->tableModel();
    // Connected to the source model, not to the proxy, so the row that arrives is a source row and
    // needs no mapping.
    connect(model, &ResultTableModel::itemChecked, this, &PlotWindow::onItemChecked);
    m_proxy = newFilterProxy(this, model, m_ui->txtFilter->text());
    m_ui->tableView->setModel(m_proxy);
    m_ui->tableView->horizontalHeader()->setStretchLastSection(true);

    m_startTime = 0;
    MLOG_DEBUG(PlotWindowLog, "<plotWindow");
    // setChecked does not emit clicked, so on_chkTranslate_clicked does not run and the setting is
    // not written back.
    m_ui->chkTranslate->setChecked(settings.get(SettingsKeys::PlotWindowTranslate));

    // A click on the window's own area gives it the focus, so that its keys reach it.
    setFocusPolicy(Qt::ClickFocus);
    // These controls can hold the key focus themselves; the filter passes window keys pressed in
    // them on to the window. The filter text box is left out, so that a space or an R can be typed
    // there.
    for (QWidget *child : std::initializer_list<QWidget *>{m_ui->btnMarkAll, m_ui->btnMultiCurve,
             m_ui->btnGauge, m_ui->btnDataLog, m_ui->btnStreaming, m_ui->btnThroughPut,
             m_ui->chkTranslate, m_ui->cmbRefreshRate, m_ui->tableView})
        child->installEventFilter(this);

    // Kept to the end: jobs can come in from here on, and they need the form, the model and the
    // timers set up above.
    m_receiverLink.start(2, &m_job);
    m_receiver = m_receiverLink.receiver();
    m_throughputClock.start();
}

// The job is withdrawn and the link shut down before any widget goes, so that the feed ends while
// its targets still exist.
PlotWindow::~PlotWindow()
{
    GlobalJobReceiver::instance()->removeJob(m_job);
    // Cleared first, so that the null checks on m_receiver hold for whatever still runs during the
    // teardown.
    m_receiver = nullptr;
    m_receiverLink.shutdown();
    m_ui->tableView->clearModel();
    // The containers go before the form, so no plot outlives the layout that holds it.
    for (PlotWidgetContainer *container : std::as_const(m_plotWidgets))
        delete container;
    // Emptied at once, so that the map holds no pointers to deleted containers during the rest of
    // the teardown.
    m_plotWidgets.clear();
    // Frees only the struct of pointers; the widgets themselves are children of the window and go
    // with the QWidget destructor.
    delete m_ui;
    MLOG_DEBUG(PlotWindowLog, "~PlotWindow");
}

// Null is allowed and puts the buttons back to disabled or hidden. What the services can do is
// asked here for the look of the buttons; the multi-curve, gauge and streaming clicks ask again,
// as the answer can change in between.
void PlotWindow::setServices(PlotWindowServices *services)
{
    m_services = services;
    m_ui->btnMultiCurve->setEnabled(services && services->canCreateMultiCurveDockWindow());
    m_ui->btnGauge->setEnabled(services && services->canOpenGaugeGrid());
    m_ui->btnDataLog->setEnabled(services != nullptr);
    m_ui->btnStreaming->setVisible(services != nullptr);
    refreshStreamingButton();
}

// A dialog that already exists counts as ready, whatever the services say about making a new one.
void PlotWindow::refreshStreamingButton()
{
    // Enabled either way: without a relay a click is how the user learns what to set.
    m_ui->btnStreaming->setEnabled(m_services != nullptr);
    if (m_streamingDialog || (m_services && m_services->canCreateStreamingDialog()))
        m_ui->btnStreaming->setToolTip(
            tr("Streams this window's values to a phone through the relay: the dialog shows the "
               "link and its QR code for the phone's camera."));
    else
        m_ui->btnStreaming->setToolTip(
            tr("Phone streaming needs a relay: its host and shared secret. Click to set them up "
               "(also under Tools > Phone Streaming Relay...)."));
}

ResultTableView *PlotWindow::tableView() const
{
    return m_ui->tableView;
}

QString PlotWindow::statusText() const
{
    return m_ui->errorStatus->text();
}

QString PlotWindow::jobTimeText() const
{
    return m_ui->lblJobTime->text();
}

QString PlotWindow::throughputText() const
{
    return m_ui->lblThroughPut->text();
}

// ---- feed ------------------------------------------------------------------------------------

void PlotWindow::handleJobResult(JobPtr job)
{
    // Queued to this window: pending calls are dropped with it should it go first.
    QMetaObject::invokeMethod(
        this, [this, job] { handleJobOnGuiThread(job); }, Qt::QueuedConnection);
}

// The job is copied into the queued call, so the caller's object may be gone by the time it runs.
void PlotWindow::onNewJob(const CJob &job)
{
    QMetaObject::invokeMethod(
        this, [this, job] { newJobOnGuiThread(job); }, Qt::QueuedConnection);
}

void PlotWindow::onUnitsChanged(const CJob &job)
{
    QMetaObject::invokeMethod(
        this,
        [this, job] {
            // What the lambda captured is const, while the update may translate the job in place,
            // so it works on a copy.
            CJob shown = job;
            updateResultsTableWithJob(shown, false);
        },
        Qt::QueuedConnection);
}

void PlotWindow::onTimeBaseChanged(const QString &timeBase)
{
    QMetaObject::invokeMethod(
        this, [this, timeBase] { timeBaseOnGuiThread(timeBase); }, Qt::QueuedConnection);
}

void PlotWindow::timeBaseOnGuiThread(const QString &timeBase)
{
    m_timeBase = timeBase;
    // No curve holds values of two bases: what the old one left goes.
    resetPlotWidgets();
    // The old start time means nothing in the new base. The next job brings the first time in it,
    // and handleJobOnGuiThread starts the plots there.
    m_startAtNextJob = true;
    for (PlotWidgetContainer *container : std::as_const(m_plotWidgets))
        container->plotWidget()->curveTracker()->setTimeBase(timeBase);
}

// Queued in the same way as the results: posted from the same thread, a failure keeps its place
// among them, and the curves break after the samples that came before it.
void PlotWindow::handleJobFailure(JobPtr job, int status)
{
    Q_UNUSED(status)
    QMetaObject::invokeMethod(
        this, [this, job] { failureOnGuiThread(job); }, Qt::QueuedConnection);
}

void PlotWindow::failureOnGuiThread(const JobPtr &job)
{
    if (!job)
        return;
    // The break is made while paused too, since it belongs to the data; the error text below is
    // held back then, so that the label goes on saying "Paused".
    for (PlotWidgetContainer *container : std::as_const(m_plotWidgets))
        container->plotWidget()->breakCurves(job->lastExecTime);
    if (!m_paused && !job->errorText.empty())
        m_ui->errorStatus->setText(QStringLiteral("  Error: ") + morva::fromUtf8(job->errorText));
}

// The path of every job that comes in: a pending start time first, then the samples into the
// plots, then the redraw requests, so that a redraw finds the new samples. The table is not
// touched here; it gets the job later through m_tableJob.
void PlotWindow::handleJobOnGuiThread(const JobPtr &jobPtr)
{
    if (!jobPtr)
        return;
    PerfTimer::Scope timing(m_perfTimer);
    const CJob &job = *jobPtr;
    // Taken before the plots do their work, so that the time sent to the phone does not include
    // it.
    const qint64 handledAt = QDateTime::currentMSecsSinceEpoch();
    // Has to come before the samples are handed over: a plot counts x from its start time, so a
    // sample taken earlier would be placed by the old one.
    if (m_startAtNextJob) {
        m_startAtNextJob = false;
        setStartTime(job.lastExecTime);
    }
    // Sent once after each ready call of the dialog, and before the values of the same job, so
    // that the columns are announced before their numbers. The translation works on a copy because
    // the job is shared.
    if (m_streamingDialog && m_sendColumnsLine) {
        m_sendColumnsLine = false;
        CJob translated = job;
        m_translator->translateJob(translated);
        m_streamingDialog->sendData(PhoneStreamLines::columnLine(translated, m_job));
    }
    // With neither a plot nor a phone there is nobody to take the samples, and the lookup is
    // spared.
    if (m_streamingDialog || !m_plotWidgets.isEmpty()) {
        // Runs parallel to job.results: entry i is the plot of result i, or null when that result
        // is not plotted.
        const std::vector<PlotWidgetContainer *> &plots = containersOf(job);
        for (std::size_t i = 0; i < plots.size(); ++i) {
            if (plots[i])
                plots[i]->plotWidget()->onJobResultUpdated(job.results[i], job, 0);
        }
        if (m_streamingDialog)
            m_streamingDialog->sendData(PhoneStreamLines::valuesLine(job, handledAt));
    }
    // Only the display waits for a resize or a slower rate; the samples above were taken either
    // way, so no gap is left in the curves.
    if (m_realtime && !m_resizing) {
        redrawPlots(job);
        // The table shows the newest job at most ten times a second, however many jobs came: a
        // table refresh per job costs more than the screen can show.
        m_tableJob = jobPtr;
        // Started only when idle. Restarting it for each job would put the refresh off again and
        // again: with a job every 10 ms it would never fire, whereas now it fires after 100 ms and
        // shows the newest of about ten jobs.
        if (!m_tableTimer.isActive())
            m_tableTimer.start();
    }
}

void PlotWindow::showTableJob()
{
    // Emptying the slot while reading it means that a job is shown once and its shared data is not
    // held on to until the next one.
    const JobPtr job = std::exchange(m_tableJob, JobPtr());
    if (!job || m_resizing)
        return;
    m_ui->tableView->updateJobResults(*job, true);
    m_ui->tableView->refresh(true);
    // Compared first, so that the label is not set anew at each of up to ten refreshes a second.
    if (!m_paused && m_ui->errorStatus->text() != QLatin1String("Status: OK"))
        m_ui->errorStatus->setText(QStringLiteral("Status: OK"));
}

// For a job whose set of results may be new: the table rows are built afresh, which also removes
// the plots, and only then filled and measured. The job comes by value because the update may
// translate it.
void PlotWindow::newJobOnGuiThread(CJob job)
{
    createTableItems(job);
    updateResultsTableWithJob(job, false);
    m_ui->tableView->resizeColumnToContents(0);
    m_ui->tableView->resizeColumnToContents(1);
    fitTableWidth();
}

void PlotWindow::fitTableWidth()
{
    // The value column is what the table is for: the table gets the width to show it whole, up to
    // three fifths of the window, and a name column too wide for that is narrowed instead.
    ResultTableView *table = m_ui->tableView;
    QSplitter *splitter = m_ui->splitter;
    if (!splitter->isVisible())
        return; // not laid out yet: its sizes are not the window's
    const QList<int> sizes = splitter->sizes();
    if (sizes.size() < 2)
        return;
    // Side 0 of the splitter is the table, side 1 the plots.
    const int total = sizes.at(0) + sizes.at(1);
    if (total <= 0)
        return;
    const int needed = table->widthForAllColumns();
    const int limit = total * 3 / 5;
    // With a total of 1000 the limit is 600: a table that needs 450 gets 450 and leaves 550, one
    // that needs 800 gets 600 and leaves 400.
    const int width = qMin(needed, limit);
    // The table is only ever widened here, so a wider one set by the user stays.
    if (width > sizes.at(0))
        splitter->setSizes({width, total - width});
    table->narrowNameColumnToShowValues();
}

void PlotWindow::createTableItems(CJob &job)
{
    MLOG_DEBUG(
        PlotWindowLog, QStringLiteral(">createTableItems, rows:%1").arg(job.getResultCount()));
    MLOG_DEBUG(PlotWindowLog, QStringLiteral("  plotWidgets count:%1").arg(m_plotWidgets.size()));
    // A copy of the keys, because removePlotWidget takes entries out of the map while this loop
    // runs.
    const QStringList names = m_plotWidgets.keys();
    for (const QString &name : names)
        removePlotWidget(name);
    MLOG_DEBUG(PlotWindowLog,
        QStringLiteral("  view rowcount after remove:%1").arg(m_ui->tableView->rowCount()));
    m_ui->tableView->resetModel(job);
    m_ui->tableView->setJob(job);
    MLOG_DEBUG(PlotWindowLog, "<createTableItems");
}

// Changes the job it is given: unless only values are asked for, a checked translate box has it
// translated in place. Callers therefore pass a job of their own, not the one the receiver shares.
void PlotWindow::updateResultsTableWithJob(CJob &job, bool valuesOnly)
{
    MLOG_DEBUG(PlotWindowLog,
        QStringLiteral(">updateResultsTableWithJob,res count:%1").arg(job.getResultCount()));
    if (!valuesOnly && m_ui->chkTranslate->isChecked())
        m_translator->translateJob(job);
    redrawPlots(job);
    m_ui->tableView->updateJobResults(job, valuesOnly);
    m_ui->tableView->refresh(valuesOnly);
    MLOG_DEBUG(PlotWindowLog, "<updateResultsTableWithJob");
}

// ---- refresh ---------------------------------------------------------------------------------

void PlotWindow::timerTimeout()
{
    // Before the first job there is neither a rate nor a value to show, so the labels keep what
    // they have.
    if (!m_receiver || m_receiver->receivedCount() == 0)
        return;
    // Takes the running total, not the messages since the last tick; the elapsed time goes with it
    // because the ticks are not evenly spaced.
    m_throughput.sample(m_throughputClock.elapsed(), m_receiver->receivedCount());
    // A width of 8 with one decimal pads the number, so 250 is written as "   250.0" and the text
    // keeps its length while the rate changes.
    m_ui->lblThroughPut->setText(
        QStringLiteral("%1 msg / sec").arg(m_throughput.rate(), 8, 'f', 1));
    const JobPtr last = m_receiver->getLastJob();
    if (!last)
        return;
    // The receiver's job is shared and never changed: only the values are shown, so no copy.
    updateStatusLabels(*last);
    redrawPlots(*last);
    m_ui->tableView->updateJobResults(*last, true);
    m_ui->tableView->refresh(true);
}

// Only asks for the redraws; each plot coalesces them into its own tick. A container shows a
// single result, so its curve 0 is the one meant, and a plot that has no curve yet is passed over.
void PlotWindow::redrawPlots(const CJob &job)
{
    for (PlotWidgetContainer *container : containersOf(job)) {
        if (!container)
            continue;
        if (CustomQwtCurve *curve = container->plotWidget()->curveAt(0))
            container->plotWidget()->redrawCurve(curve);
    }
}

// Gives one entry per result of the job, in the same order: with results a, b and c of which only
// b is plotted, the entries are null, the plot of b, null. Code that inserts into or takes from
// m_plotWidgets must clear m_containerCacheValid, or a removed container would still be handed
// out. The reference holds the answer for this job until a job with other names is asked for.
const std::vector<PlotWidgetContainer *> &PlotWindow::containersOf(const CJob &job)
{
    // Kept for the result names last seen: the runs of one job name their results alike, so the
    // names are looked up once, not for every result of every job.
    bool same = m_containerCacheValid && m_cachedNames.size() == job.results.size();
    // The size test above keeps the index in range, and the loop ends at the first name that
    // differs.
    for (std::size_t i = 0; same && i < job.results.size(); ++i)
        same = m_cachedNames[i] == job.results[i].name;
    if (!same) {
        m_cachedNames.clear();
        m_cachedContainers.clear();
        for (const CJobResult &result : job.results) {
            m_cachedNames.push_back(result.name);
            m_cachedContainers.push_back(
                m_plotWidgets.value(morva::fromUtf8(result.name), nullptr));
        }
        m_containerCacheValid = true;
    }
    return m_cachedContainers;
}

void PlotWindow::updateStatusLabels(const CJob &job)
{
    if (!m_paused) {
        m_ui->lblJobTime->setText(QString::asprintf("Job: % 4d ms", int(job.runningTime)));
        // How long ago the job ran; a job that never ran (time 0) has no age to show.
        if (job.lastExecTime > 0) {
            const qint64 ui = QDateTime::currentMSecsSinceEpoch() - job.lastExecTime;
            m_ui->lblUI->setText(QString::asprintf("UI: % 4lld ms", static_cast<long long>(ui)));
        } else {
            m_ui->lblUI->setText(QStringLiteral("UI:    - ms"));
        }
        // A job that ran again after a failure says so: the error does not stay for good.
        if (!job.errorText.empty())
            m_ui->errorStatus->setText(
                QStringLiteral("  Error: ") + morva::fromUtf8(job.errorText));
        else if (m_ui->errorStatus->text().startsWith(QLatin1String("  Error: ")))
            m_ui->errorStatus->setText(QStringLiteral("Status: OK"));
    }
    // Outside the pause test, so this label changes while paused too. It is cleared for a job
    // without a telegram, or the time of an earlier one would stay on show.
    if (job.hasTelegram())
        m_ui->lblReadyWait->setText(QString::asprintf("RWait: % 4d ms", int(job.responseTime)));
    else
        m_ui->lblReadyWait->clear();
}

// Mode, timer and stored setting change together here, so that they agree. The interval is set
// even when the timer is stopped, because a later start() without an argument uses it.
void PlotWindow::applyRefreshState(const PlotRefreshRate::State &state)
{
    m_realtime = state.realtime;
    m_refreshTimer.setInterval(state.intervalMs);
    if (state.timerRunning)
        m_refreshTimer.start();
    else
        m_refreshTimer.stop();
    AppSettings::instance().setValue(SettingsKeys::GraphFps, state.stored);
}

void PlotWindow::on_cmbRefreshRate_currentIndexChanged(int index)
{
    if (m_fillingCombo)
        return;
    // Built from the live members, not from the last choice in the box: the context menu can have
    // changed the mode and the interval since.
    PlotRefreshRate::State current;
    current.realtime = m_realtime;
    current.timerRunning = m_refreshTimer.isActive();
    current.intervalMs = m_refreshTimer.interval();
    applyRefreshState(PlotRefreshRate::selected(index, current));
}

// start(ms) sets the interval and also runs a timer that was stopped.
void PlotWindow::setRefreshInterval(int ms)
{
    m_refreshTimer.start(ms);
}

// ---- plots -----------------------------------------------------------------------------------

void PlotWindow::onItemChecked(int row, int col, Qt::CheckState state)
{
    MLOG_DEBUG(PlotWindowLog, ">onItemChecked");
    // The cell carries the whole result as a variant; if it held none, value() would give a
    // default-constructed one.
    const CJobResult result = m_ui->tableView->tableModel()->cellData(row, col).value<CJobResult>();
    if (col == 0) {
        if (state == Qt::Checked)
            addPlotWidget(result);
        else
            removePlotWidget(morva::fromUtf8(result.name));
    }
    MLOG_DEBUG(PlotWindowLog, "<onItemChecked");
}

// Makes one plot per result name; a second call for the same name returns before anything is built
// or signalled.
void PlotWindow::addPlotWidget(const CJobResult &result)
{
    const QString name = morva::fromUtf8(result.name);
    {
        // The scope of the lock ends before the signal is emitted, so that slots can call back
        // into the window without the mutex being held.
        QMutexLocker locker(&m_mutex);
        MLOG_DEBUG(PlotWindowLog, QStringLiteral(">addPlotWidget:") + name);
        if (m_plotWidgets.contains(name)) {
            MLOG_DEBUG(PlotWindowLog, "result already exists");
            return;
        }
        MLOG_DEBUG(PlotWindowLog, "result NOT FOUND");
        QElapsedTimer clock;
        clock.start();
        auto *container = new PlotWidgetContainer(this, m_ownThreads);
        MLOG_DEBUG(PlotWindowLog,
            QStringLiteral("  PlotWidgetContainer created in %1 ms").arg(clock.restart()));
        container->plotWidget()->setPlotAllResults(true);
        // A window holds a plot per result: each draws its new samples thirty times a second.
        container->plotWidget()->setRedrawInterval(PlotRedrawMs);
        // Zero stands for "not set yet". The first plot fixes the time and later ones are given
        // the same, so that the time axes of all plots count from one moment.
        if (m_startTime == 0)
            m_startTime = QDateTime::currentMSecsSinceEpoch();
        container->plotWidget()->setStartTime(m_startTime);
        container->plotWidget()->curveTracker()->setTimeBase(m_timeBase);
        CJobResultPair pair(m_job, result);
        container->setResultPair(pair);
        MLOG_DEBUG(PlotWindowLog, QStringLiteral(">adding pair: %1:%2").arg(pair.jobKey, name));
        MLOG_DEBUG(PlotWindowLog, QStringLiteral("  addCurve in %1 ms").arg(clock.restart()));
        m_plotWidgets.insert(name, container);
        // The names of the next job may be the same as before while the entry for this one is no
        // longer null; the cache cannot notice that by itself.
        m_containerCacheValid = false;
        // The plots share the height the window has (the stretch after them takes it only while
        // there is none); below 180 px each, the area scrolls.
        m_plotLayout->insertWidget(m_plotLayout->count() - 1, container, 1);
        container->setMinimumHeight(180);
        MLOG_DEBUG(PlotWindowLog, QStringLiteral("  addWidget in %1 ms").arg(clock.restart()));
    }
    emit plotWidgetStatusChanged(0, m_job, name);
    MLOG_DEBUG(PlotWindowLog, "<addPlotWidget");
}

// A name without a plot changes nothing and sends no signal.
void PlotWindow::removePlotWidget(const QString &name)
{
    bool removed = false;
    {
        QMutexLocker locker(&m_mutex);
        MLOG_DEBUG(PlotWindowLog, QStringLiteral(">removePlotWidget:") + name);
        // Out of the map first, so that no later job finds the container. It is hidden at once but
        // deleted only back in the event loop, so that code still running in it can finish.
        if (PlotWidgetContainer *container = m_plotWidgets.take(name)) {
            m_containerCacheValid = false;
            m_plotLayout->removeWidget(container);
            container->hide();
            container->deleteLater();
            MLOG_DEBUG(PlotWindowLog, QStringLiteral(" remove really:") + name);
            removed = true;
        }
    }
    if (removed)
        emit plotWidgetStatusChanged(0, m_job, name);
    MLOG_DEBUG(PlotWindowLog, "<removePlotWidget");
}

// Remembered for plots added later, as well as passed on to those already open.
void PlotWindow::setStartTime(qlonglong startTime)
{
    MLOG_DEBUG(PlotWindowLog, QStringLiteral("setStartTime:%1").arg(startTime));
    m_startTime = startTime;
    for (PlotWidgetContainer *container : std::as_const(m_plotWidgets))
        container->plotWidget()->setStartTime(startTime);
}

void PlotWindow::resetPlotWidgets()
{
    // The replot shows the emptied plot now; otherwise the old lines would stay on the screen
    // until something else asked for a redraw.
    for (PlotWidgetContainer *container : std::as_const(m_plotWidgets)) {
        container->plotWidget()->resetCurves();
        container->plotWidget()->replot();
    }
}

// ---- commands --------------------------------------------------------------------------------

bool PlotWindow::isEligibleRow(int sourceRow) const
{
    const CJobResult result
        = m_ui->tableView->tableModel()->cellData(sourceRow, 0).value<CJobResult>();
    return isPlottableFormat(result.format);
}

// Goes over the rows that pass the filter, so a typed filter limits what is marked. Each change is
// made through the model, whose itemChecked signal then adds or removes the plot as a single click
// would.
void PlotWindow::setAllChecked(bool uncheck)
{
    // Painting is held back until the loop is through, so that the area is not repainted for each
    // plot that joins or leaves.
    m_scrollArea->setUpdatesEnabled(false);
    const bool wereBlocked = m_scrollArea->blockSignals(true);
    const Qt::CheckState state = uncheck ? Qt::Unchecked : Qt::Checked;
    for (int row = 0; row < m_proxy->rowCount(); ++row) {
        const QModelIndex index = m_proxy->index(row, 0);
        if (isEligibleRow(m_proxy->mapToSource(index).row()))
            m_proxy->setData(index, int(state), Qt::CheckStateRole);
    }
    // Puts back the state found before, so that a block set by a caller survives.
    m_scrollArea->blockSignals(wereBlocked);
    m_scrollArea->setUpdatesEnabled(true);
}

void PlotWindow::on_btnMarkAll_clicked()
{
    if (m_ui->btnMarkAll->text() == QLatin1String(MarkAllText)) {
        setAllChecked(false);
        m_ui->btnMarkAll->setText(QString::fromLatin1(UnmarkText));
    } else {
        setAllChecked(true);
        m_ui->btnMarkAll->setText(QString::fromLatin1(MarkAllText));
    }
}

// Replots explicitly because a paused plot gets no new samples that would bring the new colour to
// the screen.
void PlotWindow::colourFirstCurves(const QColor &colour)
{
    for (PlotWidgetContainer *container : std::as_const(m_plotWidgets)) {
        if (CustomQwtCurve *curve = container->plotWidget()->curveAt(0)) {
            curve->setColor(colour);
            container->plotWidget()->replot();
        }
    }
}

// A pause takes the job out of the queue, so its values stop at the source instead of being
// ignored here; m_paused itself keeps the status texts from being overwritten.
void PlotWindow::togglePause()
{
    if (!m_paused) {
        m_paused = true;
        m_ui->errorStatus->setText(QStringLiteral("Paused"));
        JobQueue::instance()->removeJob(m_job);
        colourFirstCurves(Qt::gray);
    } else {
        m_paused = false;
        colourFirstCurves(Qt::blue);
        // The queue is given a copy, so that nothing it does to its argument reaches m_job.
        CJob queued = m_job;
        JobQueue::instance()->addJob(queued);
    }
}

// The whole set of modifiers is compared: Ctrl+S counts, Ctrl+Shift+S does not. Space, R and F1
// count unless Ctrl alone is held, so Shift+R still resets. The keys and conditions here must
// match those in keyPressEvent, since a key claimed here is kept from the other widgets.
bool PlotWindow::isWindowKey(const QKeyEvent &event)
{
    const bool ctrlOnly = event.modifiers() == Qt::ControlModifier;
    switch (event.key()) {
    case Qt::Key_E:
    case Qt::Key_S:
        return ctrlOnly;
    case Qt::Key_Space:
    case Qt::Key_R:
    case Qt::Key_F1:
        return !ctrlOnly;
    default:
        return false;
    }
}

bool PlotWindow::event(QEvent *event)
{
    // Qt asks with this event before it runs a shortcut. Accepting it makes the key arrive as an
    // ordinary key press, so that a Ctrl+S shortcut elsewhere in the application does not take it.
    if (event->type() == QEvent::ShortcutOverride
        && isWindowKey(*static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

bool PlotWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The relay may have been set up from the menu since: the tip says what a click does now.
    if (watched == m_ui->btnStreaming && event->type() == QEvent::ToolTip)
        refreshStreamingButton();
    // Returning true keeps the key from the control that has the focus; a Space would otherwise
    // press the button or toggle the check box as well as pause.
    if (event->type() == QEvent::KeyPress && isWindowKey(*static_cast<QKeyEvent *>(event))) {
        keyPressEvent(static_cast<QKeyEvent *>(event));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void PlotWindow::keyPressEvent(QKeyEvent *event)
{
    MLOG_DEBUG(PlotWindowLog, QStringLiteral("PlotWindow::keyPressEvent:%1").arg(event->key()));
    const bool ctrlOnly = event->modifiers() == Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_E:
        if (ctrlOnly)
            saveScreenshot();
        break;
    case Qt::Key_S:
        if (ctrlOnly)
            saveCsv();
        break;
    case Qt::Key_Space:
        if (!ctrlOnly)
            togglePause();
        break;
    case Qt::Key_R:
    case Qt::Key_F1:
        if (!ctrlOnly)
            resetPlotWidgets();
        break;
    default:
        break;
    }
    // Accepted for every key, with or without a command, so that none travels on to the parent
    // widget.
    event->accept();
}

void PlotWindow::mouseDoubleClickEvent(QMouseEvent *event)
{
    Q_UNUSED(event)
    close();
}

// The caller owns the menu; contextMenu deletes it after use although it also has a parent, which
// would otherwise collect one menu per click until the window closes.
QMenu *PlotWindow::createContextMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    // The entries the window's keys also run name their key (F1 for the reset, as R does), so
    // that what a key does in this window can be found; their text alone tells the entries apart.
    const struct
    {
        const char *text;
        QKeySequence key;
    } entries[] = {{MenuJobParameters, {}}, {MenuResetGraph, QKeySequence(Qt::Key_F1)},
        {MenuScreenshot, QKeySequence(Qt::CTRL | Qt::Key_E)},
        {MenuSaveCsv, QKeySequence(Qt::CTRL | Qt::Key_S)}, {MenuSelectAll, {}}};
    for (const auto &entry : entries) {
        QAction *action = menu->addAction(QString::fromLatin1(entry.text));
        action->setShortcut(entry.key);
        // The key is there to be read: keyPressEvent runs the command, and the narrow context
        // keeps the menu's shortcut from competing with it.
        action->setShortcutContext(Qt::WidgetShortcut);
    }
    QMenu *speed = menu->addMenu(QStringLiteral("Display refresh speed"));
    for (const PlotRefreshRate::Entry &entry : PlotRefreshRate::entries())
        speed->addAction(entry.text);
    return menu;
}

void PlotWindow::contextMenu(const QPoint &pos)
{
    QMenu *menu = createContextMenu(this);
    QAction *chosen = menu->exec(mapToGlobal(pos));
    // Copied out before the menu is deleted, because its actions go with it. A menu dismissed
    // without a choice gives null, hence an empty text, and nothing runs.
    const QString text = chosen ? chosen->text() : QString();
    delete menu;
    if (!text.isEmpty())
        runContextMenuEntry(text);
}

// Finds the command by the text of the entry, so it can be run without a menu on the screen; a
// text that matches no entry does nothing.
void PlotWindow::runContextMenuEntry(const QString &text)
{
    if (text == QLatin1String(MenuJobParameters)) {
        if (m_services) {
            const QString argument
                = m_services->editJobArgument(this, morva::fromUtf8(m_job.argument));
            m_job.argument = morva::toUtf8(argument);
            MLOG_DEBUG(PlotWindowLog, QStringLiteral("after dialog, argument=") + argument);
        }
        JobQueue *queue = JobQueue::instance();
        // Out of the queue before it goes in again, so that the job with the new argument takes
        // the place of the earlier one.
        queue->removeJob(m_job);
        CJob queued = m_job;
        queue->addJob(queued);
    } else if (text == QLatin1String(MenuResetGraph)) {
        resetPlotWidgets();
    } else if (text == QLatin1String(MenuScreenshot)) {
        saveScreenshot();
    } else if (text == QLatin1String(MenuSaveCsv)) {
        saveCsv();
    } else if (text == QLatin1String(MenuSelectAll)) {
        setAllChecked(false);
    } else if (text == PlotRefreshRate::entries().at(0).text) {
        // The first entry of the rate list is the realtime one and the rest are timer rates, so
        // the order of that list matters here.
        m_realtime = true;
    } else {
        for (const PlotRefreshRate::Entry &entry : PlotRefreshRate::entries()) {
            if (entry.text == text) {
                // Unlike a choice in the combo box, this one is not written to the settings and
                // applies to this window alone.
                m_realtime = false;
                setRefreshInterval(PlotRefreshRate::intervalMs(entry.rate));
            }
        }
    }
}

void PlotWindow::on_btnMultiCurve_clicked()
{
    if (m_services && m_services->canCreateMultiCurveDockWindow())
        m_services->createMultiCurveDockWindow(m_job);
}

void PlotWindow::on_btnGauge_clicked()
{
    if (m_services && m_services->canOpenGaugeGrid())
        m_services->openGaugeGrid();
}

void PlotWindow::on_btnDataLog_clicked()
{
    if (m_services)
        m_services->openDataLogger();
}

// One of three things happens: a dialog made earlier is brought to the front, a missing relay
// leads to its setup, or the dialog is made now and kept for later clicks.
void PlotWindow::on_btnStreaming_clicked()
{
    refreshStreamingButton();
    if (!m_streamingDialog && m_services && !m_services->canCreateStreamingDialog()) {
        if (QDialog *setup = m_services->openStreamingSetup(this)) {
            // Once set up, the click goes on to what it was for.
            connect(setup, &QDialog::accepted, this, [this] {
                refreshStreamingButton();
                // Asked again before the click is repeated; without this test, a setup that was
                // accepted but did not suffice would open itself again at once.
                if (m_services && m_services->canCreateStreamingDialog())
                    on_btnStreaming_clicked();
            });
        }
        return;
    }
    if (!m_streamingDialog && m_services) {
        m_streamingDialog = m_services->createStreamingDialog(this);
        // The handler only sets a flag: the column line is made from a job, so it goes out with
        // the next one that arrives.
        if (m_streamingDialog)
            m_streamingDialog->setReadyToStreamHandler([this] { m_sendColumnsLine = true; });
    }
    // Still null when there are no services or they gave no dialog.
    if (!m_streamingDialog)
        return;
    QWidget *dialog = m_streamingDialog->widget();
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void PlotWindow::on_chkTranslate_clicked()
{
    AppSettings::instance().setValue(
        SettingsKeys::PlotWindowTranslate, m_ui->chkTranslate->isChecked() ? 1 : 0);
    // The setting is stored by now in any case; without a job there are just no rows to show anew.
    if (!m_receiver || m_receiver->receivedCount() == 0)
        return;
    if (const JobPtr last = m_receiver->getLastJob()) {
        // Copied because the update translates in place, while the job of the receiver is shared.
        m_lastJob = *last;
        updateResultsTableWithJob(m_lastJob, false);
    }
}

void PlotWindow::on_txtFilter_textChanged(const QString &text)
{
    // True as long as the view shows this proxy over its present model. If either was exchanged,
    // the code below builds a new proxy.
    if (m_proxy && m_ui->tableView->model() == m_proxy
        && m_proxy->sourceModel() == m_ui->tableView->tableModel()) {
        // The same rows filtered anew; the columns keep their widths (measured again on every key,
        // they cost the typing more than the filtering itself).
        m_proxy->setFilterRegularExpression(
            QRegularExpression(text, QRegularExpression::CaseInsensitiveOption));
        return;
    }
    QSortFilterProxyModel *old = m_proxy;
    m_proxy = newFilterProxy(this, m_ui->tableView->tableModel(), text);
    // The view changes over to the new proxy before the old one is given up, so it is never
    // without a model.
    m_ui->tableView->setModel(m_proxy);
    if (old)
        old->deleteLater();
    m_ui->tableView->resizeColumnsToContents();
    m_ui->tableView->horizontalHeader()->setStretchLastSection(true);
}

// ---- exports ---------------------------------------------------------------------------------

void PlotWindow::reportExportFailure(const QString &what, const QString &reason)
{
    const QString text = QStringLiteral("%1 failed: %2").arg(what, reason);
    MLOG_WARN(PlotWindowLog, text);
    // Carries the prefix of the job errors, by which updateStatusLabels recognises it and replaces
    // it with "Status: OK" once a job without an error is shown.
    m_ui->errorStatus->setText(QStringLiteral("  Error: ") + text);
}

// Writes one file per plot into the current directory. A failure is reported and the remaining
// plots are still written; the result is false if one failed, and true also when there was nothing
// to write.
bool PlotWindow::saveCsv()
{
    bool allWritten = true;
    const QString jobName = windowTitle();
    for (auto it = m_plotWidgets.cbegin(); it != m_plotWidgets.cend(); ++it) {
        const CustomQwtCurve *curve = it.value()->plotWidget()->curveAt(0);
        // A plot that has had no sample yet may have no curve; it is left out and does not count
        // as a failure.
        if (!curve)
            continue;
        const QString path = QDir::current().filePath(
            PlotCsvExport::csvFileName(QDateTime::currentDateTime(), jobName, it.key()));
        QString error;
        if (!PlotCsvExport::writeCsv(
                path, it.key(), *curve->data(), m_decimalPoint, &error, curve->unit())) {
            reportExportFailure(QStringLiteral("CSV export to %1").arg(path), error);
            allWritten = false;
        }
    }
    return allWritten;
}

bool PlotWindow::saveScreenshot()
{
    const QString path = QDir::current().filePath(
        PlotCsvExport::screenshotFileName(QDateTime::currentDateTime(), windowTitle()));
    // grab() renders the window and its children itself, so other windows lying over it do not
    // appear in the picture.
    if (grab().save(path, "PNG"))
        return true;
    reportExportFailure(QStringLiteral("Screenshot to %1").arg(path),
        QStringLiteral("the file could not be written"));
    return false;
}

// ---- window ----------------------------------------------------------------------------------

void PlotWindow::resizeEvent(QResizeEvent *event)
{
    // While a drag goes on, each event starts the 200 ms again. Until they run out, m_resizing
    // holds back the realtime drawing and the stopped refresh timer the rest.
    m_resizeTimer.start();
    m_resizing = true;
    m_refreshTimer.stop();
    m_pendingSize = event->size();
    QWidget::resizeEvent(event);
}

void PlotWindow::resizeDone()
{
    m_resizing = false;
    m_refreshTimer.start();
}

void PlotWindow::closeEvent(QCloseEvent *event)
{
    MLOG_DEBUG(PlotWindowLog, "PlotWindow::closeEvent()");
    // The frame that holds the window closes it a second time; once is enough.
    if (m_closed) {
        event->accept();
        return;
    }
    m_closed = true;
    // The receiver is stopped and the job taken from the queue before the plots go, so that the
    // feed is ended first.
    if (m_receiver)
        m_receiver->setStopped(true);
    JobQueue::instance()->removeJob(m_job);
    event->accept();
    // The plots are removed one by one here and not left to the destructor, so that
    // plotWidgetStatusChanged is sent for each while the window is still whole.
    const QStringList names = m_plotWidgets.keys();
    for (const QString &name : names)
        removePlotWidget(name);
    // The event belongs to the caller and lasts only for this call, so a slot may use it only over
    // a direct connection.
    emit closed(event);
}
