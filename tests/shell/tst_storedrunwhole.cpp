// A stored run and a CSV data log longer than the plots' point limit (set low here) open whole in
// the shell's real plots (offscreen): each line holds at most the limit, and its first and last
// points are the run's first and last execution, with the values they recorded; the exports write
// every execution of the run and every row of the log, read again from the day file and the log.
// Zoomed in step by step, both plots read each stretch again from the day file or the log as a
// finer level: every row of it when its rows fit a level's share of the limit, else every time
// bucket's true lowest and highest value (checked against the fixture's own rows), the rest of
// the run at its kept detail. Zoomed back out to a kept level they read nothing; over many zooms
// a line keeps at most its limit; a read the view has left never lands.

#include "core/appsettings.h"
#include "core/jobmetatypes.h"
#include "csvlogfixture.h"
#include "gpu/stripresults.h"
#include "gpu/ui/line.h"
#include "gpu/ui/linestripwindow.h"
#include "gpu/ui/unifiedlineplot.h"
#include "historydbfixture.h"
#include "jobresults.h"
#include "logging/datalogger.h"
#include "logging/jobdata.h"
#include "logging/jobhistorymodel.h"
#include "logging/sessiondatabase.h"
#include "logging/ui/csvanalysiswindow.h"
#include "logging/ui/jobhistorywindow.h"
#include "settingsfolder.h"
#include "shell/ui/storedrunplots.h"
#include "storedrunservices.h"
#include "waitbound.h"

#include <QFile>
#include <QFuture>
#include <QListView>
#include <QMdiSubWindow>
#include <QSignalSpy>
#include <QtTest>

#include <QMainWindow>
#include <QMutex>
#include <QWaitCondition>

#include <functional>
#include <map>
#include <memory>
#include <set>

