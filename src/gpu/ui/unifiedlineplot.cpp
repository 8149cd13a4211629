/*
 * Plots the numeric results of jobs as lines over time in one OpenGL window. A new job creates or
 * relabels lines in m_lines under keys formed from its rows; live samples, stored jobs and
 * recorded rows then find their line by the same keys. Input and follow mode change m_view, the
 * shared time window, and ask for a repaint. A frame uploads and draws the lines with GL first,
 * then lays axes, legend, cursor and scroll bar over them with the vector painter. The lines
 * belong to the GUI thread; samples from other threads are queued to it.
 */
#include "gpu/ui/unifiedlineplot.h"

#include "core/appsettings.h"
#include "core/morvalog.h"
#include "core/utf8.h"
#include "gpu/qnanotickgenerator.h"
#include "gpu/stripcsvexport.h"
#include "gpu/stripformat.h"
#include "gpu/stripresults.h"
#include "gpu/unifiedlayout.h"
#include "gpu/unifiedlines.h"
#include "gpu/ui/line.h"
#include "platform/vectorpainter/qnanopainter.h"
#include "plots/plotcolours.h"

#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLShaderProgram>
#include <QThread>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

const char *const UnifiedLinePlotLog = "unifiedplot";

// Shared by every unified plot, so that a second plot's first line takes the colour after the
// last one the first plot used. GUI thread.
int s_colourCounter = 0;

ScrollBarModel::Geometry scrollGeometryOf(const QRect &rect)
{
    return {rect.x(), rect.y(), rect.width(), rect.height()};
}

// Which line every result position of a stored job feeds (-1 for none), remembered for the last
// job name and result names seen, so that a long run of stored jobs forms each key once.
class BatchKeyCache
{
public:
    // Keeps a reference, so the index has to outlive the cache. It must not change meanwhile
    // either: remembered positions are not looked up again while the names stay the same.
    explicit BatchKeyCache(const QHash<QString, int> &lineIndex)
        : m_lineIndex(lineIndex)
    {
    }

    // Returns one entry per result, in result order, as a reference that the next call may refill.
    // Two jobs in a row with the same names share one lookup; a differing name anywhere rebuilds
    // the whole list.
    const std::vector<int> &linesOf(const CJob &job)
    {
        if (!matches(job)) {
            m_jobName = job.jobName;
            m_names.clear();
            m_lines.clear();
            UnifiedLines::LineKeys keys;
            for (const CJobResult &result : job.results) {
                m_names.push_back(result.name);
                // The key is drawn before the strip check, so a result that feeds no line still
                // takes its turn in the key sequence and the keys after it do not depend on what
                // is plotted.
                const QString key
                    = UnifiedLines::LineKeys::hasKey(result) ? keys.next(result) : QString();
                m_lines.push_back(
                    StripResults::isStripResult(result) ? m_lineIndex.value(key, -1) : -1);
            }
        }
        return m_lines;
    }

private:
    // Job name and count are compared first, which spares the name by name pass for most differing
    // jobs. The count check also keeps the index into job.results within bounds.
    bool matches(const CJob &job) const
    {
        if (job.jobName != m_jobName || job.results.size() != m_names.size())
            return false;
        for (std::size_t i = 0; i < m_names.size(); ++i) {
            if (job.results[i].name != m_names[i])
                return false;
        }
        return true;
    }

    const QHash<QString, int> &m_lineIndex;
    std::string m_jobName;
    std::vector<std::string> m_names;
    std::vector<int> m_lines;
};

} // namespace

UnifiedLinePlot::UnifiedLinePlot(QWidget *parent)
    : GpuLineWindow({QStringLiteral("UnifiedLinePlot"), QStringLiteral("// UnifiedLinePlot shader"),
        QStringLiteral("Shader linking failed:"), false, UnifiedLinePlotLog})
{
    Q_UNUSED(parent);
    MLOG_DEBUG(UnifiedLinePlotLog, ">UnifiedLinePlot");
    setMaxPointsPerLine(AppSettings::instance().get(SettingsKeys::PlotWindowUnifiedMaxPoints));
    m_debugOverlay.visible = true;
    m_debugOverlay.lineHeight = 16;

    m_scrollBar.setOrientation(ScrollBarModel::Horizontal);
    m_scrollBar.setVisible(true);
    // The callback captures this; it is held by a member of the plot, so the two go together. It
    // runs for handle drags as well as for range changes made by syncScrollBar, which
    // onScrollBarRange tells apart by a flag.
    m_scrollBar.setRangeCallback(
        [this](const ScrollBarModel::Range &range) { onScrollBarRange(range); });
    m_scrollBar.setLabelFormatter([](double seconds) { return formatPlotTime(seconds); });
    m_xAxis.setPosition(AxisModel::Bottom);
    m_xAxis.setVisible(true);
    m_valueAxis.setPosition(AxisModel::Right);
    m_valueAxis.setVisible(true);
    // Short ticks leave the labels most of the narrow column.
    m_valueAxis.setMajorTickLength(4.0f);
    m_valueAxis.setMinorTickLength(2.0f);

    setLiveMode(true);
    MLOG_DEBUG(UnifiedLinePlotLog, "<UnifiedLinePlot constructor");
}

UnifiedLinePlot::~UnifiedLinePlot()
{
    MLOG_DEBUG(UnifiedLinePlotLog, ">~UnifiedLinePlot");
    // Torn down before the lines are cleared: virtual calls made from here still reach this
    // class's overrides, such as detachLines, and find the lines in place.
    tearDown();
    m_lines.clear();
    MLOG_DEBUG(UnifiedLinePlotLog, "<~UnifiedLinePlot");
}

// Gives up the GL side of the batch and of the lines but leaves the entries in m_lines, with their
// labels, units and extremes.
void UnifiedLinePlot::detachLines()
{
    m_batch.releaseGL();
    for (const LineEntry &entry : std::as_const(m_lines)) {
        if (entry.line)
            entry.line->detachGL();
    }
}

void UnifiedLinePlot::setVisibleWindow(float start, float end)
{
    // Written as a negation so that a NaN bound is turned away too, along with an empty or
    // reversed window.
    if (!(start < end))
        return;
    m_view.viewStart = start;
    m_view.viewEnd = end;
    requestFrame();
}

