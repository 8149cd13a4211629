/*
 * Lets the user pick a view, columns, bins and a filter, and shows the result of scanning the
 * whole run for them. Construction builds disabled controls and starts a worker task that opens
 * the source and profiles its columns; onOpened then fills the controls and starts the first
 * binning. Later changes pass through a timer to requestFromControls, setRequest and startBinning,
 * and come back through onResult or onFailed. Worker tasks reach the widgets only through closures
 * given to deliver. A generation number, raised by each binning, lets answers to superseded
 * requests be dropped.
 */
#include "logging/ui/scatterwindow.h"

#include "core/morvalog.h"
#include "logging/csvscattersource.h"
#include "logging/scattercsvexport.h"
#include "logging/scattersource.h"
#include "logging/storedrunexport.h"
#include "logging/storedrunscattersource.h"
#include "logging/ui/recordeddataservices.h"
#include "logging/ui/scatterplotview.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <limits>
#include <utility>

namespace {

const char *const ScatterWindowLog = "scatter";

constexpr int MaxBins = 1000;
// Progress goes to the window at most this often.
constexpr qint64 ProgressEveryMs = 200;

struct DefaultBins
{
    int x;
    int y;
};

// A scatter bins about as finely as a plot's pixels; a 2-D histogram as coarsely as a table a
// tuner reads cell by cell.
DefaultBins defaultBins(ScatterRequest::Kind kind)
{
    switch (kind) {
    case ScatterRequest::Kind::Scatter:
        return {400, 300};
    // A plain histogram has a single row of bins; bar heights come from the counts.
    case ScatterRequest::Kind::Histogram:
        return {50, 1};
    case ScatterRequest::Kind::Histogram2D:
        return {12, 12};
    }
    return {100, 100};
}

// A bound typed by the user: "." or "," as decimal point; empty (or not a number) leaves the end
// open.
double boundOf(const QString &text)
{
    // " 12,5 " becomes "12.5" and reads as 12.5 whatever the system's locale. "1.234,5" turns into
    // "1.234.5", which is no number, so that end stays open; typed infinities are refused too.
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = QLocale::c().toDouble(t, &ok);
    return ok && std::isfinite(v) ? v : std::numeric_limits<double>::quiet_NaN();
}

QString boundText(double v)
{
    // The counterpart of boundOf: NaN, the mark of an open end, shows as an empty field.
    return std::isnan(v) ? QString() : QString::number(v, 'g', 10);
}

void selectData(QComboBox *box, int value)
{
    // A value the box does not hold selects the first entry, which in the colour and filter boxes
    // is the one for no column.
    const int at = box->findData(value);
    box->setCurrentIndex(at >= 0 ? at : 0);
}

} // namespace

// What the worker thread keeps between the window's requests: the run's source, opened once.
struct ScatterWindow::Worker
{
    // Created, opened and read inside worker tasks only. No lock guards it, so two tasks must not
    // use it at the same time.
    std::unique_ptr<ScatterSource> source;
    // Filled once by the profile while opening, then read by each binning, which is why a changed
    // request needs no second profile.
    std::vector<ScatterScan::ColumnRange> ranges;
};