namespace {

constexpr int Limit = 1000;

// Exports the whole run of plots to path on its worker and reads back the file's lines.
void exportWhole(StoredRunPlots *plots, const QString &path, QList<QByteArray> *lines)
{
    QFuture<bool> written = plots->exportWholeRun(path);
    QTRY_VERIFY_WITH_TIMEOUT(written.isFinished(), 60000);
    QVERIFY(written.result());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    *lines = file.readAll().trimmed().split('\n');
}

// The rows first..last missing from line; each row has a value of its own, value(n).
QList<int> missingRows(
    const Line *line, int first, int last, const std::function<float(int)> &value)
{
    std::set<float> held;
    for (const LineVertex &v : line->points())
        held.insert(v.y);
    QList<int> missing;
    for (int n = first; n <= last; ++n) {
        if (!held.count(value(n)))
            missing.append(n);
    }
    return missing;
}

// A recorded run as its fixture wrote it: rows rows, row r at ms(r) (ms since the epoch) with a
// value of its own, value(r), on the line key of the unified plot and the strips' first line.
struct Fixture
{
    int rows = 0;
    std::function<qint64(int)> ms;
    std::function<float(int)> value;
    QString key;
};

const Line *lineOf(StoredRunPlots *plots, StoredRunPlots::Plot plot, const QString &key)
{
    return plot == StoredRunPlots::Strip ? plots->lineStrip()->line(0)
                                         : plots->unifiedPlot()->lines().value(key).line.data();
}

// Seconds since the plots' time origin of row r.
float xOf(StoredRunPlots *plots, const Fixture &f, int r)
{
    return float(double(f.ms(r) - plots->timeOrigin()) / 1000.0);
}

void zoom(StoredRunPlots *plots, StoredRunPlots::Plot plot, float from, float to)
{
    if (plot == StoredRunPlots::Strip)
        plots->lineStrip()->setVisibleWindow(from, to);
    else
        plots->unifiedPlot()->setVisibleWindow(from, to);
}

// The level plot shows, when it covers [from, to] and is newer than level id after; else null.
const StoredRunPlots::FinerLevel *shownLevelOver(
    StoredRunPlots *plots, StoredRunPlots::Plot plot, float from, float to, int after)
{
    for (const StoredRunPlots::FinerLevel &level : plots->finerLevels(plot)) {
        if (level.id == plots->shownLevel(plot) && level.id > after && level.from <= from
            && to <= level.to)
            return &level;
    }
    return nullptr;
}

// The line of plot holds level as the fixture's rows say: every row in its range when they fit
// the level's share of the limit, else of each bucket the rows with its lowest and its highest
// value; and it keeps at most its limit.
void checkLevel(StoredRunPlots *plots, StoredRunPlots::Plot plot, const Fixture &f,
    const StoredRunPlots::FinerLevel &level)
{
    const Line *line = lineOf(plots, plot, f.key);
    QVERIFY(line);
    std::set<float> held;
    for (const LineVertex &v : line->points())
        held.insert(v.y);
    struct Bucket
    {
        int low = -1;
        int high = -1;
    };
    std::map<qint64, Bucket> buckets;
    int inRange = 0;
    QList<int> missing;
    for (int r = 0; r < f.rows; ++r) {
        const qint64 t = f.ms(r);
        if (t < level.fromMs || t > level.toMs)
            continue;
        ++inRange;
        if (level.buckets == 0) {
            if (!held.count(f.value(r)))
                missing.append(r);
            continue;
        }
        const qint64 b
            = (t - level.fromMs) * qint64(level.buckets) / (level.toMs - level.fromMs + 1);
        Bucket &bucket = buckets[b];
        if (bucket.low < 0 || f.value(r) < f.value(bucket.low))
            bucket.low = r;
        if (bucket.high < 0 || f.value(r) > f.value(bucket.high))
            bucket.high = r;
    }
    QVERIFY(inRange > 0);
    // Every row while they fit a level, buckets past that.
    QCOMPARE(level.buckets == 0, std::size_t(inRange) <= plots->levelRowLimit(plot));
    for (const auto &[b, bucket] : buckets) {
        if (!held.count(f.value(bucket.low)))
            missing.append(bucket.low);
        if (!held.count(f.value(bucket.high)))
            missing.append(bucket.high);
    }
    QVERIFY2(missing.isEmpty(),
        qPrintable(QStringLiteral("%1 rows missing, first %2 (buckets %3)")
                       .arg(missing.size())
                       .arg(missing.value(0))
                       .arg(level.buckets)));
    const std::size_t limit = plot == StoredRunPlots::Strip
        ? plots->lineStrip()->recordedLineLimit()
        : plots->unifiedPlot()->recordedLineLimit();
    QVERIFY2(line->keptPointCount() <= limit, qPrintable(QString::number(line->keptPointCount())));
    QVERIFY2(line->pointCount() <= limit, qPrintable(QString::number(line->pointCount())));
    QVERIFY(plots->finerLevels(plot).size() <= std::size_t(StoredRunPlots::MaxFinerLevels));
}

// The newest level plot keeps; -1 without one.
int newestLevel(StoredRunPlots *plots, StoredRunPlots::Plot plot)
{
    int newest = -1;
    for (const StoredRunPlots::FinerLevel &kept : plots->finerLevels(plot))
        newest = std::max(newest, kept.id);
    return newest;
}

// Zooms plot into rows [first, last] and waits for a level newer than newest read for it; level
// is its copy.
void zoomAndWait(StoredRunPlots *plots, StoredRunPlots::Plot plot, const Fixture &f, int first,
    int last, int newest, StoredRunPlots::FinerLevel *level)
{
    const float from = xOf(plots, f, first);
    const float to = xOf(plots, f, last);
    zoom(plots, plot, from, to);
    QTRY_VERIFY_WITH_TIMEOUT(shownLevelOver(plots, plot, from, to, newest) != nullptr, 30000);
    *level = *shownLevelOver(plots, plot, from, to, newest);
}

// The stretches of rows a nested zoom goes through: [first, last] each.
using Zooms = QList<QPair<int, int>>;

} // namespace

