/*
 * Shows a job's strip results as lines over one time range: job handlers append vertices to the
 * lines, input handlers change the view, and drawFrame() draws both. onNewJobMainThread() makes
 * the lines, and data that comes before it finds no strip to go to. m_lines, m_selectedResults and
 * m_lineColours run in parallel by strip index, so they are cleared and filled together. Incoming
 * results find their strip by counting the strip results in order. In a frame the lines go first,
 * straight through GL, then the painter adds axes, cursor and labels over them.
 */
#include "gpu/ui/linestripwindow.h"

#include "core/appsettings.h"
#include "core/morvalog.h"
#include "core/utf8.h"
#include "gpu/gpuhandoff.h"
#include "gpu/qnanotickgenerator.h"
#include "gpu/stripcsvexport.h"
#include "gpu/stripformat.h"
#include "gpu/stripresults.h"
#include "gpu/ui/line.h"
#include "platform/vectorpainter/qnanopainter.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLShaderProgram>
#include <QThread>
#include <QWheelEvent>

#include <cmath>
#include <vector>

#ifndef GL_MULTISAMPLE
#define GL_MULTISAMPLE 0x809D
#endif

namespace {

const char *const LineStripWindowLog = "linestrip";

ScrollBarModel::Geometry geometryOf(const QRect &rect)
{
    return {rect.x(), rect.y(), rect.width(), rect.height()};
}

// The read-out is recomputed when the cursor's position moved by more than a float's noise.
bool differs(float a, float b)
{
    // The tolerance is relative, one part in 100000 of the smaller value. 0.5 against 0.50001
    // differs (1.0 is more than 0.5), 0.5 against 0.500001 does not (0.1 is less). Against exactly
    // 0 the smallest change counts, and a NaN on either side compares as not different.
    return std::fabs(a - b) * 100000.0f > std::min(std::fabs(a), std::fabs(b));
}

} // namespace

LineStripWindow::LineStripWindow(QWidget *parent)
    : GpuLineWindow({QStringLiteral("LineStripWindow"),
        QStringLiteral("// LineStripWindow shader - identifier"),
        QStringLiteral("LineStripWindow shader linking failed:"), true, LineStripWindowLog})
{
    Q_UNUSED(parent);
    setMaxPointsPerLine(AppSettings::instance().get(SettingsKeys::PlotWindowLineStripMaxPoints));

    m_scrollBar.setStyle(ScrollBarModel::Style());
    m_scrollBar.setOrientation(ScrollBarModel::Horizontal);
    m_scrollBar.setVisible(true);
    m_scrollBar.setLabelFormatter([](double seconds) { return formatPlotTime(seconds); });
    m_scrollBar.setRangeCallback(
        [this](const ScrollBarModel::Range &range) { onScrollBarRange(range); });

    setLiveMode(true);
    MLOG_DEBUG(LineStripWindowLog, "> LineStripWindow");
}

LineStripWindow::~LineStripWindow()
{
    // Runs while the object is still a LineStripWindow; from a base class's destructor a virtual
    // call no longer reaches the overrides of this class.
    tearDown();
}

// Uses detachGL() and not releaseGL(), which would empty the vertices too. The lines then report
// themselves uninitialised, and drawStripLines() creates their GL objects anew once there is a
// context again.
void LineStripWindow::detachLines()
{
    for (const LinePtr &line : std::as_const(m_lines))
        line->detachGL();
}

// Live mode and following are switched together here. With following off, drawFrame() no longer
// moves the visible range, so a view that leaves live mode stays where it is.
void LineStripWindow::liveModeChanged(bool on)
{
    m_view.liveMode = on;
    m_view.follow = on;
}

// While following, the time left until now reaches the right edge of the view: an edge at 60 s and
// now at 57.5 s give 2.5. The result is zero or negative once now has reached the edge. Without a
// start time there is no running clock to follow, so the base class answers.
float LineStripWindow::secondsUntilViewMoves(float now) const
{
    if (!m_view.follow || startTime() <= 0)
        return GpuLineWindow::secondsUntilViewMoves(now);
    return m_view.visibleEnd - now;
}

void LineStripWindow::setVisibleWindow(float start, float end)
{
    // Written as a negated comparison so that a NaN bound is refused as well as an empty or
    // reversed range. The old range then stays, and no frame is requested.
    if (!(start < end))
        return;
    m_view.visibleStart = start;
    m_view.visibleEnd = end;
    requestFrame();
}

QStringList LineStripWindow::lineNames() const
{
    QStringList names;
    for (const LinePtr &line : m_lines)
        names << line->name();
    return names;
}

void LineStripWindow::onJobFinished(const CJob &job, int result)
{
    Q_UNUSED(job);
    Q_UNUSED(result);
}

void LineStripWindow::onNewJobMainThread(const CJob &job)
{
    PerfTimer::Scope measure(m_metrics.onNewJobMainThread());
    // Lines already on the GPU give their GL objects back in the next frame, with the context
    // current.
    for (const LinePtr &line : std::as_const(m_lines))
        retireLine(line);
    m_lines.clear();
    m_selectedResults.clear();
    m_lineColours.clear();
    MLOG_DEBUG(LineStripWindowLog,
        QStringLiteral("onNewJob, arg resultcount:%1").arg(job.getResultCount()));

    setCurrentJob(job);
    const QMap<int, CJobResult> rows = processedRows(job);
    for (const CJobResult &result : rows) {
        if (!StripResults::isStripFormat(result.format))
            continue;
        const QString name = StripResults::resultDisplayName(result, m_translate);
        MLOG_DEBUG(LineStripWindowLog,
            QStringLiteral("append result, name:%1,type:%2").arg(name).arg(result.format));
        const int k = int(m_lines.size());
        LinePtr line = LinePtr::create();
        line->setName(name);
        line->setColor(StripResults::lineColor(k));
        m_lines.append(line);
        m_selectedResults.append(result);
        m_lineColours.append(StripResults::lineColorVector(k));
    }
    // Set after the lists are filled, with release order: a thread that reads the flag with
    // acquire order and finds it true also sees the lists written above. Setting it earlier would
    // announce strips that are not there yet.
    m_initialised.store(true, std::memory_order_release);
    m_view.paging.setTotalLines(int(m_lines.size()));
    // The cached read-out holds names and values of the former lines.
    m_cursorValid = false;
    MLOG_DEBUG(LineStripWindowLog,
        QStringLiteral("lines:%1, results:%2").arg(m_lines.size()).arg(m_selectedResults.size()));
    update();
}