// --- lines and feeding -----------------------------------------------------------------------

void UnifiedLinePlot::onNewJobMainThread(const CJob &job)
{
    PerfTimer::Scope measure(m_metrics.onNewJobMainThread());
    MLOG_DEBUG(
        UnifiedLinePlotLog, QStringLiteral("onNewJob, results: %1").arg(job.getResultCount()));
    setCurrentJob(job);
    const QMap<int, CJobResult> rows = processedRows(job);
    UnifiedLines::LineKeys keys;
    for (const CJobResult &row : rows) {
        // Taken before the format check, as in relabelLines and restateLines: rows that are not
        // plotted advance the key sequence as well, so all three give a row the same key.
        const QString key = keys.next(row);
        if (!UnifiedLines::isPlotted(row.format))
            continue;
        // A line already known from an earlier job keeps its colour, points and extremes; just its
        // label and unit are renewed below. The colour counter moves on for new lines alone.
        if (!m_lines.contains(key)) {
            addLine(key, UnifiedLines::paletteColor(s_colourCounter), QStringLiteral("default"));
            ++s_colourCounter;
        }
        // The entry is sure to exist here. For an unknown key the operator would insert one with a
        // null line, which the calls below could not use.
        LineEntry &entry = m_lines[key];
        entry.label = UnifiedLines::lineLabel(row, key, m_translate);
        entry.unit = morva::fromUtf8(row.unit);
        entry.line->setName(entry.label);
    }
    update();
}

// Creates the line without touching GL, so no current context is needed; drawLines initialises it
// in the first frame that shows it. A name already present is left as it is.
void UnifiedLinePlot::addLine(const QString &name, const QColor &color, const QString &axis)
{
    if (m_lines.contains(name)) {
        MLOG_WARN(UnifiedLinePlotLog, QStringLiteral("Line %1 already exists").arg(name));
        return;
    }
    LineEntry entry;
    entry.name = name;
    entry.color = color;
    entry.line = LinePtr::create();
    entry.line->setName(name);
    entry.line->setColor(color);
    // Every line shares one value axis group; the argument is only reported.
    entry.axis = QStringLiteral("default");
    m_lines.insert(name, entry);
    MLOG_DEBUG(UnifiedLinePlotLog, QStringLiteral("Added line: %1 to axis: %2").arg(name, axis));
}

void UnifiedLinePlot::removeLine(const QString &name)
{
    const auto it = m_lines.constFind(name);
    if (it == m_lines.cend())
        return;
    // The GL objects go in the next frame with the context current (or with the surface).
    if (it->line && it->line->isInitialized())
        m_retiredLines.append(it->line);
    // Comes last because it invalidates the iterator the line was read through. The retired list
    // holds its own shared pointer, so the line outlives its entry.
    m_lines.erase(it);
}

// May be called on any thread. On the GUI thread the samples are added at once; elsewhere they are
// turned into key, time and value here and queued. The check for an empty m_lines stands in the
// GUI branch alone, since the map must not be read from another thread.
void UnifiedLinePlot::handleJobResult(JobPtr job)
{
    PerfTimer::Scope measure(m_metrics.handleJobResult());
    if (!job)
        return;
    takePlayed(*job);
    if (QThread::currentThread() == thread()) {
        if (m_lines.isEmpty())
            return;
        MLOG_DEBUG(UnifiedLinePlotLog,
            QStringLiteral("handleJobResult, results: %1").arg(job->getResultCount()));
        addSamples(UnifiedLines::samplesOf(*job, startTime()));
        return;
    }
    queueSamples(UnifiedLines::samplesOf(*job, startTime()), &UnifiedLinePlot::addSamples);
}

void UnifiedLinePlot::addSamples(const QList<LineSample> &samples)
{
    PerfTimer::Scope measure(m_metrics.handleJobResultMainThread());
    // The whole list goes in before the lines are bounded and a frame is requested, so that work
    // is done once per list and not once per sample.
    for (const LineSample &sample : samples)
        addSample(sample.name, sample.time, sample.value);
    for (const LineEntry &entry : std::as_const(m_lines))
        boundLine(*entry.line);
    requestFrame();
}

// Adds one point to the line of that key; a sample whose line was removed, or not yet added, is
// dropped.
void UnifiedLinePlot::addSample(const QString &key, float time, float value)
{
    const auto it = m_lines.find(key);
    if (it == m_lines.end())
        return;
    LineEntry &entry = *it;
    // The starting extremes are the largest and the lowest float, so the first value sets both:
    // after 3 and then -1 the range is -1 to 3. A NaN loses both comparisons and leaves the
    // extremes alone.
    entry.minValue = std::min(entry.minValue, value);
    entry.maxValue = std::max(entry.maxValue, value);
    if (m_yAxisMode == SHARED_SCALE)
        m_yAxis.widen(value);
    entry.line->addPoint(QVector2D(time, value), UnifiedLines::vertexColour(entry.color));
}

// Sorts the results of many jobs into one list per line and appends each list in a single step.
// All times count from one origin, read once before the loop, so the whole batch shares a time
// base.
void UnifiedLinePlot::handleJobResultsBatch(const QList<CJob> &jobs)
{
    if (m_lines.isEmpty() || jobs.isEmpty())
        return;
    MLOG_DEBUG(UnifiedLinePlotLog,
        QStringLiteral("handleJobResultsBatch: processing %1 jobs").arg(jobs.size()));
    NewPoints points(m_lines);
    const qint64 origin = startTime();
    BatchKeyCache cache(points.lineIndex);
    for (const CJob &job : jobs) {
        const float t = StripResults::secondsSince(job.lastExecTime, origin);
        const std::vector<int> &lineOf = cache.linesOf(job);
        // linesOf gives exactly one position per result, which makes lineOf[i] valid for every i
        // here; -1 marks a result without a line.
        for (std::size_t i = 0; i < job.results.size(); ++i) {
            if (lineOf[i] >= 0)
                points.add(lineOf[i], t, float(job.results[i].toDouble()));
        }
    }
    appendPoints(points);
}