class TstStoredRunWhole : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void storedRunOpensWhole();
    void csvLogOpensWhole();
    void nestedZoomsKeepFinerLevels_data();
    void nestedZoomsKeepFinerLevels();
    void manyZoomsStayWithinTheLimit();
    void aReadTheViewLeftNeverLands_data();
    void aReadTheViewLeftNeverLands();
    void storedRunShowsItsWholeExtentWhileItLoads();
    void sparseLogDrawsOnlyTheCellsItHolds();

private:
    enum Source { StoredRun, CsvLog };
    // The source opened whole in a window of services (window owns it): plots are its, f its rows.
    void openFixture(Source source, StoredRunServices &services, std::unique_ptr<QWidget> *window,
        StoredRunPlots **plots, Fixture *f);
    // A day file of one run of executions: execution n at 1000 n ms, values n and n / 2; shuffled,
    // N = (7919 n) mod 12007 instead (a value of its own that goes up and down) and HALF = n.
    void writeRun(int executions, bool shuffled = false);
    // The run's card pressed in window: plots are the run's, opened whole (null on a failure).
    void openRun(StoredRunServices &services, JobHistoryWindow &window, StoredRunPlots **plots);
    // A CSV log of rows (row n at 100 (n + 1) ms, RPM 10 n, TEMP 80 + n / 10) loaded whole by
    // window: plots are its (null on a failure).
    void loadLog(int rows, CsvAnalysisWindow &window, StoredRunPlots **plots);

    std::unique_ptr<SettingsFolder> m_folder;
};

void TstStoredRunWhole::initTestCase()
{
    registerJobMetaTypes();
    JobData::registerMetaType();
}

void TstStoredRunWhole::init()
{
    m_folder = std::make_unique<SettingsFolder>();
    SessionDatabase::setFolder(m_folder->path());
    AppSettings::instance().setValue(SettingsKeys::PlotWindowLineStripMaxPoints, Limit);
    AppSettings::instance().setValue(SettingsKeys::PlotWindowUnifiedMaxPoints, Limit);
}

void TstStoredRunWhole::cleanup()
{
    SessionDatabase::setFolder(QString());
    m_folder.reset();
}

void TstStoredRunWhole::writeRun(int executions, bool shuffled)
{
    historytest::DayFile day(m_folder->filePath(QStringLiteral("2025_01_02.db")));
    day.addJob(7, QStringLiteral("D_MOTOR"), QStringLiteral("STATUS_MOTORDREHZAHL"), 1000,
        qint64(executions) * 1000);
    day.addDefinition(7, 0, QStringLiteral("N"), QString());
    day.addDefinition(7, 1, QStringLiteral("HALF"), QString());
    if (!shuffled) {
        day.addExecutions(7, executions);
        return;
    }
    QSqlDatabase db = day.db();
    db.transaction();
    for (int n = 1; n <= executions; ++n)
        day.addExecution(7, n, qint64(n) * 1000,
            QStringLiteral("[%1,%2]").arg((qint64(n) * 7919) % 12007).arg(n).toUtf8());
    db.commit();
}

void TstStoredRunWhole::openRun(
    StoredRunServices &services, JobHistoryWindow &window, StoredRunPlots **plots)
{
    QTRY_COMPARE(window.jobModel()->rowCount(), 1);
    emit window.jobList()->pressed(window.jobModel()->index(0, 0));
    QTRY_VERIFY_WITH_TIMEOUT(!services.area.subWindowList().isEmpty(), 60000);
    *plots = services.area.subWindowList().first()->widget()->findChild<StoredRunPlots *>();
    QVERIFY(*plots);
}

void TstStoredRunWhole::loadLog(int rows, CsvAnalysisWindow &window, StoredRunPlots **plots)
{
    const QString path = writeDataLoggerCsv(m_folder->path(), 0, rows);
    QVERIFY(!path.isEmpty());
    int loaded = -1;
    connect(&window, &CsvAnalysisWindow::loadFinished, this, [&loaded](int n) { loaded = n; });
    window.loadCsv(path);
    QTRY_VERIFY_WITH_TIMEOUT(loaded >= 0, 60000);
    QCOMPARE(loaded, rows);
    *plots = qobject_cast<StoredRunPlots *>(window.plots());
    QVERIFY(*plots);
}