// Takes a job from whichever thread delivers it. On the window's own thread the results go into
// the lines at once; elsewhere the caller's thread turns them into samples, and addSamples() adds
// those later on the window's thread, so the lines are not touched from outside it.
void LineStripWindow::handleJobResult(JobPtr job)
{
    PerfTimer::Scope measure(m_metrics.handleJobResult());
    if (!job)
        return;
    // Stands before the choice of thread, so that both paths pass the job through it.
    takePlayed(*job);
    if (QThread::currentThread() == thread()) {
        handleJobResultMainThread(*job);
        return;
    }
    // Not asked whether the strips exist yet: the job that describes them is queued to
    // onNewJobMainThread just before its own samples, and the window's thread takes both in that
    // order, so its sample is drawn whichever thread runs first. Samples for strips that never
    // came are dropped by addSamples.
    queueSamples(StripResults::samplesOf(*job, startTime()), &LineStripWindow::addSamples);
}

void LineStripWindow::addSamples(const QList<LineStripSample> &samples)
{
    QElapsedTimer elapsed;
    elapsed.start();
    {
        // The block ends this measurement before the frame is requested, so the figure covers
        // adding the samples and bounding the lines, nothing of the repaint.
        PerfTimer::Scope measure(m_metrics.handleJobResultMainThread());
        const int count = int(m_lines.size());
        for (const LineStripSample &sample : samples) {
            // A sample carries its strip's index from the job it was made of, and the lines may
            // have been replaced by a smaller set, or cleared, between queueing and now.
            if (sample.line < 0 || sample.line >= count)
                continue;
            m_lines.at(sample.line)
                ->addPoint(QVector2D(sample.t, sample.value), m_lineColours.at(sample.line));
        }
        // Done once per line after the whole batch and not after each sample, as
        // handleJobResultMainThread() has to do with its single job. Lines without a new sample
        // are checked as well.
        for (const LinePtr &line : std::as_const(m_lines))
            boundLine(*line);
    }
    ++m_feedStats.jobs;
    m_feedStats.nanoseconds += elapsed.nsecsElapsed();
    requestFrame();
}

void LineStripWindow::handleJobResultMainThread(const CJob &job)
{
    PerfTimer::Scope measure(m_metrics.handleJobResultMainThread());
    const float t = StripResults::secondsSince(job.lastExecTime, startTime());
    const int count = int(m_lines.size());
    int k = 0;
    for (const CJobResult &result : job.results) {
        if (!StripResults::isStripResult(result))
            continue;
        if (k >= count)
            break;
        m_lines.at(k)->addPoint(QVector2D(t, float(result.toDouble())), m_lineColours.at(k));
        boundLine(*m_lines.at(k));
        ++k;
    }
    if (k > 0)
        requestFrame();
}

// Turns a batch stored job by job into one vertex list per strip, so that appendToStrips() hands a
// line its whole share in one call. A strip gets at most one vertex per job, which is why
// jobs.size() is enough to reserve. The jobs must come in ascending time, since the lines take
// their vertices in ascending x.
void LineStripWindow::handleJobResultsBatch(const QList<CJob> &jobs)
{
    PerfTimer::Scope measure(m_metrics.handleJobResultMainThread());
    if (!isInitialised() || m_lines.isEmpty() || jobs.isEmpty())
        return;
    const int strips = int(m_lines.size());
    std::vector<std::vector<LineVertex>> lists(static_cast<std::size_t>(strips));
    for (auto &list : lists)
        list.reserve(std::size_t(jobs.size()));
    const qint64 origin = startTime();
    StripResults::NameFilter names;
    for (qsizetype j = 0; j < jobs.size(); ++j) {
        const CJob &job = jobs.at(j);
        // The results of each job sit in their own block on the heap: ask for the next job's
        // while this one is walked, so that the walk is not one memory wait per job.
        if (j + 1 < jobs.size() && !jobs.at(j + 1).results.empty())
            __builtin_prefetch(jobs.at(j + 1).results.data());
        const float t = StripResults::secondsSince(job.lastExecTime, origin);
        // One flag per result of the job, read below with the same index i. An excluded result
        // takes no strip index, just like one of another format. The filter is made once outside
        // the loop and serves the whole batch.
        const std::vector<bool> &excluded = names.excludedOf(job);
        int k = 0;
        // The loop ends when the strips are used up. A job with fewer strip results than there are
        // strips adds nothing to the last lists, which then come out shorter than the others.
        for (std::size_t i = 0; i < job.results.size() && k < strips; ++i) {
            const CJobResult &result = job.results[i];
            if (!StripResults::isStripFormat(result.format) || excluded[i])
                continue;
            const QVector3D &c = m_lineColours.at(k);
            lists[std::size_t(k)].push_back({t, float(result.toDouble()), c.x(), c.y(), c.z()});
            ++k;
        }
    }
    MLOG_DEBUG(LineStripWindowLog,
        QStringLiteral("handleJobResultsBatch: processing %1 jobs").arg(jobs.size()));
    appendToStrips(lists);
}

void LineStripWindow::handleRecordedRows(const RecordedRows &rows)
{
    PerfTimer::Scope measure(m_metrics.handleJobResultMainThread());
    if (!isInitialised() || m_lines.isEmpty() || rows.isEmpty())
        return;
    // Rows come by column already, so stripVertices() builds the lists that
    // handleJobResultsBatch() has to gather from single jobs; from here on both take the same
    // path.
    std::vector<std::vector<LineVertex>> lists = stripVertices(rows);
    appendToStrips(lists);
}

// Hands the rows of a finer level to the lines, which keep them without showing them; that is why
// no frame is requested here. Call showFinerLevel() with the same id to see it.
void LineStripWindow::keepFinerLevel(int id, float from, float to, const RecordedRows &rows)
{
    if (!isInitialised() || m_lines.isEmpty())
        return;
    std::vector<std::vector<LineVertex>> lists = stripVertices(rows);
    for (int k = 0; k < int(m_lines.size()); ++k) {
        // A strip whose column gave no vertices still keeps an empty level under the id, so that
        // the strips switch together. The vectors are moved, not copied, as such a level can hold
        // many vertices per line.
        m_lines.at(k)->keepFinerLevel(id, from, to,
            k < int(lists.size()) ? std::move(lists[std::size_t(k)]) : std::vector<LineVertex>());
    }
}