ScatterWindow::ScatterWindow(SourceFactory makeSource, const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_makeSource(std::move(makeSource))
    , m_worker(std::make_shared<Worker>())
    , m_thread(std::make_unique<LoaderThread>(this, QStringLiteral("ScatterWindow")))
{
    setObjectName(QStringLiteral("ScatterWindow"));
    setWindowTitle(tr("Scatter and histogram: %1").arg(title));
    // The controls must exist before the opening starts, because the closures it delivers write to
    // them.
    buildControls();
    startOpening();
}

ScatterWindow::~ScatterWindow()
{
    // The worker may still be reading: it is cancelled, and whatever it holds goes with it.
    m_thread->cancel();
    // Destroyed here by hand, while the widgets and the other members its tasks may refer to still
    // exist, rather than in whatever order the members are declared.
    m_thread.reset();
}

ScatterWindow *ScatterWindow::forCsvLog(const QString &path, QWidget *parent)
{
    // The factory is called later, inside the worker task, so it holds its own copy of the path.
    return new ScatterWindow(
        [path] { return std::make_unique<CsvScatterSource>(path); }, QFileInfo(path).fileName(),
        parent);
}

ScatterWindow *ScatterWindow::forStoredRun(
    const QString &dbFile, int jobId, const QString &title, QWidget *parent)
{
    return new ScatterWindow(
        [dbFile, jobId] { return std::make_unique<StoredRunScatterSource>(dbFile, jobId); }, title,
        parent);
}

QAction *ScatterWindow::addOpener(
    QMainWindow *host, RecordedDataServices *services, std::function<ScatterWindow *()> make)
{
    // Found by object name, so openers added to the same host share one toolbar instead of each
    // making its own.
    QToolBar *bar = host->findChild<QToolBar *>(QStringLiteral("recordedDataViews"));
    if (!bar) {
        bar = host->addToolBar(tr("Views"));
        bar->setObjectName(QStringLiteral("recordedDataViews"));
    }
    QAction *action = bar->addAction(tr("Scatter / histogram"));
    action->setObjectName(QStringLiteral("openScatter"));
    action->setToolTip(tr("Scatter and histogram views of every row"));
    // With host as the context, the connection ends when host is destroyed. services is kept as a
    // bare pointer and must stay valid for as long as the action can be triggered.
    connect(action, &QAction::triggered, host, [services, make = std::move(make)] {
        ScatterWindow *window = make();
        window->resize(window->sizeHint().expandedTo(QSize(900, 640)));
        // Without services, or when they return no sub-window, the window is shown on its own
        // instead.
        if (QMdiSubWindow *sub = services ? services->addSubWindow(window) : nullptr) {
            sub->show();
            return;
        }
        // Set only for a window shown on its own, which has no sub-window around it to dispose of
        // it.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
    });
    return action;
}

void ScatterWindow::buildControls()
{
    auto *layout = new QVBoxLayout(this);
    auto *controls = new QGridLayout;
    layout->addLayout(controls);

    m_kind = new QComboBox(this);
    m_kind->setObjectName(QStringLiteral("scatterKind"));
    // The kind travels as item data, so neither the order nor the translation of the entries
    // matters when it is read back.
    m_kind->addItem(tr("Scatter"), int(ScatterRequest::Kind::Scatter));
    m_kind->addItem(tr("Histogram"), int(ScatterRequest::Kind::Histogram));
    m_kind->addItem(tr("2-D histogram"), int(ScatterRequest::Kind::Histogram2D));
    m_x = new QComboBox(this);
    m_x->setObjectName(QStringLiteral("scatterX"));
    m_y = new QComboBox(this);
    m_y->setObjectName(QStringLiteral("scatterY"));
    m_colour = new QComboBox(this);
    m_colour->setObjectName(QStringLiteral("scatterColour"));
    m_xBins = new QSpinBox(this);
    m_xBins->setObjectName(QStringLiteral("scatterXBins"));
    m_yBins = new QSpinBox(this);
    m_yBins->setObjectName(QStringLiteral("scatterYBins"));
    for (QSpinBox *bins : {m_xBins, m_yBins}) {
        bins->setRange(1, MaxBins);
        // Without this, typing 400 would report 4, 40 and 400 in turn and ask for a scan for each.
        bins->setKeyboardTracking(false);
    }
    // Set before the signals are connected below, so these values start no request.
    m_xBins->setValue(defaultBins(ScatterRequest::Kind::Scatter).x);
    m_yBins->setValue(defaultBins(ScatterRequest::Kind::Scatter).y);
    m_filter = new QComboBox(this);
    m_filter->setObjectName(QStringLiteral("scatterFilter"));
    m_filterFrom = new QLineEdit(this);
    m_filterFrom->setObjectName(QStringLiteral("scatterFilterFrom"));
    m_filterTo = new QLineEdit(this);
    m_filterTo->setObjectName(QStringLiteral("scatterFilterTo"));
    m_savePng = new QPushButton(tr("Save PNG..."), this);
    m_saveCsv = new QPushButton(tr("Save CSV..."), this);

    // Two rows of labelled controls: what is drawn, then how finely and of which rows.
    const std::pair<QString, QWidget *> labelled[2][4] = {
        {{tr("View"), m_kind}, {tr("X"), m_x}, {tr("Y"), m_y}, {tr("Colour"), m_colour}},
        {{tr("Bins X"), m_xBins}, {tr("Bins Y"), m_yBins}, {tr("Only rows with"), m_filter},
            {QString(), nullptr}}};
    for (int row = 0; row < 2; ++row) {
        // Stops at the empty fourth pair of the second row, whose grid columns 6 and 7 the filter
        // range takes below.
        for (int at = 0; at < 4 && labelled[row][at].second; ++at) {
            controls->addWidget(new QLabel(labelled[row][at].first, this), row, 2 * at);
            controls->addWidget(labelled[row][at].second, row, 2 * at + 1);
        }
    }
    auto *range = new QHBoxLayout;
    range->addWidget(new QLabel(tr("from"), this));
    range->addWidget(m_filterFrom);
    range->addWidget(new QLabel(tr("to"), this));
    range->addWidget(m_filterTo);
    controls->addLayout(range, 1, 6, 1, 2);

    m_view = new ScatterPlotView(this);
    layout->addWidget(m_view, 1);
    auto *bottom = new QHBoxLayout;
    m_status = new QLabel(tr("Reading..."), this);
    m_status->setObjectName(QStringLiteral("scatterStatus"));
    bottom->addWidget(m_status, 1);
    bottom->addWidget(m_savePng);
    bottom->addWidget(m_saveCsv);
    layout->addLayout(bottom);
    // Nothing can be chosen or saved until onOpened has filled the boxes and enables the same list
    // again.
    for (QWidget *control : std::initializer_list<QWidget *>{m_kind, m_x, m_y, m_colour, m_xBins,
             m_yBins, m_filter, m_filterFrom, m_filterTo, m_savePng, m_saveCsv})
        control->setEnabled(false);

    m_changes = new QTimer(this);
    m_changes->setSingleShot(true);
    // A single shot with no delay fires once control returns to the event loop, so several changes
    // made in one go end in one request built from their final values.
    m_changes->setInterval(0);
    connect(m_changes, &QTimer::timeout, this, &ScatterWindow::requestFromControls);
    connect(m_kind, &QComboBox::currentIndexChanged, this, [this] {
        if (m_showingRequest)
            return;
        const auto kind = ScatterRequest::Kind(m_kind->currentData().toInt());
        // Both bin boxes change together with the kind, for example from 400 by 300 to 12 by 12
        // for a 2-D histogram. Their signals are held back so that the one call below stands for
        // the whole change.
        const QSignalBlocker blockX(m_xBins);
        const QSignalBlocker blockY(m_yBins);
        m_xBins->setValue(defaultBins(kind).x);
        m_yBins->setValue(defaultBins(kind).y);
        onControlsChanged();
    });
    for (QComboBox *box : {m_x, m_y, m_colour, m_filter})
        connect(box, &QComboBox::currentIndexChanged, this, &ScatterWindow::onControlsChanged);
    for (QSpinBox *bins : {m_xBins, m_yBins})
        connect(bins, &QSpinBox::valueChanged, this, &ScatterWindow::onControlsChanged);
    // Reported when editing ends, not at each key, so a half-typed bound starts no scan.
    for (QLineEdit *edit : {m_filterFrom, m_filterTo})
        connect(edit, &QLineEdit::editingFinished, this, &ScatterWindow::onControlsChanged);
    connect(m_savePng, &QPushButton::clicked, this, &ScatterWindow::savePngAs);
    connect(m_saveCsv, &QPushButton::clicked, this, &ScatterWindow::saveCsvAs);
    // saveCsv reports its outcome only through this signal, so a failed write reaches the status
    // line here.
    connect(this, &ScatterWindow::exported, this, [this](QString path, bool ok, QString error) {
        if (!ok)
            m_status->setText(tr("Could not save %1: %2").arg(path, error));
    });
}

void ScatterWindow::startOpening()
{
    // The factory and the worker state are captured by value, so the task does not read those
    // members from another thread.
    m_thread->start([this, worker = m_worker, makeSource = m_makeSource](
                        LoaderThread::Task &task) {
        const auto cancelled = [&task] { return task.isCancelled(); };
        QString error;
        worker->source = makeSource();
        const ScatterScan::Progress progress = progressTo(task, tr("Reading"));
        qint64 rows = 0;
        // The order matters: the profile reads from the source that open has just prepared, and is
        // skipped when opening fails.
        if (!worker->source->open(&error, cancelled)
            || !ScatterScan::profile(
                *worker->source, &worker->ranges, &rows, &error, cancelled, progress)) {
            // A cancelled opening ends silently, since its error would only say that it was
            // stopped.
            if (!task.isCancelled())
                task.deliver([this, error] { onFailed(error, 0); });
            return;
        }
        QStringList names;
        // One name for each column, in the source's order, so a position in this list is also the
        // column number that requests use.
        for (const CJobResult &result : worker->source->shape().results)
            names.append(StoredRunExport::headerName(
                QString::fromStdString(result.name), QString::fromStdString(result.unit)));
        // Copies are delivered, so the window does not have to look into the worker's state while
        // a later task uses it.
        task.deliver([this, names, numeric = worker->source->numeric(), ranges = worker->ranges,
                         rows] { onOpened(names, numeric, ranges, rows); });
    });
}

void ScatterWindow::onOpened(QStringList names, std::vector<bool> numeric,
    std::vector<ScatterScan::ColumnRange> ranges, qint64 rows)
{
    m_columnNames = names;
    m_numeric = std::move(numeric);
    m_ranges = std::move(ranges);
    m_rows = rows;
    // Set before the boxes are filled; from here on onControlsChanged would act on their signals.
    m_opened = true;
    {
        // Adding the first entry to an empty box changes its current index, which would ask for a
        // scan with the boxes half filled.
        const QSignalBlocker blockX(m_x);
        const QSignalBlocker blockY(m_y);
        const QSignalBlocker blockColour(m_colour);
        const QSignalBlocker blockFilter(m_filter);
        // -1 stands for no column; requestFromControls adds a filter only for a column of 0 or
        // more.
        m_colour->addItem(tr("(none)"), -1);
        m_filter->addItem(tr("(all rows)"), -1);
        for (int c = 0; c < names.size(); ++c) {
            // Text columns are left out, so an entry's position can differ from its column. If
            // column 0 is text and column 1 numeric, the first entry of X carries 1 as its data.
            if (std::size_t(c) >= m_numeric.size() || !m_numeric[std::size_t(c)])
                continue;
            for (QComboBox *box : {m_x, m_y, m_colour, m_filter})
                box->addItem(names.at(c), c);
        }
    }
    for (QWidget *control : std::initializer_list<QWidget *>{m_kind, m_x, m_y, m_colour, m_xBins,
             m_yBins, m_filter, m_filterFrom, m_filterTo, m_savePng, m_saveCsv})
        control->setEnabled(true);
    // The columns can be looked up by now, so a directly connected listener may call columnOf and
    // setRequest here; its request is then kept by the check below.
    emit columnsKnown();
    if (m_x->count() == 0) {
        // Passes the current generation so that onFailed does not drop the message as outdated.
        onFailed(tr("The run has no column of numbers."), m_generation);
        return;
    }
    // A request made while the columns were read is kept; else the first two columns.
    if (m_request.x < 0) {
        m_request.x = m_x->itemData(0).toInt();
        // With a single numeric column the minimum is 0, and Y falls back to the same column as X.
        m_request.y = m_y->itemData(std::min(1, m_y->count() - 1)).toInt();
        m_request.xBins = m_xBins->value();
        m_request.yBins = m_yBins->value();
    }
    showRequestInControls(m_request);
    startBinning();
}

void ScatterWindow::setRequest(const ScatterRequest &request)
{
    m_request = request;
    // A control change still waiting in the timer would otherwise fire later and replace this
    // request.
    m_changes->stop();
    // Before the columns are known the request is only stored; onOpened shows it and bins it.
    if (!m_opened)
        return;
    showRequestInControls(request);
    startBinning();
}

std::shared_ptr<const ScatterResult> ScatterWindow::result() const
{
    return m_view->result();
}

int ScatterWindow::columnOf(const QString &name) const
{
    for (int c = 0; c < m_columnNames.size(); ++c) {
        const QString &column = m_columnNames.at(c);
        // The stored names can carry a unit, so "Speed" finds "Speed [rpm]" but not "Speed 2". The
        // first match wins, and before opening the result is -1 because the list is empty.
        if (column == name || column.startsWith(name + QStringLiteral(" [")))
            return c;
    }
    return -1;
}

void ScatterWindow::showRequestInControls(const ScatterRequest &request)
{
    // The flag and the blockers together keep the values written here from coming back as a user's
    // change, which would start the scan a second time.
    m_showingRequest = true;
    const QSignalBlocker blocks[] = {QSignalBlocker(m_kind), QSignalBlocker(m_x),
        QSignalBlocker(m_y), QSignalBlocker(m_colour), QSignalBlocker(m_xBins),
        QSignalBlocker(m_yBins), QSignalBlocker(m_filter), QSignalBlocker(m_filterFrom),
        QSignalBlocker(m_filterTo)};
    selectData(m_kind, int(request.kind));
    selectData(m_x, request.x);
    selectData(m_y, request.y);
    selectData(m_colour, request.colour);
    m_xBins->setValue(request.xBins);
    m_yBins->setValue(request.yBins);
    // Only the first filter has controls. Further ones stay in m_request until the user changes a
    // control, when requestFromControls builds a new request with at most one.
    const bool filtered = !request.filters.empty();
    selectData(m_filter, filtered ? request.filters.front().column : -1);
    m_filterFrom->setText(filtered ? boundText(request.filters.front().min) : QString());
    m_filterTo->setText(filtered ? boundText(request.filters.front().max) : QString());
    const bool twoD = request.twoDimensional();
    // A plain histogram does not use Y, so its column and bin count cannot be edited until a
    // two-dimensional view is chosen.
    m_y->setEnabled(twoD);
    m_yBins->setEnabled(twoD);
    m_showingRequest = false;
}

void ScatterWindow::onControlsChanged()
{
    if (m_opened && !m_showingRequest)
        m_changes->start();
}

void ScatterWindow::requestFromControls()
{
    ScatterRequest request;
    request.kind = ScatterRequest::Kind(m_kind->currentData().toInt());
    request.x = m_x->currentData().toInt();
    request.y = m_y->currentData().toInt();
    request.colour = m_colour->currentData().toInt();
    request.xBins = m_xBins->value();
    request.yBins = m_yBins->value();
    const int filterColumn = m_filter->currentData().toInt();
    if (filterColumn >= 0) {
        ScatterRequest::Filter filter;
        filter.column = filterColumn;
        // An empty field gives NaN, so a range may be open at one end or at both.
        filter.min = boundOf(m_filterFrom->text());
        filter.max = boundOf(m_filterTo->text());
        request.filters.push_back(filter);
    }
    setRequest(request);
}

void ScatterWindow::startBinning()
{
    // Raised before the old task is cancelled, so a result that task has already delivered no
    // longer matches and is dropped.
    const quint64 generation = ++m_generation;
    // Only the newest request is worth reading on.
    m_thread->cancel();
    m_status->setText(tr("Counting..."));
    m_thread->start(
        [this, worker = m_worker, request = m_request, generation](LoaderThread::Task &task) {
            const auto cancelled = [&task] { return task.isCancelled(); };
            const ScatterScan::Progress progress = progressTo(task, tr("Counting"));
            // Each binning fills a fresh object and hands it over as const, so the figure on show
            // is not altered while the next one is counted.
            auto result = std::make_shared<ScatterResult>();
            QString error;
            if (!ScatterScan::bin(*worker->source, request, worker->ranges, result.get(), &error,
                    cancelled, progress)) {
                if (!task.isCancelled())
                    task.deliver([this, error, generation] { onFailed(error, generation); });
                return;
            }
            task.deliver([this, result = std::shared_ptr<const ScatterResult>(std::move(result)),
                             generation] { onResult(result, generation); });
        });
}

ScatterScan::Progress ScatterWindow::progressTo(LoaderThread::Task &task, const QString &what)
{
    QElapsedTimer sent;
    sent.start();
    // Holds the task by reference and must not outlive it; mutable because the timer inside
    // restarts with each report. As the timer runs from creation, a scan shorter than
    // ProgressEveryMs reports nothing.
    return [this, &task, what, sent](double done, qint64 rows) mutable {
        if (sent.elapsed() < ProgressEveryMs)
            return;
        sent.restart();
        task.deliver([this, what, done, rows] { showProgress(what, done, rows); });
    };
}

void ScatterWindow::showProgress(const QString &what, double done, qint64 rows)
{
    const QLocale locale;
    // A negative share means the total is unknown, so only the rows are shown; 0.25 shows as 25 %.
    m_status->setText(done >= 0 ? tr("%1: %2 rows, %3 %").arg(what, locale.toString(rows),
                                      QString::number(done * 100.0, 'f', 0))
                                : tr("%1: %2 rows").arg(what, locale.toString(rows)));
}

void ScatterWindow::onResult(std::shared_ptr<const ScatterResult> result, quint64 generation)
{
    // A task can finish just before it is cancelled, so its answer may arrive after a newer
    // request was made.
    if (generation != m_generation)
        return;
    const QLocale locale;
    QString text = tr("%1 rows").arg(locale.toString(result->rowsRead));
    if (!result->request.filters.empty())
        text += tr("; %1 kept by the filter").arg(locale.toString(result->rowsKept));
    if (result->grid.outside() > 0)
        text += tr("; %1 outside the axes").arg(locale.toString(qint64(result->grid.outside())));
    if (result->rowsSkipped > 0)
        text += tr("; %1 could not be read").arg(locale.toString(result->rowsSkipped));
    m_status->setText(text);
    // Comes after the text is built, because the move leaves result empty. The signal follows
    // last, so its listeners already find the new figure through result().
    m_view->setResult(std::move(result));
    emit resultShown();
}

void ScatterWindow::onFailed(const QString &message, quint64 generation)
{
    // An outdated failure says nothing about the current request. For a current one only the
    // status changes; the view keeps its last figure.
    if (generation != m_generation)
        return;
    m_status->setText(message);
    MLOG_WARN(ScatterWindowLog, message);
    emit failed(message);
}

bool ScatterWindow::savePng(const QString &path, QString *error) const
{
    return m_view->savePng(path, error);
}

void ScatterWindow::saveCsv(const QString &path)
{
    // This reference, copied into the task below, keeps the bins alive even if the view moves on
    // to another result during the write.
    const std::shared_ptr<const ScatterResult> shown = m_view->result();
    if (!shown) {
        emit exported(path, false, tr("Nothing is shown yet."));
        return;
    }
    // Bins of a fine scatter make a file of megabytes: written off this thread.
    auto *watcher = new QFutureWatcher<QString>(this);
    // Connected before setFuture, so a write that ends at once is not missed. The watcher is a
    // child of the window: if the window goes first, exported is not emitted.
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, path] {
        const QString error = watcher->result();
        watcher->deleteLater();
        emit exported(path, error.isEmpty(), error);
    });
    watcher->setFuture(QtConcurrent::run([shown, path] {
        QString error;
        if (ScatterCsvExport::write(path, *shown, &error))
            return QString();
        // An empty string means success to the handler above, so a failure without a message needs
        // a text of its own.
        return error.isEmpty() ? QStringLiteral("cannot write %1").arg(path) : error;
    }));
}

void ScatterWindow::savePngAs()
{
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Save figure"), QString(), tr("PNG images (*.png)"));
    // The path is empty when the dialog was cancelled.
    if (path.isEmpty())
        return;
    QString error;
    if (!savePng(path, &error))
        m_status->setText(tr("Could not save %1: %2").arg(path, error));
}

void ScatterWindow::saveCsvAs()
{
    const QString path
        = QFileDialog::getSaveFileName(this, tr("Save data"), QString(), tr("CSV files (*.csv)"));
    if (path.isEmpty())
        return;
    // Returns before the file is written; a failure appears later through exported.
    saveCsv(path);
}