void TstStoredRunWhole::storedRunOpensWhole()
{
    const int executions = 12 * Limit;
    writeRun(executions);
    StoredRunServices services;
    JobHistoryWindow window(&services);
    StoredRunPlots *plots = nullptr;
    openRun(services, window, &plots);
    if (!plots)
        return;

    const Line *strip = plots->lineStrip()->line(0);
    QVERIFY(strip->pointCount() <= std::size_t(Limit));
    QVERIFY(strip->pointCount() >= std::size_t(Limit) / 4);
    QCOMPARE(strip->points().front().y, 1.0f);
    QCOMPARE(strip->points().back().y, float(executions));
    // The times span the whole run: from the first execution to the last, in seconds.
    const double span = double(strip->points().back().x - strip->points().front().x);
    QVERIFY2(qAbs(span - (executions - 1)) < 0.01, qPrintable(QString::number(span)));

    const Line *unified = plots->unifiedPlot()->lines().value(QStringLiteral("N")).line.data();
    QVERIFY(unified);
    QVERIFY(unified->pointCount() <= std::size_t(Limit));
    QCOMPARE(unified->points().front().y, 1.0f);
    QCOMPARE(unified->points().back().y, float(executions));

    // The export carries every execution, read again from the day file, whatever the plots kept.
    QList<QByteArray> lines;
    exportWhole(plots, m_folder->filePath(QStringLiteral("whole.csv")), &lines);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(lines.size(), executions + 1);
    QCOMPARE(lines.first(), QByteArray("time_s,N,HALF"));
    QVERIFY2(lines.at(1).endsWith(",1,0.5"), lines.at(1).constData());
    QVERIFY2(lines.last().endsWith(QByteArray(",") + QByteArray::number(executions) + ","
                 + QByteArray::number(executions / 2)),
        lines.last().constData());
    // Times in seconds from the run's time origin, one second apart.
    const double first = lines.at(1).split(',').first().toDouble();
    const double last = lines.last().split(',').first().toDouble();
    QVERIFY2(qAbs(last - first - (executions - 1)) < 1e-6, lines.last().constData());
}

void TstStoredRunWhole::csvLogOpensWhole()
{
    const int rows = 5 * Limit;
    StoredRunServices services;
    CsvAnalysisWindow window(&services);
    StoredRunPlots *plots = nullptr;
    loadLog(rows, window, &plots);
    if (!plots)
        return;
    const Line *rpm = plots->unifiedPlot()->lines().value(QStringLiteral("RPM")).line.data();
    QVERIFY(rpm);
    QVERIFY(rpm->pointCount() <= std::size_t(Limit));
    QCOMPARE(rpm->points().front().y, 0.0f);
    QCOMPARE(rpm->points().back().y, float(10 * (rows - 1)));
    const Line *strip = plots->lineStrip()->line(0);
    QVERIFY(strip->pointCount() <= std::size_t(Limit));
    QCOMPARE(strip->points().front().y, 0.0f);
    QCOMPARE(strip->points().back().y, float(10 * (rows - 1)));

    // The export carries every row, read again from the log, whatever the plots kept.
    QList<QByteArray> lines;
    exportWhole(plots, m_folder->filePath(QStringLiteral("wholelog.csv")), &lines);
    if (QTest::currentTestFailed())
        return;
    // With the log's own separator.
    QCOMPARE(lines.size(), rows + 1);
    QCOMPARE(lines.first(), QByteArray("time_s;STAT_RPM_WERT;TEMP"));
    QVERIFY2(lines.at(1).endsWith(";0;80"), lines.at(1).constData());
    QVERIFY2(lines.last().endsWith(QByteArray(";") + QByteArray::number(10 * (rows - 1)) + ";"
                 + QByteArray::number(80.0 + (rows - 1) / 10.0, 'g', 15)),
        lines.last().constData());
    // Times in seconds from the log's time origin, 0.1 s apart.
    const double first = lines.at(1).split(';').first().toDouble();
    const double last = lines.last().split(';').first().toDouble();
    QVERIFY2(qAbs(last - first - 0.1 * (rows - 1)) < 1e-6, lines.last().constData());
}