// Switches the strips to the level together, so that they show the same stretch at the same
// detail. An id that was not kept, or -1, brings the whole run back.
void LineStripWindow::showFinerLevel(int id)
{
    for (const LinePtr &line : m_lines) {
        // The order matters: showing a level changes the vertices the line holds, and uploadAll()
        // then deals with the new set.
        line->showFinerLevel(id);
        line->uploadAll();
    }
    requestFrame();
}

void LineStripWindow::dropFinerLevel(int id)
{
    for (const LinePtr &line : m_lines) {
        line->dropFinerLevel(id);
        line->uploadAll();
    }
    requestFrame();
}

// Builds the strips' vertices from recorded columns. The times are converted once and shared by
// the strips, then a column is walked at a time. The result has one list per line in m_lines,
// empty where the rows have no strip column for it.
std::vector<std::vector<LineVertex>> LineStripWindow::stripVertices(const RecordedRows &rows) const
{
    const int strips = int(m_lines.size());
    const std::size_t count = rows.rowCount();
    const qint64 origin = startTime();
    std::vector<float> times(count);
    for (std::size_t r = 0; r < count; ++r)
        times[r] = StripResults::secondsSince(rows.times[r], origin);
    std::vector<std::vector<LineVertex>> lists(static_cast<std::size_t>(strips));
    StripResults::NameFilter names;
    // rows.shape is a job that describes the columns: result i stands for column i, with its
    // format and exclusion. These are tested once per column here, where a batch of jobs needs the
    // test for each job.
    const std::vector<bool> &excluded = names.excludedOf(rows.shape);
    const std::vector<CJobResult> &results = rows.shape.results;
    int k = 0;
    for (std::size_t i = 0; i < results.size() && k < strips; ++i) {
        if (!StripResults::isStripFormat(results[i].format) || excluded[i])
            continue;
        const std::vector<double> &column = rows.columns.at(i);
        const QVector3D &c = m_lineColours.at(k);
        std::vector<LineVertex> &list = lists[std::size_t(k)];
        // A column without numbers (the source had none) draws at 0, as a job's result would; a
        // row without a number in the column (NaN: a sparse log's empty cell) draws no point.
        const bool filled = column.size() == count;
        // Reserves for a full column, so the list does not grow while it is filled; empty cells
        // leave some of that room unused.
        list.reserve(count);
        for (std::size_t r = 0; r < count; ++r) {
            // With three rows and the column 1, NaN, 2 the list gets two vertices, at the first
            // and the third time, and the strip joins them with one straight segment. A gap in the
            // data is therefore not a gap in the line.
            const double value = filled ? column[r] : 0.0;
            if (!std::isnan(value))
                list.push_back({times[r], float(value), c.x(), c.y(), c.z()});
        }
        ++k;
    }
    return lists;
}

// Moves the lists into the lines, so the caller must not read them afterwards. Both recorded paths
// end here: the vertices go in through addRecorded(), and the single frame request comes after the
// last strip.
void LineStripWindow::appendToStrips(std::vector<std::vector<LineVertex>> &lists)
{
    for (int k = 0; k < int(m_lines.size()) && k < int(lists.size()); ++k) {
        Line &line = *m_lines.at(k);
        line.setColor(StripResults::lineColor(k));
        addRecorded(line, std::move(lists[std::size_t(k)]));
        line.uploadAll();
    }
    requestFrame();
}

// Writes what the lines hold, not what is in view. Names come from m_selectedResults and values
// from m_lines, matched by position, so both lists must be in step. Returns false without lines,
// or when writing fails, which is also logged.
bool LineStripWindow::exportToCsv(const QString &path)
{
    if (m_lines.isEmpty())
        return false;
    QStringList names;
    for (const CJobResult &result : std::as_const(m_selectedResults))
        names << StripCsvExport::columnName(
            morva::fromUtf8(result.name), morva::fromUtf8(result.unit));
    QList<const LineVertexStore *> strips;
    // The list points into the lines themselves and copies no vertices. m_lines keeps the lines
    // alive during the call, so the pointers must not be stored beyond it.
    for (const LinePtr &line : std::as_const(m_lines))
        strips.append(&line->points());
    QString error;
    if (!StripCsvExport::write(path, names, strips, &error)) {
        MLOG_WARN(
            LineStripWindowLog, QStringLiteral("CSV export to %1 failed: %2").arg(path, error));
        return false;
    }
    return true;
}

// Gives the lines new names and leaves their vertices alone. A QMap is walked in key order, as in
// onNewJobMainThread(), so the k-th strip row belongs to line k. Rows beyond the last line are
// ignored, and lines beyond the last row keep their old name.
void LineStripWindow::relabelLines(const QMap<int, CJobResult> &rows)
{
    int k = 0;
    for (const CJobResult &result : rows) {
        if (!StripResults::isStripFormat(result.format))
            continue;
        if (k >= m_lines.size())
            break;
        m_lines.at(k++)->setName(StripResults::resultDisplayName(result, m_translate));
    }
    // The cached read-out carries a copy of the names, and its key does not include them, so it
    // would go on showing the old ones.
    m_cursorValid = false;
    update();
}

// Brings the strips in line with a job whose units changed, keeping their data: a line with a new
// unit is replaced by one restated from the old unit to the new, and the others stay as they are,
// vertices and GL objects included.
void LineStripWindow::restateLines(const CJob &job)
{
    QList<CJobResult> rows;
    for (const CJobResult &row : processedRows(job))
        if (StripResults::isStripFormat(row.format))
            rows.append(row);
    // With another number of strips the rows can no longer be matched to the lines by position.
    // The strips are then made from scratch, and the vertices held so far go with the old lines.
    if (rows.size() != m_lines.size()) {
        onNewJobMainThread(job);
        return;
    }
    for (int k = 0; k < rows.size(); ++k) {
        const CJobResult &row = rows.at(k);
        CJobResult &held = m_selectedResults[k];
        if (row.unit == held.unit)
            continue;
        // Reads the old unit from held, so it must come before held is overwritten below. held is
        // a reference into m_selectedResults: after the assignment the next call compares with the
        // new unit and does not convert a second time.
        const LinePtr restated
            = restatedLine(*m_lines.at(k), morva::fromUtf8(held.unit), morva::fromUtf8(row.unit));
        restated->setName(StripResults::resultDisplayName(row, m_translate));
        // The replaced line is retired before its slot is overwritten, as the slot may hold the
        // last reference to it.
        retireLine(m_lines.at(k));
        m_lines[k] = restated;
        held = row;
        boundLine(*restated);
    }
    m_cursorValid = false;
    requestFrame();
}