void UnifiedLinePlot::handleRecordedRows(const RecordedRows &rows)
{
    if (m_lines.isEmpty() || rows.isEmpty())
        return;
    NewPoints points(m_lines);
    collectPoints(rows, points);
    appendPoints(points);
}

// Hands each line its part of the rows under the given id, an empty list where the rows held
// nothing for it. The entries' extremes are not touched and no frame is requested; showFinerLevel
// does the switch by the same id.
void UnifiedLinePlot::keepFinerLevel(int id, float from, float to, const RecordedRows &rows)
{
    if (m_lines.isEmpty())
        return;
    NewPoints points(m_lines);
    collectPoints(rows, points);
    for (qsizetype k = 0; k < points.entries.size(); ++k)
        points.entries.at(k)->line->keepFinerLevel(
            id, from, to, std::move(points.lists[std::size_t(k)]));
}

void UnifiedLinePlot::showFinerLevel(int id)
{
    for (LineEntry &entry : m_lines) {
        // The upload follows the switch, so that it works on the points now in force;
        // dropFinerLevel keeps the same order.
        entry.line->showFinerLevel(id);
        entry.line->uploadAll();
    }
    requestFrame();
}

void UnifiedLinePlot::dropFinerLevel(int id)
{
    for (LineEntry &entry : m_lines) {
        entry.line->dropFinerLevel(id);
        entry.line->uploadAll();
    }
    requestFrame();
}

// Turns columns into point lists per line. The names in rows.shape decide which column feeds which
// line, and the row times are converted once for all columns. With three rows, an empty column
// gives three points at 0, while the column 1, NaN, 2 gives two points, at the first and third
// time.
void UnifiedLinePlot::collectPoints(const RecordedRows &rows, NewPoints &points) const
{
    const std::size_t count = rows.rowCount();
    const qint64 origin = startTime();
    std::vector<float> times(count);
    for (std::size_t r = 0; r < count; ++r)
        times[r] = StripResults::secondsSince(rows.times[r], origin);
    BatchKeyCache cache(points.lineIndex);
    const std::vector<int> &lineOf = cache.linesOf(rows.shape);
    // Bounded by both lists, so result names without a column are passed over.
    for (std::size_t i = 0; i < lineOf.size() && i < rows.columns.size(); ++i) {
        const int k = lineOf[i];
        if (k < 0)
            continue;
        const std::vector<double> &column = rows.columns[i];
        // A column without numbers (the source had none) draws at 0, as a job's result would; a
        // row without a number in the column (NaN: a sparse log's empty cell) draws no point.
        const bool filled = column.size() == count;
        points.lists[std::size_t(k)].reserve(count);
        for (std::size_t r = 0; r < count; ++r) {
            const double value = filled ? column[r] : 0.0;
            if (!std::isnan(value))
                points.add(k, times[r], float(value));
        }
    }
}

// Numbers the lines in the map's key order and uses that number in every list: keys a and b become
// 0 and 1. The entries are pointers into the map, so no line may be added or removed while this
// object is in use.
UnifiedLinePlot::NewPoints::NewPoints(QMap<QString, LineEntry> &lines)
{
    int k = 0;
    for (auto it = lines.begin(); it != lines.end(); ++it, ++k) {
        lineIndex.insert(it.key(), k);
        entries.append(&it.value());
        colours.append(UnifiedLines::vertexColour(it->color));
        low.push_back(std::numeric_limits<float>::max());
        high.push_back(std::numeric_limits<float>::lowest());
    }
    lists.resize(std::size_t(k));
}

// Merges the collected extremes and moves the lists into the lines, which leaves the points object
// spent. A line that got no points keeps its extremes, as the starting values of low and high
// cannot win a comparison.
void UnifiedLinePlot::appendPoints(NewPoints &points)
{
    // The frames that follow upload the batch, a bounded share each.
    for (qsizetype k = 0; k < points.entries.size(); ++k) {
        LineEntry &entry = *points.entries.at(k);
        const std::size_t at = std::size_t(k);
        entry.minValue = std::min(entry.minValue, points.low[at]);
        entry.maxValue = std::max(entry.maxValue, points.high[at]);
        // Tested before the list is moved away. For an empty list low and high still hold the
        // float limits, and widening the shared axis by them would flatten every line.
        if (m_yAxisMode == SHARED_SCALE && !points.lists[at].empty()) {
            m_yAxis.widen(points.low[at]);
            m_yAxis.widen(points.high[at]);
        }
        Line &line = *entry.line;
        addRecorded(line, std::move(points.lists[at]));
        line.uploadAll();
    }
    requestFrame();
}

// Renews labels and units of existing lines from new rows, without creating lines or converting
// values; a change of unit that has to convert the values goes through restateLines.
void UnifiedLinePlot::relabelLines(const QMap<int, CJobResult> &rows)
{
    UnifiedLines::LineKeys keys;
    for (const CJobResult &row : rows) {
        const QString key = keys.next(row);
        if (!UnifiedLines::isPlotted(row.format))
            continue;
        const auto it = m_lines.find(key);
        if (it == m_lines.end())
            continue;
        it->label = UnifiedLines::lineLabel(row, key, m_translate);
        it->unit = morva::fromUtf8(row.unit);
        it->line->setName(it->label);
    }
    update();
}