void TstStoredRunWhole::openFixture(Source source, StoredRunServices &services,
    std::unique_ptr<QWidget> *window, StoredRunPlots **plots, Fixture *f)
{
    if (source == StoredRun) {
        const int executions = 12 * Limit;
        writeRun(executions, true);
        auto *history = new JobHistoryWindow(&services);
        window->reset(history);
        openRun(services, *history, plots);
        // Row r is execution r + 1.
        f->rows = executions;
        f->ms = [](int r) { return qint64(r + 1) * 1000; };
        f->value = [](int r) { return float((qint64(r + 1) * 7919) % 12007); };
        f->key = QStringLiteral("N");
        return;
    }
    const int rows = 20 * Limit;
    auto *log = new CsvAnalysisWindow(&services);
    window->reset(log);
    loadLog(rows, *log, plots);
    if (!*plots)
        return;
    // Row n is 100 ms after row n - 1 with RPM 10 n.
    const qint64 first = (*plots)->timeOrigin()
        + qRound64(double((*plots)->lineStrip()->line(0)->points().front().x) * 1000.0);
    f->rows = rows;
    f->ms = [first](int r) { return first + 100 * qint64(r); };
    f->value = [](int r) { return float(10 * r); };
    f->key = QStringLiteral("RPM");
}

void TstStoredRunWhole::nestedZoomsKeepFinerLevels_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<Zooms>("zooms");
    // From a stretch of buckets to one of every row. The run: 12 000 rows 1 s apart; the log:
    // 20 000 rows 0.1 s apart; a level holds a sixth of the limit.
    QTest::newRow("stored run") << int(StoredRun)
                                << Zooms{{3000, 3300}, {3150, 3250}, {3190, 3210}};
    QTest::newRow("csv log") << int(CsvLog) << Zooms{{8000, 8800}, {8300, 8500}, {8390, 8440}};
}

void TstStoredRunWhole::nestedZoomsKeepFinerLevels()
{
    QFETCH(int, source);
    QFETCH(Zooms, zooms);
    StoredRunServices services;
    std::unique_ptr<QWidget> window;
    StoredRunPlots *plots = nullptr;
    Fixture f;
    openFixture(Source(source), services, &window, &plots, &f);
    if (!plots)
        return;
    const StoredRunPlots::Plot both[] = {StoredRunPlots::Strip, StoredRunPlots::Unified};
    for (StoredRunPlots::Plot plot : both)
        QVERIFY(lineOf(plots, plot, f.key)->isHalved());

    std::vector<StoredRunPlots::FinerLevel> levels[StoredRunPlots::PlotCount];
    for (const auto &[first, last] : zooms) {
        int newest[StoredRunPlots::PlotCount];
        for (StoredRunPlots::Plot plot : both) {
            newest[plot] = newestLevel(plots, plot);
            zoom(plots, plot, xOf(plots, f, first), xOf(plots, f, last));
        }
        for (StoredRunPlots::Plot plot : both) {
            StoredRunPlots::FinerLevel level;
            zoomAndWait(plots, plot, f, first, last, newest[plot], &level);
            if (QTest::currentTestFailed())
                return;
            checkLevel(plots, plot, f, level);
            if (QTest::currentTestFailed())
                return;
            levels[plot].push_back(level);
            // The whole run is still there around the stretch.
            const Line *line = lineOf(plots, plot, f.key);
            QCOMPARE(line->points().front().y, f.value(0));
            QCOMPARE(line->points().back().y, f.value(f.rows - 1));
        }
    }
    // The first zoom is cut into buckets, the last holds every row.
    for (StoredRunPlots::Plot plot : both) {
        QVERIFY(levels[plot].front().buckets > 0);
        QCOMPARE(levels[plot].back().buckets, std::size_t(0));
        QCOMPARE(plots->finerLevels(plot).size(), std::size_t(zooms.size()));
    }

    // Back out to the first zoom and in again to the last: the kept levels show, nothing is read.
    const int reads = plots->readsStarted();
    for (const int step : {0, int(zooms.size()) - 1}) {
        const auto [first, last] = zooms.at(step);
        for (StoredRunPlots::Plot plot : both)
            zoom(plots, plot, xOf(plots, f, first), xOf(plots, f, last));
        QTRY_VERIFY_WITH_TIMEOUT(plots->shownLevel(StoredRunPlots::Strip)
                    == levels[StoredRunPlots::Strip].at(std::size_t(step)).id
                && plots->shownLevel(StoredRunPlots::Unified)
                    == levels[StoredRunPlots::Unified].at(std::size_t(step)).id,
            30000);
        QCOMPARE(plots->readsStarted(), reads);
        for (StoredRunPlots::Plot plot : both)
            checkLevel(plots, plot, f, levels[plot].at(std::size_t(step)));
    }
}