// Sets a line aside instead of destroying it, since its GL objects can be deleted only with the
// context current, which is not certain here. The captured shared pointer keeps the line alive
// until it stands in m_retiredLines, and update() asks for the frame in which it can go. A null
// line is ignored.
void LineStripWindow::retireLine(const LinePtr &line)
{
    if (!line)
        return;
    gpu::runOnThreadOf(this, [this, line]() { m_retiredLines.append(line); });
    update();
}

// Empties the strips on closing. The lines are retired first and the lists cleared after, and the
// paging is told of zero lines so that it does not point at strips that are gone.
void LineStripWindow::closeEvent(QCloseEvent *event)
{
    for (const LinePtr &line : std::as_const(m_lines))
        retireLine(line);
    m_lines.clear();
    m_selectedResults.clear();
    m_lineColours.clear();
    m_view.paging.setTotalLines(0);
    m_cursorValid = false;
    QNanoWindow::closeEvent(event);
}

// Widens the full range to the newest data, then copies the full and the visible range from the
// view to the scroll bar. Lines that have not been drawn yet, such as those of a page not opened
// so far, are uninitialised and do not count here.
void LineStripWindow::syncScrollBar()
{
    for (const LinePtr &line : std::as_const(m_lines)) {
        if (line->isInitialized())
            m_view.growFullRange(line->lastX());
    }
    ScrollBarModel::Range range;
    range.min = m_view.fullStart;
    range.max = m_view.fullEnd;
    range.visibleMin = m_view.visibleStart;
    range.visibleMax = m_view.visibleEnd;
    m_scrollBar.setRange(range);
}

void LineStripWindow::onScrollBarRange(const ScrollBarModel::Range &range)
{
    // The way back from syncScrollBar(): the bar reports the range the user dragged to, and the
    // view takes it over.
    m_view.showRange(range.visibleMin, range.visibleMax);
    update();
}

// --- input -----------------------------------------------------------------------------------

void LineStripWindow::setTimeBase(const QString &timeBase)
{
    // An instant received under the former time base means nothing in the new one, so it is
    // forgotten before joining.
    m_sharedCursor = false;
    m_cursorValid = false;
    // The first function receives an instant in milliseconds and puts the cursor there; the second
    // takes it away, and the window's own pointer counts again. Both drop the cached read-out,
    // which was made for another position.
    joinTimeBase(
        timeBase,
        [this](qint64 ms) {
            m_sharedCursor = true;
            m_sharedMs = ms;
            m_cursorValid = false;
            update();
        },
        [this] {
            m_sharedCursor = false;
            m_cursorValid = false;
            update();
        });
}

qint64 LineStripWindow::timeAtX(double x) const
{
    // Goes from a window x to a time in milliseconds through the strip under the pointer, using
    // the transform that strip was last drawn with. With a view of 0 to 60 s, no pan and scale 1,
    // a point three quarters across the drawn width has f = 0.75, so ndc = 0.5, which maps back to
    // 45 s: the result is startTime() + 45000.
    const StripPaging &paging = m_view.paging;
    const LineStripLayout layout
        = LineStripLayout::compute(width(), height(), m_scrollBar.isVisible());
    const int rows = paging.rowCount();
    const int inset = LineStripLayout::lineInset(paging.layout);
    const QPoint pointer = cursorPosition();
    // Strip 0 stands in when the point lies in no strip, for example between the cells, so that a
    // time can still be read. The x is the caller's, while the y is that of the cursor.
    int strip = 0;
    for (int i = 0; i < paging.linesOnPage(); ++i) {
        if (layout.stripRect(i, rows).contains(QPoint(int(x), pointer.y())))
            strip = i;
    }
    // value() gives a null pointer for an index past the last line, where at() would not allow it.
    // A page that is not full, or a window without lines, ends in the start time below.
    const LinePtr line = m_lines.value(paging.firstLine() + strip);
    if (!line)
        return startTime();
    const QRect cell = layout.stripRect(strip, rows);
    const float f = LineStripLayout::cursorFraction(x, cell, inset);
    const float ndc = (2.0f * f - 1.0f) / m_view.scaleX;
    const float seconds = line->transform().inverted().map(QVector3D(ndc, 0.0f, 0.0f)).x();
    return startTime() + qRound64(double(seconds) * 1000.0);
}

double LineStripWindow::stripXOfTime(const Line &line, const QRect &cell, qint64 ms) const
{
    // Each strip maps time to its own pixels: the inverse of what timeAtX reads.
    const int inset = LineStripLayout::lineInset(m_view.paging.layout);
    const float seconds = float(double(ms - startTime()) / 1000.0);
    const float ndc = line.transform().map(QVector3D(seconds, 0.0f, 0.0f)).x();
    const double f = (double(ndc) * double(m_view.scaleX) + 1.0) / 2.0;
    // The line starts inset pixels into its cell, so the fraction counts over the remaining width.
    // A cell at x 100, 500 wide, with an inset of 60 and f = 0.5 gives 100 + 60 + 0.5 * 440 = 380.
    return cell.x() + inset + f * double(cell.width() - inset);
}

QList<float> LineStripWindow::cursorValues() const
{
    QList<float> values;
    for (const CursorValue &value : m_cursorValues)
        values.append(value.value);
    return values;
}

void LineStripWindow::mouseDoubleClickEvent(QMouseEvent *event)
{
    // As in the time plots: live, the user holds the instant to read while the strips go on.
    if (!m_hub || event->button() != Qt::LeftButton)
        return;
    // A toggle: a first double click holds the instant under the pointer, the next one lets it go,
    // wherever it falls. While the cursor is frozen, mouseMoveEvent() does not report the pointer.
    if (m_hub->isFrozen())
        m_hub->thaw();
    else
        m_hub->freeze(timeAtX(event->position().x()), this);
    update();
}