// Replaces the line of every row whose unit has changed by one restated from the old unit to the
// new one, then lets the normal path for a new job add lines and refresh labels. Lines whose unit
// stayed the same keep their object and points.
void UnifiedLinePlot::restateLines(const CJob &job)
{
    UnifiedLines::LineKeys keys;
    for (const CJobResult &row : processedRows(job)) {
        const QString key = keys.next(row);
        if (!UnifiedLines::isPlotted(row.format))
            continue;
        const auto it = m_lines.find(key);
        if (it == m_lines.end())
            continue;
        const QString unit = morva::fromUtf8(row.unit);
        if (unit == it->unit)
            continue;
        // Needs the old unit, so it runs before the entry's unit is overwritten below. The old
        // line then goes to the retired list if it has GL objects, as in removeLine.
        const LinePtr restated = restatedLine(*it->line, it->unit, unit);
        if (it->line->isInitialized())
            m_retiredLines.append(it->line);
        it->line = restated;
        it->unit = unit;
        it->label = UnifiedLines::lineLabel(row, key, m_translate);
        it->line->setName(it->label);
        // The extremes are those of the restated values; a line that starts over has none yet.
        it->minValue = std::numeric_limits<float>::max();
        it->maxValue = std::numeric_limits<float>::lowest();
        // If the restated line has no points, the extremes stay reversed, minimum above maximum,
        // which unitExtremes reads as no values yet.
        for (const LineVertex &vertex : restated->points()) {
            if (std::isnan(vertex.y))
                continue;
            it->minValue = std::min(it->minValue, vertex.y);
            it->maxValue = std::max(it->maxValue, vertex.y);
        }
        boundLine(*restated);
    }
    // Every added line is created anew by onNewJob.
    onNewJobMainThread(job);
}

bool UnifiedLinePlot::exportToCsv(const QString &path)
{
    if (m_lines.isEmpty())
        return false;
    // Names and point stores are parallel lists: position i of both belongs to one line. The
    // pointers are borrowed from m_lines, which does not change until the write has returned.
    QStringList names;
    QList<const LineVertexStore *> points;
    for (const LineEntry &entry : std::as_const(m_lines)) {
        names << StripCsvExport::columnName(entry.name, entry.unit);
        points.append(&entry.line->points());
    }
    QString error;
    if (!StripCsvExport::writeByTime(path, names, points, &error)) {
        MLOG_WARN(
            UnifiedLinePlotLog, QStringLiteral("CSV export to %1 failed: %2").arg(path, error));
        return false;
    }
    return true;
}

void UnifiedLinePlot::closeEvent(QCloseEvent *event)
{
    // Works on a copy of the keys, because removeLine erases from the map being emptied.
    const QStringList keys = m_lines.keys();
    for (const QString &key : keys)
        removeLine(key);
    QNanoWindow::closeEvent(event);
}

// --- input -----------------------------------------------------------------------------------

void UnifiedLinePlot::setTimeBase(const QString &timeBase)
{
    // Cleared before joining, so that an instant from the former time base is not shown until the
    // new one reports its own.
    m_sharedCursor = false;
    joinTimeBase(
        timeBase,
        [this](qint64 ms) {
            m_sharedCursor = true;
            m_sharedMs = ms;
            m_view.setCursor(xOfTime(ms), plotRect());
            update();
        },
        [this] {
            m_sharedCursor = false;
            update();
        });
}

// Maps an instant to a horizontal position: with the plot at x 0, 1000 wide and showing 10 s to 20
// s, an instant 12.5 s after the start lands at 250. The span is kept at 1e-6 or more to avoid a
// division by zero. An instant outside the view gives a position outside the plot.
double UnifiedLinePlot::xOfTime(qint64 ms) const
{
    const QRect plot = plotRect();
    const double span = std::max(double(m_view.span()), 1e-6);
    const double seconds = double(ms - startTime()) / 1000.0;
    return plot.x() + (seconds - double(m_view.viewStart)) / span * plot.width();
}

// The inverse of xOfTime: in a plot 1000 wide showing 10 s to 20 s, x 250 is a share of 0.25 and
// so 12500 ms after the start. The share is not clamped, and a plot without width yields the start
// of the view.
qint64 UnifiedLinePlot::timeAtX(double x) const
{
    const QRect plot = plotRect();
    const double share = plot.width() > 0 ? (x - plot.x()) / plot.width() : 0.0;
    return startTime()
        + qRound64((double(m_view.viewStart) + share * double(m_view.span())) * 1000.0);
}

bool UnifiedLinePlot::event(QEvent *event)
{
    if (event->type() == QEvent::Leave && m_hub)
        m_hub->leavePlot(this);
    // Plot keys are taken here, ahead of the normal dispatch. What handlePlotKey refuses, the
    // arrow keys among them, goes on to the base class and from there to keyPressEvent.
    if (event->type() == QEvent::KeyPress
        && handlePlotKey(static_cast<QKeyEvent *>(event)->key())) {
        event->accept();
        return true;
    }
    return GpuLineWindow::event(event);
}

// Returns whether the key belongs to the plot, not whether it changed something: F counts as
// handled even when following cannot be toggled, and just the repaint is skipped then.
bool UnifiedLinePlot::handlePlotKey(int key)
{
    switch (key) {
    case Qt::Key_R:
        m_view.reset();
        break;
    case Qt::Key_M:
        // Switches between the two modes, 0 to 1 and 1 to 0. Nothing has to be converted, as the
        // ranges are worked out anew from the extremes in every frame.
        m_yAxisMode = (m_yAxisMode + 1) % 2;
        MLOG_INFO(UnifiedLinePlotLog,
            QStringLiteral("Y-axis mode changed to: %1")
                .arg(QLatin1String(yAxisModeName(m_yAxisMode))));
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        m_view.zoomTime(true, 0.5f);
        break;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        m_view.zoomTime(false, 0.5f);
        break;
    case Qt::Key_S:
        m_showScrollBar = !m_showScrollBar;
        m_scrollBar.setVisible(m_showScrollBar);
        break;
    case Qt::Key_D:
        m_debugShown = !m_debugShown;
        break;
    case Qt::Key_F:
        if (!m_view.toggleFollow(isLiveMode(), nowSeconds(), startTime() > 0))
            return true;
        break;
    case Qt::Key_T:
        toggleTranslate();
        return true;
    default:
        return false;
    }
    update();
    return true;
}

void UnifiedLinePlot::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Left && event->key() != Qt::Key_Right) {
        QNanoWindow::keyPressEvent(event);
        return;
    }
    // The scroll bar is brought in line at once instead of in the next frame, so a press on the
    // handle right after the key meets the new position. The event is accepted even if the view
    // could not move.
    if (m_view.pan(event->key() == Qt::Key_Left, event->modifiers().testFlag(Qt::ShiftModifier))) {
        syncScrollBar();
        update();
    }
    event->accept();
}