void TstStoredRunWhole::manyZoomsStayWithinTheLimit()
{
    StoredRunServices services;
    std::unique_ptr<QWidget> window;
    StoredRunPlots *plots = nullptr;
    Fixture f;
    openFixture(StoredRun, services, &window, &plots, &f);
    if (!plots)
        return;
    const StoredRunPlots::Plot plot = StoredRunPlots::Strip;
    std::vector<int> ids;
    for (int k = 1; k <= 8; ++k) {
        StoredRunPlots::FinerLevel level;
        zoomAndWait(plots, plot, f, 1000 * k, 1000 * k + 20, newestLevel(plots, plot), &level);
        if (QTest::currentTestFailed())
            return;
        checkLevel(plots, plot, f, level);
        if (QTest::currentTestFailed())
            return;
        ids.push_back(level.id);
        // The least recently shown levels went to make room.
        std::vector<int> kept;
        for (const StoredRunPlots::FinerLevel &l : plots->finerLevels(plot))
            kept.push_back(l.id);
        std::vector<int> newest(ids.end() - std::min<std::ptrdiff_t>(ids.size(), 3), ids.end());
        QCOMPARE(kept, newest);
        QCOMPARE(lineOf(plots, plot, f.key)->finerLevels(), newest);
    }
    QCOMPARE(plots->readsStarted(), 8);
}

namespace {

// Holds each stretch read at its start until opened; one that honours cancel gives up there
// when cancelled, else it reads on to the end whatever happens.
struct ReadGate
{
    QMutex mutex;
    QWaitCondition changed;
    bool open = false;
    bool honoursCancel = true;
    QList<QPair<qint64, qint64>> asked;

    int askedCount()
    {
        QMutexLocker lock(&mutex);
        return int(asked.size());
    }
    void openUp()
    {
        QMutexLocker lock(&mutex);
        open = true;
        changed.wakeAll();
    }
};

class GatedServices : public StoredRunServices
{
public:
    StoredJobPlots *createStoredJobPlots(
        QMainWindow *host, const CJob &job, qint64 timeOrigin, const PlotTitles &titles) override
    {
        PlotTitles gated = titles;
        gated.readStretch
            = [g = gate, read = titles.readStretch](qint64 key, qint64 fromMs, qint64 toMs,
                  std::size_t maxRows, std::size_t buckets, RecordedRows *rows, QString *error,
                  const std::function<bool()> &cancelled) {
                  {
                      QMutexLocker lock(&g->mutex);
                      g->asked.append({fromMs, toMs});
                      while (!g->open && !(g->honoursCancel && cancelled()))
                          // literal wait: how often the gate looks at cancelled(), not a bound
                          g->changed.wait(&g->mutex, 5);
                      if (g->honoursCancel && cancelled())
                          return false;
                  }
                  return read(key, fromMs, toMs, maxRows, buckets, rows, error,
                      g->honoursCancel ? cancelled : std::function<bool()>());
              };
        return StoredRunServices::createStoredJobPlots(host, job, timeOrigin, gated);
    }