// Takes key presses and the wheel itself, ahead of the base class. Leaving the window is reported
// to the hub first and then still handed to the base class, because that event is not consumed
// here.
bool LineStripWindow::event(QEvent *event)
{
    if (event->type() == QEvent::Leave && m_hub)
        m_hub->leavePlot(this);
    switch (event->type()) {
    case QEvent::KeyPress:
        handleStripKey(static_cast<QKeyEvent *>(event));
        // Accepted whether or not handleStripKey() knows the key, so an unknown key is not passed
        // on to a parent either.
        event->accept();
        return true;
    case QEvent::Wheel:
        wheelEvent(static_cast<QWheelEvent *>(event));
        return true;
    default:
        return GpuLineWindow::event(event);
    }
}

// A case that breaks reaches the update() at the end; one that returns skips it, as when a call on
// m_view answers false.
void LineStripWindow::handleStripKey(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_R:
        m_view.reset();
        break;
    case Qt::Key_D:
        m_debugShown = !m_debugShown;
        break;
    case Qt::Key_S:
        m_scrollBar.setVisible(!m_scrollBar.isVisible());
        break;
    case Qt::Key_I:
        m_infoLegend = !m_infoLegend;
        break;
    case Qt::Key_T:
        toggleTranslate();
        return;
    case Qt::Key_F:
        if (!m_view.toggleFollow(nowSeconds(), startTime() > 0))
            return;
        break;
    // Plus and equals share a key on many keyboards, as do minus and underscore, so zooming works
    // with and without Shift. There is no pointer to zoom around, so the fixed anchor 0.5 is
    // passed where wheelEvent() derives one from the pointer.
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        m_view.zoomTime(true, 0.5f);
        break;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        m_view.zoomTime(false, 0.5f);
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (!m_view.pan(
                event->key() == Qt::Key_Left, event->modifiers().testFlag(Qt::ShiftModifier)))
            return;
        // The visible range has moved, and the bar's handle has to follow it.
        syncScrollBar();
        break;
    case Qt::Key_F12:
        m_view.nextLayout();
        // The key in updateCursorValues() holds the position in the first strip only. A new layout
        // can move the other cells while that key stays the same, so the read-out is dropped by
        // hand.
        m_cursorValid = false;
        break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        if (!m_view.turnPage(event->key() == Qt::Key_PageUp ? -1 : 1))
            return;
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (!m_view.changeLinesPerPage(event->key() == Qt::Key_Up ? 1 : -1))
            return;
        break;
    default:
        return;
    }
    update();
}

// Zooms around the pointer: the anchor comes from its x within the plot, measured with the layout
// of the current size. Turning the wheel away from the user zooms in the same direction as the
// plus key.
void LineStripWindow::wheelEvent(QWheelEvent *event)
{
    const LineStripLayout layout
        = LineStripLayout::compute(width(), height(), m_scrollBar.isVisible());
    const float anchor = LineStripView::wheelAnchor(event->position().x(), layout.plot);
    m_view.zoomTime(event->angleDelta().y() >= 1, anchor);
    event->accept();
    update();
}

void LineStripWindow::mousePressEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    if (m_scrollBar.isVisible()) {
        // The bar otherwise gets its geometry while painting. It is computed again here so that
        // the hit test is right even if the window was resized after the last frame.
        m_scrollBar.geometry
            = geometryOf(LineStripLayout::compute(width(), height(), true).scrollBar);
        if (m_scrollBar.hitHandle(pos)) {
            // The drag must start from the range now in view, which may have moved since the bar
            // was last painted, so the bar is brought up to date before beginDrag().
            syncScrollBar();
            m_scrollBar.beginDrag(pos);
            update();
            return;
        }
    }
    // Starting point of a pan or scale drag, from which mouseMoveEvent() measures its first step.
    // A press on the scroll bar's handle has returned before this.
    m_lastMouse = pos;
}

void LineStripWindow::mouseReleaseEvent(QMouseEvent *event)
{
    Q_UNUSED(event);
    if (m_scrollBar.isDragging()) {
        m_scrollBar.endDrag();
        update();
    }
}

void LineStripWindow::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    // A drag of the scroll bar takes the move for itself. Without the return the same movement
    // would also pan the strips and move the cursor.
    if (m_scrollBar.isDragging() && event->buttons().testFlag(Qt::LeftButton)) {
        m_scrollBar.dragTo(pos);
        update();
        return;
    }
    const double dx = pos.x() - m_lastMouse.x();
    if (event->buttons().testFlag(Qt::LeftButton)) {
        const LineStripLayout layout
            = LineStripLayout::compute(width(), height(), m_scrollBar.isVisible());
        m_view.dragPan(dx, layout.plot.width());
    }
    if (event->buttons().testFlag(Qt::RightButton))
        m_view.dragScale(dx);
    // The view takes steps, not the distance from the press: x going 100, 104, 110 gives dx 4,
    // then 6. Without this line the second step would be 10, and the strips would run ahead of the
    // pointer.
    m_lastMouse = pos;
    m_view.setCursor(pos, size());
    // A frozen cursor stays on its instant; the pointer moves nothing then.
    if (m_hub && !m_hub->isFrozen()) {
        // The pointer is over this window, so its own position replaces a shared instant before
        // the hub is told of the new one.
        m_sharedCursor = false;
        m_cursorValid = false;
        m_hub->point(timeAtX(pos.x()), this);
    }
    update();
}

// --- drawing ---------------------------------------------------------------------------------