void UnifiedLinePlot::mousePressEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    if (m_showScrollBar) {
        // The bar's geometry is otherwise set while drawing and may be out of date after a resize,
        // so it is computed again before the hit test.
        m_scrollBar.geometry = scrollGeometryOf(
            UnifiedLayout::compute(width(), height(), true, m_showAxis).scrollBar);
        if (m_scrollBar.hitHandle(pos)) {
            m_scrollBar.beginDrag(pos);
            update();
            // Leaves before the panning below starts; a press on the handle would otherwise drag
            // the view twice.
            return;
        }
    }
    if (event->button() == Qt::LeftButton) {
        m_panning = true;
        m_view.beginDrag(pos.x());
    }
}

// One press does one thing: a handle drag goes first and returns, then panning moves the view. The
// cursor follows after the pan, so the time sent to the hub is read from the view as already
// moved.
void UnifiedLinePlot::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    const bool left = event->buttons().testFlag(Qt::LeftButton);
    if (m_scrollBar.isDragging() && left) {
        m_scrollBar.dragTo(pos);
        update();
        return;
    }
    const QRect plot = plotRect();
    if (m_panning && left)
        m_view.dragTo(pos.x(), plot.width());
    // A frozen cursor stays on its instant; the pointer moves nothing then.
    if (m_hub && m_hub->isFrozen()) {
        update();
        return;
    }
    m_view.setCursor(pos.x(), plot);
    // The plot's own pointer takes over from an instant shared by another plot.
    m_sharedCursor = false;
    if (m_hub)
        m_hub->point(timeAtX(pos.x()), this);
    update();
}

void UnifiedLinePlot::mouseDoubleClickEvent(QMouseEvent *event)
{
    // As in the time plots: live, the user holds the instant to read while the lines go on.
    if (!m_hub || event->button() != Qt::LeftButton)
        return;
    // A second double click releases the instant from anywhere in the window, while freezing needs
    // a position inside the plot, where x stands for a time.
    if (m_hub->isFrozen())
        m_hub->thaw();
    else if (plotRect().contains(event->position().toPoint()))
        m_hub->freeze(timeAtX(event->position().x()), this);
    update();
}

void UnifiedLinePlot::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_scrollBar.isDragging()) {
        m_scrollBar.endDrag();
        update();
    }
    if (event->button() == Qt::LeftButton)
        m_panning = false;
}

void UnifiedLinePlot::wheelEvent(QWheelEvent *event)
{
    // The anchor comes from the pointer's place in the plot, where the zoom keys pass a fixed 0.5.
    const float anchor = UnifiedView::wheelAnchor(event->position().x(), plotRect());
    m_view.zoomTime(event->angleDelta().y() >= 1, anchor);
    event->accept();
    update();
}

// Copies the view into the scroll bar, after extending the data's end by the last x of visible
// lines that have been initialised. The flag around setRange marks the change as the plot's own:
// without it the callback would write the bar's range back into the view it was just taken from.
void UnifiedLinePlot::syncScrollBar()
{
    for (const LineEntry &entry : std::as_const(m_lines)) {
        if (entry.visible && entry.line->isInitialized())
            m_view.growDataMax(entry.line->lastX());
    }
    ScrollBarModel::Range range;
    range.min = m_view.dataMinTime;
    range.max = m_view.dataMaxTime;
    range.visibleMin = m_view.viewStart;
    range.visibleMax = m_view.viewEnd;
    m_syncingScrollBar = true;
    m_scrollBar.setRange(range);
    m_syncingScrollBar = false;
}

void UnifiedLinePlot::onScrollBarRange(const ScrollBarModel::Range &range)
{
    if (m_syncingScrollBar)
        return;
    m_view.showRange(range.visibleMin, range.visibleMax);
    update();
}

// --- drawing ---------------------------------------------------------------------------------

QRect UnifiedLinePlot::plotRect() const
{
    // The plot gets narrower with the number of value axes, so the rectangle can change with the
    // axis mode, visible lines and units as well as with the window's size. valueScales must not
    // call back into this method; it goes by width() for that reason.
    return UnifiedLayout::plotRect(m_framebufferWidth, m_framebufferHeight, width(), height(),
        m_showScrollBar, m_showAxis, m_showAxis ? int(valueScales().size()) : 1);
}

void UnifiedLinePlot::initializeGL()
{
    GpuLineWindow::initializeGL();
    if (m_painter)
        MLOG_DEBUG(UnifiedLinePlotLog, "initializeGL complete");
}

void UnifiedLinePlot::resizeGL(int w, int h)
{
    // Stored before the base class runs, so that plotRect already answers for the new size if it
    // is asked during the resize.
    m_framebufferWidth = w;
    m_framebufferHeight = h;
    GpuLineWindow::resizeGL(w, h);
}

void UnifiedLinePlot::liveModeChanged(bool on)
{
    m_view.followMode = on;
}

void UnifiedLinePlot::beforeFrame()
{
    // Without a start time there is no elapsed time to follow, so the view stays where it is.
    // secondsUntilViewMoves makes the same distinction.
    if (m_view.followMode && startTime() > 0)
        m_view.applyFollow(nowSeconds());
}

float UnifiedLinePlot::secondsUntilViewMoves(float now) const
{
    if (!m_view.followMode || startTime() <= 0)
        return GpuLineWindow::secondsUntilViewMoves(now);
    // While following, the view is due to move when the present reaches its end: with the end at
    // 30 s and now at 28.5 s that is in 1.5 s.
    return m_view.viewEnd - now;
}

// The lines are drawn with plain GL before the painter's frame begins, so the overlay lies on top
// of them. Both drawing calls between beginFrame and endFrame depend on that open frame.
void UnifiedLinePlot::drawFrame()
{
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLineWidth(1.0f);
    drawLines();

    const double dpr = devicePixelRatio();
    // drawLines works with the plot's own viewport, so the full window is set again for the
    // overlay. GL wants device pixels, 1200 for a width of 800 at a ratio of 1.5, while the
    // painter takes the logical size and the ratio.
    glViewport(0, 0, int(width() * dpr), int(height() * dpr));
    m_painter->beginFrame(float(width()), float(height()), float(dpr));
    drawOverlay();
    drawPlayedMark();
    m_painter->endFrame();
}