    std::shared_ptr<ReadGate> gate = std::make_shared<ReadGate>();
};

} // namespace

void TstStoredRunWhole::aReadTheViewLeftNeverLands_data()
{
    QTest::addColumn<bool>("honoursCancel");
    QTest::newRow("read gives up") << true;
    QTest::newRow("read ends anyway") << false;
}

void TstStoredRunWhole::aReadTheViewLeftNeverLands()
{
    QFETCH(bool, honoursCancel);
    GatedServices services;
    services.gate->honoursCancel = honoursCancel;
    std::unique_ptr<QWidget> window;
    StoredRunPlots *plots = nullptr;
    Fixture f;
    openFixture(StoredRun, services, &window, &plots, &f);
    if (!plots)
        return;
    const StoredRunPlots::Plot plot = StoredRunPlots::Strip;
    const Line *line = lineOf(plots, plot, f.key);
    // The read for the first view is held; the view moves on before it ends.
    zoom(plots, plot, xOf(plots, f, 3000), xOf(plots, f, 3020));
    QTRY_COMPARE_WITH_TIMEOUT(services.gate->askedCount(), 1, 30000);
    zoom(plots, plot, xOf(plots, f, 7000), xOf(plots, f, 7020));
    if (honoursCancel)
        QTRY_COMPARE_WITH_TIMEOUT(services.gate->askedCount(), 2, 30000);
    services.gate->openUp();
    StoredRunPlots::FinerLevel level;
    zoomAndWait(plots, plot, f, 7000, 7020, -1, &level);
    if (QTest::currentTestFailed())
        return;
    checkLevel(plots, plot, f, level);
    // Only the second view's stretch became a level; the first's rows never reached the line.
    QCOMPARE(plots->finerLevels(plot).size(), std::size_t(1));
    QCOMPARE(plots->stretchesRead(), 1);
    QCOMPARE(plots->readsStarted(), 2);
    QVERIFY(missingRows(line, 2990, 3030, f.value).size() > 30);
    QVERIFY(plots->finerLevels(StoredRunPlots::Unified).empty());
}

namespace {

// The shell's plots, noting after each chunk of rows how many rows they hold and where both
// plots' views end.
class WatchedPlots : public StoredRunPlots
{
public:
    using StoredRunPlots::StoredRunPlots;
    void handleRecordedRows(const RecordedRows &rows) override
    {
        StoredRunPlots::handleRecordedRows(rows);
        rowsSoFar += qint64(rows.rowCount());
        seen.append({rowsSoFar, lineStrip()->view().visibleEnd, unifiedPlot()->view().viewEnd});
    }
    struct Chunk
    {
        qint64 rows;
        float stripEnd;
        float unifiedEnd;
    };
    qint64 rowsSoFar = 0;
    QList<Chunk> seen;
};

class WatchedServices : public StoredRunServices
{
public:
    StoredJobPlots *createStoredJobPlots(
        QMainWindow *host, const CJob &job, qint64 timeOrigin, const PlotTitles &titles) override
    {
        return new WatchedPlots(host, job, timeOrigin, titles);
    }
};

} // namespace

void TstStoredRunWhole::storedRunShowsItsWholeExtentWhileItLoads()
{
    // Loaded in chunks of 5000 executions, one second apart: the first chunk holds 5 % of it.
    const int executions = 100000;
    writeRun(executions);
    WatchedServices services;
    JobHistoryWindow window(&services);
    StoredRunPlots *opened = nullptr;
    openRun(services, window, &opened);
    auto *plots = dynamic_cast<WatchedPlots *>(opened);
    QVERIFY(plots);
    QTRY_COMPARE_WITH_TIMEOUT(plots->rowsSoFar, qint64(executions), 60000);
    QVERIFY(plots->seen.size() > 1);
    // From the first chunk on both plots span the run: its first execution to its last.
    const float end = float(executions - 1);
    for (const WatchedPlots::Chunk &chunk : plots->seen) {
        QVERIFY2(qAbs(chunk.stripEnd - end) < 1.0f,
            qPrintable(
                QStringLiteral("%1 rows: strip ends at %2").arg(chunk.rows).arg(chunk.stripEnd)));
        QVERIFY2(qAbs(chunk.unifiedEnd - end) < 1.0f,
            qPrintable(QStringLiteral("%1 rows: unified ends at %2")
                           .arg(chunk.rows)
                           .arg(chunk.unifiedEnd)));
    }
    QVERIFY(plots->seen.first().rows < executions);
}