void LineStripWindow::drawFrame()
{
    // Following moves the visible range before anything is laid out, so that lines, axes, scroll
    // bar and cursor of the frame agree on it.
    if (m_view.follow && startTime() > 0)
        m_view.applyFollow(nowSeconds());

    const LineStripLayout layout
        = LineStripLayout::compute(width(), height(), m_scrollBar.isVisible());
    // Strips too short for their name and a value label go a page at a time.
    if (m_view.fitStrips(layout.plot.height(), MinStripTextLines * m_text.textHeight + 8))
        m_cursorValid = false;
    m_timeAxis.setPosition(AxisModel::Bottom);
    m_timeAxis.setRect(layout.timeAxis);
    const double dpr = devicePixelRatio();

    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLineWidth(1.0f);
    // The lines are drawn before beginFrame() and so lie under what the painter draws. Each uses a
    // viewport of its own, which is why the whole window's is set again below, in device pixels: a
    // width of 800 at a ratio of 1.5 gives 1200.
    drawStripLines(layout);

    glViewport(0, 0, int(width() * dpr), int(height() * dpr));
    // Off while the painter draws, and on again at the end of the frame for the lines of the next
    // one.
    glDisable(GL_MULTISAMPLE);
    QNanoPainter *painter = m_painter.get();
    painter->beginFrame(float(width()), float(height()), float(dpr));
    painter->setFont(textFont());
    if (m_scrollBar.isVisible()) {
        syncScrollBar();
        m_scrollBar.geometry = geometryOf(layout.scrollBar);
        m_scrollBar.paint(painter);
    }
    clearDrawnAxes();
    if (!m_lines.isEmpty()) {
        drawAxes(layout);
        // Has to come before the labels, the legend, the cursor marks and the status, since these
        // read m_cursorValues.
        updateCursorValues(layout);
        drawStripLabels(layout);
        drawInfoLegend();
        const QPoint cursor = cursorPosition();
        // A shared instant is marked strip by strip, because each strip maps time to pixels within
        // its own cell. The window's own pointer is a pixel position, so one mark over the whole
        // hover area does.
        if (m_sharedCursor) {
            const int rows = m_view.paging.rowCount();
            for (int i = 0; i < m_cursorValues.size(); ++i) {
                const LinePtr line = m_lines.value(m_view.paging.firstLine() + i);
                if (!line)
                    continue;
                const QRect cell = layout.stripRect(i, rows);
                painter->beginPath();
                painter->rect(float(stripXOfTime(*line, cell, m_sharedMs)), float(cell.y()), 1.0f,
                    float(cell.height()));
                painter->setStrokeStyle(QColor(255, 0, 0, 255));
                painter->setLineWidth(1.0f);
                painter->stroke();
            }
        } else if (cursor.x() >= 0) {
            painter->beginPath();
            painter->rect(float(cursor.x()), float(layout.hoverArea.y()), 1.0f,
                float(layout.hoverArea.height()));
            painter->setStrokeStyle(QColor(255, 0, 0, 255));
            painter->setLineWidth(1.0f);
            painter->stroke();
        }
        drawStatus(layout);
        if (m_view.paging.layout != StripPaging::PagedGrid) {
            painter->setFont(textFont());
            painter->setTextBaseline(QNanoPainter::BASELINE_ALPHABETIC);
            m_timeAxis.paint(painter);
            noteDrawnAxis(DrawnAxis::Time, tr("time"), m_timeAxis.labelTexts());
        }
    }
    if (m_debugShown)
        drawDebugOverlay(layout);
    drawPlayedMark();
    painter->endFrame();
    glEnable(GL_MULTISAMPLE);
}

// Draws the lines of the current page. Lines on other pages get neither GL objects nor uploads
// here until their page is shown, so a long list of strips costs a frame no more than what is on
// the page.
void LineStripWindow::drawStripLines(const LineStripLayout &layout)
{
    if (!m_program)
        return;
    m_program->bind();
    if (!m_lines.isEmpty() && m_lines.size() == m_selectedResults.size() && height() >= 1) {
        const StripPaging &paging = m_view.paging;
        const int first = paging.firstLine();
        const int onPage = paging.linesOnPage();
        const int rows = paging.rowCount();
        const int inset = LineStripLayout::lineInset(paging.layout);
        const double dpr = devicePixelRatio();
        for (int i = 0; i < onPage; ++i) {
            const LinePtr line = m_lines.value(first + i);
            if (!line)
                continue;
            // Creating GL objects needs the context current, as it is while a frame is drawn, so
            // it waits until a line is first shown. This also brings back lines that detachLines()
            // has stripped.
            if (!line->isInitialized())
                line->initializeGL(m_program);
            const QRect cell = layout.stripRect(i, rows);
            uploadLine(*line);
            budgetLine(*line, onPage);
            // OpenGL counts a viewport's y from the bottom edge and in device pixels, while the
            // cell is in window coordinates from the top; hence the window height and the pixel
            // ratio.
            line->setViewport(LineStripLayout::lineViewport(cell, inset, height(), dpr));
            if (m_view.visibleStart < m_view.visibleEnd) {
                line->xMin = m_view.visibleStart;
                line->xMax = m_view.visibleEnd;
            }
            line->setOffset(QVector3D(m_view.panX, m_view.panY, 0.0f));
            // Works from the bounds, viewport and offset set just above, so it comes after them
            // and before draw(). Called earlier, it would leave the line one frame behind the
            // view.
            line->updateTransform();
            line->draw();
        }
    }
    m_program->release();
}

// Paints the time grid once across the strips, then the value grid, axis and labels of each strip
// on the page. Value ticks keep at least 40 pixels between them and more with a large font: a text
// height of 24 asks for 2 * 24 + 4 = 52.
void LineStripWindow::drawAxes(const LineStripLayout &layout)
{
    QNanoPainter *painter = m_painter.get();
    const QNanoTickGenerator generator;
    // The division's bounds are rounded outward to whole steps; the axis keeps the view as its
    // range so that its ticks sit where the lines are drawn.
    const ScaleDiv times
        = generator.generate(m_view.visibleStart, m_view.visibleEnd, layout.plot.width(), 120);
    m_timeAxis.setScaleDiv(times);
    m_timeAxis.setRange(m_view.visibleStart, m_view.visibleEnd);
    m_timeAxis.setLabelFormatter(timeAxisFormatter(times));
    m_timeAxis.paintGrid(painter, layout.timeGridRect());

    const StripPaging &paging = m_view.paging;
    const int first = paging.firstLine();
    const int rows = paging.rowCount();
    const QNanoFont font = textFont();
    painter->setTextBaseline(QNanoPainter::BASELINE_ALPHABETIC);
    for (int i = 0; i < paging.linesOnPage(); ++i) {
        const LinePtr line = m_lines.value(first + i);
        if (!line)
            continue;
        const QRect cell = layout.stripRect(i, rows);
        // The axis spans the height the line is drawn over, so that its ticks meet the line.
        const QRect area = LineStripLayout::lineArea(cell, LineStripLayout::ValueAxisWidth);
        const QRectF axisRect(cell.x(), area.y(), LineStripLayout::ValueAxisWidth, area.height());
        // Ticks no closer than two lines of labels: a short strip gets fewer of them.
        const ScaleDiv ticks = generator.generate(
            line->yMin, line->yMax, cell.height(), std::max(40, 2 * m_text.textHeight + 4));
        const auto [low, high] = LineStripLayout::valueAxisRange(line->yMin, line->yMax);

        // Two axes with the same ticks and range: this one paints the grid across the cell beside
        // the axis column, the other the axis itself within that column.
        QNanoAxis grid;
        grid.setPosition(AxisModel::Left);
        grid.setRect(axisRect);
        grid.setScaleDiv(ticks);
        grid.setRange(low, high);
        grid.paintGrid(painter,
            QRectF(cell.x() + LineStripLayout::ValueAxisWidth, cell.y(),
                cell.width() - LineStripLayout::ValueAxisWidth, cell.height()));

        QNanoAxis values;
        values.setPosition(AxisModel::Left);
        values.setRect(axisRect);
        values.setScaleDiv(ticks);
        values.setRange(low, high);
        values.setLabelFormatter(valueAxisFormatter(ticks));
        // Labels stay off in paint() because paintFittedLabels() draws them below in a font that
        // fits; otherwise they would appear twice.
        values.setShowLabels(false);
        values.paint(painter);
        // The labels fit the axis column: a smaller font where the widest is too wide.
        noteDrawnAxis(DrawnAxis::Value, line->name(),
            values.paintFittedLabels(
                painter, font, LineStripLayout::ValueAxisWidth - 6.0, QRectF(cell)));
    }
}