// Joins the extremes of the visible lines that share a unit: 990 to 1010 and 1000 to 1100 in hPa
// become 990 to 1100. Lines without a unit or without values are left out. In shared mode the
// result is empty, which sends rangeOf to its last line for every entry.
QHash<QString, std::pair<float, float>> UnifiedLinePlot::unitExtremes() const
{
    QHash<QString, std::pair<float, float>> units;
    if (m_yAxisMode == SHARED_SCALE)
        return units;
    for (const LineEntry &entry : std::as_const(m_lines)) {
        if (!entry.visible || entry.unit.isEmpty() || entry.minValue > entry.maxValue)
            continue;
        const auto found = units.find(entry.unit);
        if (found == units.end()) {
            units.insert(entry.unit, {entry.minValue, entry.maxValue});
        } else {
            found->first = std::min(found->first, entry.minValue);
            found->second = std::max(found->second, entry.maxValue);
        }
    }
    return units;
}

std::pair<float, float> UnifiedLinePlot::rangeOf(
    const LineEntry &entry, const QHash<QString, std::pair<float, float>> &units) const
{
    // Two lines of one unit on two scales would show 1000 hPa above 1100 hPa: a unit has one.
    const auto unit = units.constFind(entry.unit);
    if (unit != units.cend())
        return m_yAxis.rangeFor(m_yAxisMode, unit->first, unit->second);
    return m_yAxis.rangeFor(m_yAxisMode, entry.minValue, entry.maxValue);
}

// Gives the range a line is drawn with, through the same two steps as drawLines, so the answer
// agrees with the picture. An unknown key gives 0 to 0.
std::pair<float, float> UnifiedLinePlot::drawnRange(const QString &key) const
{
    const auto it = m_lines.constFind(key);
    if (it == m_lines.cend())
        return {0.0f, 0.0f};
    return rangeOf(*it, unitExtremes());
}

void UnifiedLinePlot::drawLines()
{
    if (!m_program)
        return;
    const QRect viewport = UnifiedLayout::glViewport(plotRect(), height(), devicePixelRatio());
    const QHash<QString, std::pair<float, float>> units = unitExtremes();
    m_program->bind();
    // Counted ahead of the loop because budgetLine needs the final number from the first line on.
    const int drawn = int(std::count_if(m_lines.cbegin(), m_lines.cend(),
        [](const LineEntry &entry) { return entry.visible && entry.line; }));
    // Lines drawn from memory (a recorded run's) share the viewport: one call draws them all.
    std::vector<Line *> batched;
    for (const LineEntry &entry : std::as_const(m_lines)) {
        if (!entry.visible || !entry.line)
            continue;
        Line &line = *entry.line;
        // Lines are created without a context; this is the place where one is current and the
        // program is bound.
        if (!line.isInitialized())
            line.initializeGL(m_program);
        uploadLine(line);
        budgetLine(line, drawn);
        line.setViewport(viewport);
        // An empty or reversed window leaves the line's former x range in force.
        if (m_view.viewStart < m_view.viewEnd) {
            line.xMin = m_view.viewStart;
            line.xMax = m_view.viewEnd;
        }
        const auto [low, high] = rangeOf(entry, units);
        line.yMin = low;
        line.yMax = high;
        // Comes after all four bounds are set, since the transform is derived from them.
        line.updateTransform();
        if (line.drawsFromMemory())
            batched.push_back(&line);
        else
            line.draw();
    }
    // Runs after the loop, so the batched lines lie over those drawn one by one. The pointers are
    // borrowed from m_lines for this call.
    m_batch.draw(batched, viewport, m_program);
    m_program->release();
}