// A log written with "fill all columns" off holds each job's values only in its own rows: each
// line of both plots holds that job's rows, with their values, and no 0 for the rows of the other
// job; the export of every row leaves those cells empty, as the log does.
void TstStoredRunWhole::sparseLogDrawsOnlyTheCellsItHolds()
{
    constexpr int Rows = 200;
    DataLogger logger;
    logger.setSeparator(QLatin1Char(';'));
    logger.setDecimalChar(QLatin1Char('.'));
    logger.setTimeFormat(0);
    logger.setFillAllColumns(false);
    logger.setLogFolder(m_folder->path());
    logger.setFilePrefix(QStringLiteral("sparse_"));
    logger.addToFilter(CJobResultPair(CJob("D_MOTOR", "JOB_A"), morvatest::realResult("SPEED", 0)));
    logger.addToFilter(CJobResultPair(CJob("D_MOTOR", "JOB_B"), morvatest::realResult("LOAD", 0)));
    QSignalSpy closed(&logger, &DataLogger::logFileClosed);
    logger.start();
    const QString path = logger.fileName();
    // Row r: JOB_A with SPEED r + 1 when r is even, JOB_B with LOAD -(r + 1) when it is odd.
    for (int r = 0; r < Rows; ++r) {
        CJob job("D_MOTOR", r % 2 == 0 ? "JOB_A" : "JOB_B");
        job.lastExecTime = logger.startTime() + 100 * (r + 1);
        job.addResult(morvatest::realResult(r % 2 == 0 ? "SPEED" : "LOAD", r % 2 == 0 ? r + 1 : -(r + 1)));
        logger.handleData(job);
    }
    logger.stop();
    QTRY_VERIFY(closed.count() > 0);

    StoredRunServices services;
    CsvAnalysisWindow window(&services);
    int loaded = -1;
    connect(&window, &CsvAnalysisWindow::loadFinished, this, [&loaded](int n) { loaded = n; });
    window.loadCsv(path);
    QTRY_VERIFY_WITH_TIMEOUT(loaded >= 0, 60000);
    QCOMPARE(loaded, Rows);
    auto *plots = qobject_cast<StoredRunPlots *>(window.plots());
    QVERIFY(plots);
    const auto expectOwnRows = [](const Line *line, bool even) {
        QVERIFY(line);
        QCOMPARE(int(line->pointCount()), Rows / 2);
        for (const LineVertex &v : line->points())
            QVERIFY2(even ? v.y > 0 : v.y < 0, qPrintable(QString::number(v.y)));
    };
    expectOwnRows(plots->lineStrip()->line(0), true);
    expectOwnRows(plots->lineStrip()->line(1), false);
    expectOwnRows(plots->unifiedPlot()->lines().value(QStringLiteral("SPEED")).line.data(), true);
    expectOwnRows(plots->unifiedPlot()->lines().value(QStringLiteral("LOAD")).line.data(), false);

    QList<QByteArray> lines;
    exportWhole(plots, m_folder->filePath(QStringLiteral("sparse.csv")), &lines);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(lines.size(), Rows + 1);
    // With the log's own separator.
    QVERIFY2(lines.at(1).endsWith(";1;"), lines.at(1).constData());
    QVERIFY2(lines.at(2).endsWith(";;-2"), lines.at(2).constData());
}

QTEST_MAIN(TstStoredRunWhole)
#include "tst_storedrunwhole.moc"