// Reads the row at the cursor for the strips on the page into m_cursorValues and keeps it until
// the key changes, as the search would otherwise run in every frame. Code that changes something
// the key does not hold must clear m_cursorValid.
void LineStripWindow::updateCursorValues(const LineStripLayout &layout)
{
    const StripPaging &paging = m_view.paging;
    const int onPage = paging.linesOnPage();
    if (onPage <= 0) {
        m_cursorValues.clear();
        m_cursorValid = false;
        return;
    }
    const int first = paging.firstLine();
    const int rows = paging.rowCount();
    const int inset = LineStripLayout::lineInset(paging.layout);
    const double cursorX = cursorPosition().x();
    // The cursor's place within strip i, with the drawn width running from -1 to 1 at scale 1: a
    // quarter across gives 2 * 0.25 - 1 = -0.5. A shared instant is first turned into the pixel it
    // has in that strip; the pointer's x is the same for all of them.
    auto positionIn = [&](int i) {
        const QRect cell = layout.stripRect(i, rows);
        const LinePtr line = m_lines.value(first + i);
        const double x = m_sharedCursor && line ? stripXOfTime(*line, cell, m_sharedMs) : cursorX;
        const float f = LineStripLayout::cursorFraction(x, cell, inset);
        return (2.0f * f - 1.0f) / m_view.scaleX;
    };
    // The number of points stands for the data in the key: a sample added to a strip on the page
    // changes the sum, and the values are read anew although the cursor stood still.
    qint64 points = 0;
    for (int i = 0; i < onPage; ++i) {
        if (const LinePtr line = m_lines.value(first + i))
            points += qint64(line->pointCount());
    }
    const CursorKey key{
        positionIn(0), m_view.visibleStart, m_view.visibleEnd, first, onPage, points};
    // Recomputed when the cursor moved, but also when the view or the data under it changed, so
    // that a still cursor keeps reading the current values.
    if (m_cursorValid && !differs(key.position, m_cursorKey.position)
        && key.start == m_cursorKey.start && key.end == m_cursorKey.end
        && key.first == m_cursorKey.first && key.count == m_cursorKey.count
        && key.points == m_cursorKey.points)
        return;
    m_cursorKey = key;
    // One entry per place on the page. Where no line stands the entry keeps its defaults, and the
    // index still matches the strip's cell in the drawing code.
    m_cursorValues.resize(onPage);
    for (int i = 0; i < onPage; ++i) {
        CursorValue value;
        if (const LinePtr line = m_lines.value(first + i)) {
            QVector2D row;
            // found tells whether value and time mean anything: the labels show a dash without it,
            // and the legend leaves the strip out.
            value.found = line->rowAt(positionIn(i), &row);
            value.value = row.y();
            value.time = row.x();
            value.name = line->name();
            value.color = line->color();
        }
        m_cursorValues[i] = value;
    }
    m_cursorValid = true;
}

// Draws the names in the strips' upper right corners, on a dark translucent box so that they stay
// readable over the line, and then the values at the cursor in a column of their own, in strip
// order.
void LineStripWindow::drawStripLabels(const LineStripLayout &layout)
{
    QNanoPainter *painter = m_painter.get();
    const QNanoFont font = textFont();
    painter->setFont(font);
    const StripPaging &paging = m_view.paging;
    const int rows = paging.rowCount();
    const int textHeight = m_text.textHeight;
    QList<ValueLabel> labels;
    for (int i = 0; i < m_cursorValues.size(); ++i) {
        const CursorValue &value = m_cursorValues.at(i);
        // Seven significant digits are about what a float can hold; more would show rounding
        // noise.
        labels.append(
            {value.found ? QString::number(double(value.value), 'g', 7) : QStringLiteral("–"),
                QColor(Qt::yellow)});
        const QRect cell = layout.stripRect(i, rows);
        const float nameWidth = float(painter->textBoundingBox(value.name, 0.0f, 0.0f).width());
        // With the cell's right edge at 800 and a name 50 wide the box starts at 800 - 6 - 50 - 8
        // = 736 and is 58 wide, which leaves 6 pixels to the edge. The text begins 4 pixels in, at
        // 740. drawStatus() repeats these distances, so change both.
        const QRectF box(cell.x() + cell.width() - 6 - nameWidth - 8, cell.y() + 2, nameWidth + 8,
            textHeight + 2);
        painter->setFillStyle(QColor(0, 0, 0, 180));
        painter->fillRect(box);
        painter->setFillStyle(QColor(Qt::white));
        painter->setTextAlign(QNanoPainter::ALIGN_LEFT);
        painter->setTextBaseline(QNanoPainter::BASELINE_TOP);
        painter->fillText(
            value.name, std::round(float(box.x()) + 4.0f), std::round(float(box.y()) + 1.0f));
    }
    m_valueLabels = labels;

    if (m_valueLabels.isEmpty())
        return;
    const QRect column = layout.valueColumn;
    // The return above keeps this from dividing by zero. A column 600 high with four labels gives
    // steps of 150, so the values are spread evenly over the column.
    const int step = column.height() / int(m_valueLabels.size());
    painter->setTextAlign(QNanoPainter::ALIGN_RIGHT);
    painter->setTextBaseline(QNanoPainter::BASELINE_ALPHABETIC);
    for (int k = 0; k < m_valueLabels.size(); ++k) {
        painter->setFillStyle(m_valueLabels.at(k).color);
        painter->fillText(m_valueLabels.at(k).text, float(column.x() + column.width() - 2),
            float(textHeight + column.y() + k * step));
    }
}