void UnifiedLinePlot::drawOverlay()
{
    QNanoPainter *painter = m_painter.get();
    const QList<ValueScale> scales = valueScales();
    // Takes the same scale count as plotRect, so the bands for axis, scroll bar and status box
    // match the rectangle the lines were drawn in.
    const UnifiedLayout layout = UnifiedLayout::compute(
        width(), height(), m_showScrollBar, m_showAxis, m_showAxis ? int(scales.size()) : 1);
    const QRect plot = plotRect();

    m_xAxis.setRect(layout.axisBand);
    QNanoTickGenerator generator;
    generator.mediumTicks = 1;
    generator.minorTicks = 1;
    const ScaleDiv times = generator.generate(m_view.viewStart, m_view.viewEnd, plot.width(), 120);
    m_xAxis.setScaleDiv(times);
    m_xAxis.setLabelFormatter(timeAxisFormatter(times));
    // The division's bounds are rounded outward to whole steps; the axis keeps the view as its
    // range so that its ticks and grid lines sit where the lines are drawn.
    m_xAxis.setRange(m_view.viewStart, m_view.viewEnd);
    // The list of drawn axes is rebuilt in each frame: emptied here, then filled by the time axis
    // and by drawValueAxes. With the axes hidden it stays empty.
    clearDrawnAxes();

    if (m_showGrid) {
        m_xAxis.paintGrid(painter, plot);
        painter->setStrokeStyle(QColor(64, 64, 64, 128));
        painter->setLineWidth(1.0f);
        // Six lines at fifths of the height, for a plot of 500 at 0, 100 and so on to 500. They
        // divide the plot evenly and do not follow the ticks of a value axis, of which there may
        // be several.
        for (int i = 0; i <= 5; ++i) {
            const float y = float(plot.top()) + float(plot.height() * i) / 5.0f;
            painter->beginPath();
            painter->moveTo(float(plot.left()), y);
            painter->lineTo(float(plot.right()), y);
            painter->stroke();
        }
    }
    if (m_showAxis) {
        painter->setFont(textFont());
        painter->setTextBaseline(QNanoPainter::BASELINE_ALPHABETIC);
        m_xAxis.paint(painter);
        noteDrawnAxis(DrawnAxis::Time, tr("time"), m_xAxis.labelTexts());
        drawValueAxes(plot);
    }
    if (m_showLegend)
        drawLegend();

    const QPoint pointer = cursorPosition();
    m_mouseX = pointer.x();
    // Another plot of the time base points at an instant: the line stands there, as the legend's
    // values do, while this plot's own pointer is elsewhere.
    if (m_sharedCursor && !QRect(QPoint(0, 0), size()).contains(pointer))
        m_mouseX = int(std::lround(xOfTime(m_sharedMs)));
    if (m_mouseX >= 0 && m_cursorLineEnabled) {
        painter->beginPath();
        painter->rect(float(m_mouseX), float(layout.windowArea.y()), 1.0f, float(height()));
        painter->setStrokeStyle(QColor(255, 0, 0, 255));
        painter->setLineWidth(1.0f);
        painter->stroke();
    }

    if (m_showScrollBar) {
        // Synchronised right before painting, so that the bar shows the view this frame was drawn
        // with.
        syncScrollBar();
        m_scrollBar.geometry = scrollGeometryOf(layout.scrollBar);
        m_scrollBar.paint(painter);
    }

    painter->setFont(textFont());
    if (m_view.followMode && m_statusBoxEnabled) {
        painter->setTextAlign(QNanoPainter::ALIGN_RIGHT);
        painter->setTextBaseline(QNanoPainter::BASELINE_TOP);
        painter->setFillStyle(QColor(0, 200, 0, 200));
        painter->fillText(QStringLiteral("FOLLOW"),
            float(layout.statusBox.x() + layout.statusBox.width() - 10),
            float(layout.statusBox.y() + 16));
    }
    drawDroppedCount(float(layout.statusBox.x() + layout.statusBox.width() - 10),
        float(layout.statusBox.y() + 16 + m_text.textHeight + 4), QStringLiteral("line"));

    if (m_debugShown) {
        // Gathered while the overlay is shown, so a frame without it is spared the pass over the
        // lines.
        qint64 uploaded = 0;
        for (const LineEntry &entry : std::as_const(m_lines))
            uploaded += entry.line->uploadedCount();
        const double cpuFps = lastCpuFrameMs() > 0.0 ? 1000.0 / lastCpuFrameMs() : 0.0;
        const double gpuFps = GpuWindowMetrics::fpsFor(lastGpuFrameMs());
        m_debugOverlay.rect = layout.plotArea;
        m_debugOverlay.lineHeight = m_text.textHeight;
        m_debugOverlay.lines = {
            QStringLiteral("Mode: %1, Lines: %2, Zoom: %3x%4, vbo: %5")
                .arg(
                    m_yAxisMode == SHARED_SCALE ? QStringLiteral("SHARED") : QStringLiteral("NORM"))
                .arg(m_lines.size())
                .arg(double(m_view.zoomX), 0, 'f', 2)
                .arg(double(m_view.zoomY), 0, 'f', 2)
                .arg(uploaded),
            QStringLiteral("cpu: %1 ms (%2 fps), gpu: %3 ms (%4 fps)")
                .arg(lastCpuFrameMs(), 7, 'f', 3)
                .arg(cpuFps, 6, 'f', 1)
                .arg(lastGpuFrameMs(), 7, 'f', 3)
                .arg(gpuFps, 6, 'f', 1),
        };
        drawTextBlock(m_debugOverlay, painter, textFont());
    }
}

// Lists the value axes the plot would show with unlimited room. Shared mode has one scale carrying
// the keys of all visible lines. Otherwise there is one per unit, in the key order of the lines,
// coloured after the first line of that unit. Lines in °C, hPa and without a unit thus give two
// scales; a line without a unit gets one when no unit has any.
QList<UnifiedLinePlot::ValueScale> UnifiedLinePlot::wantedValueScales() const
{
    QList<ValueScale> scales;
    const QHash<QString, std::pair<float, float>> units = unitExtremes();
    const bool shared = m_yAxisMode == SHARED_SCALE;
    const LineEntry *firstWithoutUnit = nullptr;
    for (auto it = m_lines.cbegin(); it != m_lines.cend(); ++it) {
        const LineEntry &entry = *it;
        if (!entry.visible || !entry.line)
            continue;
        if (shared) {
            if (scales.isEmpty())
                scales.append(
                    {tr("shared scale"), rangeOf(entry, units), QColor(255, 255, 255), {}});
            scales.first().keys.append(it.key());
            continue;
        }
        // A unit whose visible lines have no values yet is missing from the map, and its lines are
        // treated like lines without a unit.
        if (entry.unit.isEmpty() || !units.contains(entry.unit)) {
            if (!firstWithoutUnit)
                firstWithoutUnit = &entry;
            continue;
        }
        const auto same = std::find_if(scales.begin(), scales.end(),
            [&entry](const ValueScale &scale) { return scale.name == entry.unit; });
        if (same != scales.end()) {
            same->keys.append(it.key());
            continue;
        }
        // On the plot's dark background: a dark line colour is lifted until its numbers read.
        scales.append({entry.unit, rangeOf(entry, units),
            PlotColours::textOn(entry.color, QColor::fromRgbF(0.1f, 0.1f, 0.1f)), {it.key()}});
    }
    if (scales.isEmpty() && firstWithoutUnit) {
        const LineEntry &entry = *firstWithoutUnit;
        scales.append({entry.label.isEmpty() ? entry.name : entry.label, rangeOf(entry, units),
            PlotColours::textOn(entry.color, QColor::fromRgbF(0.1f, 0.1f, 0.1f)), {entry.name}});
    }
    return scales;
}

// Cuts the wanted scales to the number that fits the window's width, dropping from the end, so the
// units of the first lines in key order keep their axis. Lines whose axis is dropped are still
// drawn.
QList<UnifiedLinePlot::ValueScale> UnifiedLinePlot::valueScales() const
{
    QList<ValueScale> scales = wantedValueScales();
    const int room = UnifiedLayout::valueAxesFitting(width());
    if (scales.size() > room)
        scales.resize(room);
    return scales;
}