void LineStripWindow::drawInfoLegend()
{
    if (!m_infoLegend || m_cursorValues.isEmpty())
        return;
    QList<InfoLegendEntry> entries;
    bool timed = false;
    float rowTime = 0.0f;
    for (const CursorValue &value : std::as_const(m_cursorValues)) {
        if (value.name.isEmpty() || !value.found)
            continue;
        // The first strip with a row gives the legend its time. Other strips may have been read at
        // a slightly different row, but the legend has one time for all of them.
        if (!timed) {
            timed = true;
            rowTime = value.time;
        }
        InfoLegendEntry entry;
        entry.name = value.name;
        entry.color = value.color;
        entry.value = double(value.value);
        entries.append(entry);
    }
    QNanoPainter *painter = m_painter.get();
    m_legend.setFont(textFont(12.0f));
    m_legend.setBackgroundAlpha(200);
    // The cursor's position runs from -1 to 1 over the visible range, so half the range is scaled
    // by it around the middle. From 10 to 30 s, position 0.5 gives 20 + 20 * 0.5 * 0.5 = 25 s.
    const double start = m_view.visibleStart;
    const double end = m_view.visibleEnd;
    // The time of the row the values are read from; the cursor's own where no strip has one.
    m_legend.setTime((start + end) / 2.0 + (end - start) * double(m_cursorKey.position) * 0.5);
    if (timed)
        m_legend.setTimeText(rowTimeText(rowTime));
    m_legend.setEntries(entries);
    // The size depends on the font and the entries, so it is asked for after both are set.
    const QSize size = m_legend.sizeHint(painter);
    const QPoint cursor = cursorPosition();
    // The legend stands 20 pixels right of and below the cursor and flips to the other side where
    // it would leave the window. In a window 800 wide, a cursor at 700 and a legend 120 wide reach
    // 840, so it moves to 700 - 120 - 20 = 560.
    QPoint position = cursor + QPoint(20, 20);
    if (position.x() + size.width() > width())
        position.setX(cursor.x() - size.width() - 20);
    if (position.y() + size.height() > height())
        position.setY(cursor.y() - size.height() - 20);
    m_legend.setPosition(position);
    m_legend.paint(painter);
}

void LineStripWindow::drawStatus(const LineStripLayout &layout)
{
    QNanoPainter *painter = m_painter.get();
    const StripPaging &paging = m_view.paging;
    QString text;
    QColor colour;
    // With all lines on one page the status says whether the view follows, and nothing otherwise.
    // The paged layouts show the page here instead, even while following.
    if (paging.layout == StripPaging::AllLines) {
        if (m_view.follow) {
            text = QStringLiteral("FOLLOW");
            colour = QColor(0, 200, 0, 200);
        }
    } else {
        text = paging.pageLabel();
        colour = QColor(200, 200, 0, 200);
    }
    painter->setFont(textFont());
    painter->setTextAlign(QNanoPainter::ALIGN_RIGHT);
    painter->setTextBaseline(QNanoPainter::BASELINE_TOP);
    float right = float(layout.statusBox.x() + layout.statusBox.width() - 10);
    const float top = float(layout.statusBox.y() + 16);
    // Left of the first strip's name, which stands in the same corner.
    if (!m_cursorValues.isEmpty() && !m_cursorValues.first().name.isEmpty()) {
        const QRect cell = layout.stripRect(0, paging.rowCount());
        const float nameWidth
            = float(painter->textBoundingBox(m_cursorValues.first().name, 0.0f, 0.0f).width());
        // Ends 8 pixels before the box drawStripLabels() puts behind the name: with a cell edge at
        // 800 and a name 50 wide the box starts at 736 and the status ends at 728. std::min()
        // keeps the usual place if that is further left.
        right = std::min(right, float(cell.x() + cell.width()) - 6.0f - nameWidth - 8.0f - 8.0f);
    }
    if (!text.isEmpty()) {
        painter->setFillStyle(colour);
        painter->fillText(text, right, top);
    }
    // Called even when the status text is empty, and one text line lower, so its place does not
    // depend on the status.
    drawDroppedCount(right, top + float(m_text.textHeight + 4), QStringLiteral("strip"));
}

void LineStripWindow::drawDebugOverlay(const LineStripLayout &layout)
{
    // Sums the vertices in the GPU buffers over all lines, not just those of the page.
    qint64 uploaded = 0;
    for (const LinePtr &line : std::as_const(m_lines))
        uploaded += line->uploadedCount();
    // Before a first frame time is known the rate is given as 0 instead of dividing by zero. A
    // frame of 4 ms gives 250 frames per second, the rate that CPU time alone would allow.
    const double cpuFps = lastCpuFrameMs() > 0.0 ? 1000.0 / lastCpuFrameMs() : 0.0;
    const double gpuFps = GpuWindowMetrics::fpsFor(lastGpuFrameMs());
    m_debugBlock.rect = layout.debugBlock;
    m_debugBlock.visible = true;
    m_debugBlock.lineHeight = m_text.textHeight;
    m_debugBlock.lines = {
        QStringLiteral("nX: %1, nY: %2, scale(%3,%4), zoomX: %5, zoomY: %6")
            .arg(double(m_view.cursorX), 6, 'g')
            .arg(double(m_view.cursorY), 6, 'g')
            .arg(double(m_view.visibleStart), 0, 'g')
            .arg(double(m_view.visibleEnd), 0, 'g')
            .arg(double(m_view.scaleX), 6, 'g')
            .arg(double(m_view.scaleY), 6, 'g'),
        QStringLiteral("pan_nX: %1, pan_nY: %2, points:%3, vbo:%4")
            .arg(double(m_view.panX), 6, 'g')
            .arg(double(m_view.panY), 6, 'g')
            .arg(0, 6)
            .arg(uploaded),
        QStringLiteral("cpu:%1 ms (%2 fps), gpu:%3 ms (%4 fps)")
            .arg(lastCpuFrameMs(), 7, 'f', 3)
            .arg(cpuFps, 6, 'f', 1)
            .arg(lastGpuFrameMs(), 7, 'f', 3)
            .arg(gpuFps, 6, 'f', 1),
    };
    drawTextBlock(m_debugBlock, m_painter.get(), textFont(float(m_text.textPointSize + 2)));
}