void UnifiedLinePlot::drawValueAxes(const QRect &plot)
{
    QNanoPainter *painter = m_painter.get();
    const QList<ValueScale> scales = valueScales();
    for (int i = 0; i < scales.size(); ++i) {
        const ValueScale &scale = scales.at(i);
        const auto [low, high] = scale.range;
        // Also skips a NaN range. The column stays empty but keeps its place, as the position
        // comes from i.
        if (!(low < high))
            continue;
        const double left = plot.x() + plot.width() + i * UnifiedLayout::ValueAxisWidth;
        // One axis object serves all columns in turn, so whatever differs between scales has to be
        // set again on each pass.
        QNanoAxis &axis = m_valueAxis;
        axis.setRect(QRectF(left, plot.y(), UnifiedLayout::ValueAxisWidth, plot.height()));
        const QNanoTickGenerator generator;
        // The spacing passed on grows with the font: a text height of 16 gives 36 and so the floor
        // of 40, a height of 24 gives 52.
        const ScaleDiv ticks
            = generator.generate(low, high, plot.height(), std::max(40, 2 * m_text.textHeight + 4));
        axis.setScaleDiv(ticks);
        axis.setRange(low, high);
        axis.setLabelFormatter(valueAxisFormatter(ticks));
        axis.setLabelColor(scale.color);
        // The axis paints just its line and ticks; the numbers follow from paintFittedLabels,
        // which is given the width they have.
        axis.setShowLabels(false);
        axis.paint(painter);
        // The axis's name heads its column; its numbers keep below it.
        painter->setFont(textFont());
        painter->setFillStyle(scale.color);
        painter->setTextAlign(QNanoPainter::ALIGN_LEFT);
        painter->setTextBaseline(QNanoPainter::BASELINE_ALPHABETIC);
        const double room = UnifiedLayout::ValueAxisWidth - axis.majorTickLength() - 6.0;
        if (m_yAxisMode != SHARED_SCALE)
            painter->fillText(scale.name, float(left + axis.majorTickLength() + 4.0),
                float(plot.y() + m_text.textHeight * 0.8), float(room));
        // With a text height of 16 the name takes 18, so the numbers may start 2 below the plot's
        // top instead of 16 above it. The height shrinks by the same 18, which leaves the lower
        // limit at 16 below the plot in both modes.
        const double nameBottom = m_yAxisMode != SHARED_SCALE ? m_text.textHeight + 2.0 : 0.0;
        const QRectF within(left, plot.y() - m_text.textHeight + nameBottom,
            UnifiedLayout::ValueAxisWidth, plot.height() + 2 * m_text.textHeight - nameBottom);
        noteDrawnAxis(DrawnAxis::Value, scale.name,
            axis.paintFittedLabels(painter, textFont(),
                UnifiedLayout::ValueAxisWidth - axis.majorTickLength() - 12.0, within));
    }
}

void UnifiedLinePlot::drawLegend()
{
    QNanoPainter *painter = m_painter.get();
    painter->setFont(textFont());
    painter->setTextAlign(QNanoPainter::ALIGN_LEFT);
    painter->setTextBaseline(QNanoPainter::BASELINE_MIDDLE);
    struct Row
    {
        QString text;
        QColor color;
    };
    // Within the plot: what has no room is counted in a last row instead of covering the axis.
    // Only the rows shown are read and measured (each costs a software renderer's frame).
    const int visible = int(std::count_if(m_lines.cbegin(), m_lines.cend(),
        [](const LineEntry &entry) { return entry.visible; }));
    if (visible == 0)
        return;
    const QRect plot = plotRect();
    // The number of line rows follows from the plot's lower edge. The rows for the time and for
    // the remaining count are added afterwards.
    const int shown = UnifiedLayout::legendRows(visible, plot.y() + plot.height());
    QList<Row> rows;
    double widest = 0.0;
    // Each line's value is the one its row at or before the cursor holds, as the row holds it;
    // the first such row's time follows the lines.
    QString rowTime;
    for (const LineEntry &entry : std::as_const(m_lines)) {
        if (rows.size() >= shown)
            break;
        if (!entry.visible)
            continue;
        QVector2D row;
        const bool found = entry.line->rowAt(m_view.cursorX, &row);
        if (found && rowTime.isEmpty())
            rowTime = tr("row of %1").arg(rowTimeText(row.x()));
        const QString text
            = QStringLiteral("%1: %2").arg(entry.label.isEmpty() ? entry.name : entry.label,
                found ? QString::number(double(row.y()), 'g', 7) : QStringLiteral("–"));
        widest = std::max(widest, painter->textBoundingBox(text, 50.0f, 20.0f).width());
        rows.append({text, entry.color});
    }
    if (!rowTime.isEmpty()) {
        widest = std::max(widest, painter->textBoundingBox(rowTime, 50.0f, 20.0f).width());
        // A transparent colour makes the swatch invisible, so the text keeps its column without
        // seeming to belong to a line. The row for the remaining count does the same.
        rows.append({rowTime, QColor(Qt::transparent)});
    }
    if (shown < visible) {
        const int more = visible - shown;
        // With no line row shown, the count still appears if the plot is high enough for one row
        // and its margins; failing that, the legend is left out altogether.
        if (shown > 0 || plot.y() + plot.height() >= 3 * 5 + UnifiedLayout::LegendRowHeight) {
            const QString text = tr("+%n more", nullptr, int(more));
            widest = std::max(widest, painter->textBoundingBox(text, 50.0f, 20.0f).width());
            rows.append({text, QColor(Qt::transparent)});
        }
        if (rows.isEmpty())
            return;
    }
    painter->setFillStyle(QColor(0, 0, 0, 140));
    // Text starts at x 50 and the box at 5, so a width of widest plus 55 leaves 10 free on the
    // right. Three rows make it 70 high, from 5 to 75, around row centres at 20, 40 and 60.
    painter->fillRect(5.0f, 5.0f, float(int(widest) + 55), float(20 * rows.size() + 10));
    for (int i = 0; i < rows.size(); ++i) {
        const float y = float(20 + 20 * i);
        painter->setFillStyle(rows.at(i).color);
        painter->fillRect(10.0f, y - 2.0f, 30.0f, 4.0f);
        painter->setFillStyle(QColor(255, 255, 255, 255));
        painter->fillText(rows.at(i).text, 50.0f, y);
    }
}
