// Recorded data as it grows: a stored run, a CSV data log and the job history at three sizes each,
// every one generated into the bench's temporary folder in the program's own formats (the writer's
// schema and the data logger's header, cells and ".info" side file).
//   - stored run: one job of 4 results with N executions in a day file; from the card press until
//     the analysis window is handed to the multiple-document area, with both plots fed.
//   - CSV log: 40 value columns in 5 jobs, about S bytes; from the log viewer's load request until
//     it says the load ended. Beside it Python's csv module reading the same file.
//   - job history: J sessions in day files of 2000 jobs; from the window's construction until its
//     list shows its first page (after a plain list was shown, which pays the process's first
//     window).
// Each load runs in a child process of its own (this program again), so that its peak resident
// memory (VmHWM) is its own. During each stored-run and CSV-log load a 2 ms timer of the GUI
// thread measures the thread's longest gap between two ticks: in the thread's own processor time
// (the work a slice of the load cost it, whatever else the machine runs) and in wall time. The
// largest sizes print the lines
//   stored run whole seconds / stored run peak MB / csv log to python ratio / csv log peak MB /
//   history first screen seconds
// and the longest gaps over the three sizes
//   stored run longest gui gap ms / csv log longest gui gap ms   (processor time)
//   stored run longest gui gap wall ms / csv log longest gui gap wall ms
// and every size a line of its own. The machine's load is printed first and last.
//
//   scatter csv log seconds / scatter csv log peak MB: the largest CSV log drawn whole as a
//   scatter of two columns coloured by a third, in a child process of its own, from the window's
//   construction until its figure is drawn (both passes over the log: the columns' ranges, then
//   the bins)
//
//   wide csv read to python csv ratio: a wide, sparse, quoted log (widecsvlog.h: 192 columns, most
//   cells empty, quoted text cells with the separator and line breaks) at 10 MB, 100 MB and 1 GB,
//   loaded hidden as the csv logs above, each size against Python's csv module reading the same
//   file; the line gives the worst of the sizes, and every size has a line of its own
//   (wide csv log seconds at 10 MB, and the longest gui gap over the sizes beside). Beside it
//   the reader alone (the loader's work without a window) against Python:
//   wide csv reader alone to python csv ratio
//
//   shared day file run seconds: one run of 5 M executions in a day file it shares with nine
//   other sessions of as many, written taking turns as the writer writes them (about 4 GB)
// Shown on a screen: the same loads with their window shown, on X (an Xvfb of their own when no
// DISPLAY is set) with the software GL renderer a virtual machine or a remote desktop has, until
// the plots have drawn all they were fed, after a small run drawn first in plots of its own (the
// process's first GL plots pay the driver's start and its shaders' compilation):
//   shown csv load longest gap ms / shown csv load peak MB / shown stored run longest gap ms
//   shown wide csv load longest gap ms / shown wide csv load peak MB: the same for a wide,
//   sparse log of the same size (widecsvlog.h: 192 columns, most cells empty, quoted text
//   cells holding the separator and line breaks)
// (the gaps in the GUI thread's processor time, and the same in wall time on lines of their own).
//
//   growth_bench [--scale F]   (F multiplies every size; default 1: 5 M executions, 1 GB, 200 k)
//                [--shared-executions N]  (each session's executions in the shared day file)
//                [--shared-only]  (only the shared day file)
//                [--runs-only]  (only the stored runs, hidden)
//                [--shared-earlier]  (and the same file in the layout of earlier versions, then
//                                     compacted into the new one)
//                [--shown-only] [--shown-csv-mb M] [--shown-run-executions N]  (only the shown
//                                     loads; they default to the largest sizes, M megabytes and
//                                     N executions choose others)
//                [--scatter-only] [--scatter-shot F]  (only the scatter of the largest CSV
//                                     log; F: a PNG of its window as drawn)
//                [--wide-only]  (only the wide csv logs, hidden)

#include "core/jobmetatypes.h"
#include "core/cjobresultpair.h"
#include "core/recordedrows.h"
#include "logging/csvjobexecutionsloader.h"
#include "logging/csvlogformat.h"
#include "logging/dayfilecompaction.h"
#include "logging/jobdata.h"
#include "logging/jobhistorymodel.h"
#include "logging/playback.h"
#include "logging/sessiondatabase.h"
#include "logging/ui/csvanalysiswindow.h"
#include "logging/ui/jobhistorywindow.h"
#include "logging/ui/scatterplotview.h"
#include "logging/ui/scatterwindow.h"
#include "gpu/ui/line.h"
#include "gpu/ui/linestripwindow.h"
#include "gpu/ui/unifiedlineplot.h"
#include "shell/ui/storedrunplots.h"
#include "benchprocess.h"
#include "chunkwatch.h"
#include "storedrunservices.h"
#include "widecsvlog.h"

#include <QApplication>
#include <QDate>
#include <QDockWidget>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QListView>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr int ValueColumns = 40;
constexpr int CsvJobs = 5;
constexpr int JobsPerDayFile = 2000;

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
}

class Writer
{
public:
    // schema: the statements of the file's layout.
    explicit Writer(const QString &path, const QString &name,
        const QStringList &schema = SessionDatabase::schemaStatements())
        : m_name(name)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        m_ok = db.open();
        QSqlQuery query(db);
        m_ok = m_ok && query.exec(QStringLiteral("PRAGMA journal_mode = OFF"))
            && query.exec(QStringLiteral("PRAGMA synchronous = OFF"));
        for (const QString &statement : schema)
            m_ok = m_ok && query.exec(statement);
        m_ok = m_ok && db.transaction();
    }
    ~Writer()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.commit();
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }
    bool ok() const { return m_ok; }
    void fail(const QSqlQuery &query)
    {
        if (m_ok)
            std::fprintf(stderr, "write failed: %s\n", qPrintable(query.lastError().text()));
        m_ok = false;
    }

private:
    QString m_name;
    bool m_ok = false;
};

// A day file of jobs rows (ids from firstId), each started 20 s after the one before.
bool writeJobs(const QString &path, int jobs, qint64 dayStartMs)
{
    Writer writer(path, QStringLiteral("jobs-") + path);
    QSqlQuery query(writer.db());
    query.prepare(QStringLiteral("INSERT INTO jobs (id, prgName, name, displayname, startTime, "
                                 "endTime, runningTime, virtualName) VALUES (?,?,?,?,?,?,?,?)"));
    for (int id = 1; id <= jobs && writer.ok(); ++id) {
        const qint64 start = dayStartMs + qint64(id) * 20000;
        query.bindValue(0, id);
        query.bindValue(1, QStringLiteral("D_MOTOR"));
        query.bindValue(2, QStringLiteral("STATUS_MESSWERTBLOCK_%1").arg(id % 37));
        query.bindValue(3, QStringLiteral("Measured values %1").arg(id % 37));
        query.bindValue(4, start);
        query.bindValue(5, start + 15000);
        query.bindValue(6, 15000);
        query.bindValue(7, QString());
        if (!query.exec())
            writer.fail(query);
    }
    return writer.ok();
}

// A day file with one job of four results and its executions, 20 ms apart.
bool writeRun(const QString &path, qint64 executions, qint64 dayStartMs)
{
    Writer writer(path, QStringLiteral("run-") + path);
    QSqlQuery query(writer.db());
    query.prepare(QStringLiteral("INSERT INTO jobs (id, prgName, name, displayname, startTime, "
                                 "endTime, runningTime, virtualName) VALUES (1,?,?,?,?,?,?,'')"));
    query.addBindValue(QStringLiteral("D_MOTOR"));
    query.addBindValue(QStringLiteral("STATUS_MESSWERTBLOCK"));
    query.addBindValue(QStringLiteral("Measured values"));
    query.addBindValue(dayStartMs);
    query.addBindValue(dayStartMs + executions * 20);
    query.addBindValue(executions * 20);
    if (!query.exec())
        writer.fail(query);
    query.prepare(
        QStringLiteral("INSERT INTO result_definitions (jobId, idx, name, unit) VALUES (1,?,?,?)"));
    const char *names[] = {"STAT_MOTORDREHZAHL_WERT", "STAT_OELTEMPERATUR_WERT", "STAT_LAMBDA_WERT",
        "STAT_LADEDRUCK_WERT"};
    for (int idx = 0; idx < 4; ++idx) {
        query.bindValue(0, idx);
        query.bindValue(1, QString::fromLatin1(names[idx]));
        query.bindValue(2, QStringLiteral("u"));
        if (!query.exec())
            writer.fail(query);
    }
    query.prepare(
        QStringLiteral("INSERT INTO job_executions (jobId, jobNum, ts, vals) VALUES (1,?,?,?)"));
    QByteArray vals;
    for (qint64 n = 0; n < executions && writer.ok(); ++n) {
        char buf[96];
        const int length = std::snprintf(buf, sizeof buf, "[%lld,%lld,%.2f,%lld]", 800 + n % 6000,
            90 + n % 30, 0.8 + double(n % 40) / 100.0, n % 1500);
        query.bindValue(0, n + 1);
        query.bindValue(1, dayStartMs + n * 20);
        query.bindValue(2, QString::fromLatin1(buf, length));
        if (!query.exec())
            writer.fail(query);
    }
    return writer.ok();
}

// A day file as the writer leaves it when sessions ran side by side: SharedSessions jobs of four
// results, each with executions executions, written taking turns (one of each session, 20 ms
// apart, then the next). Session 1 started last, so that its card comes first. schema: the
// statements of the file's layout (the new one, or the earlier one for a comparison).
constexpr int SharedSessions = 10;

bool writeSharedDay(
    const QString &path, qint64 executions, qint64 dayStartMs, const QStringList &schema)
{
    Writer writer(path, QStringLiteral("shared-") + path, schema);
    QSqlDatabase db = writer.db();
    QSqlQuery query(db);
    const char *names[] = {"STAT_MOTORDREHZAHL_WERT", "STAT_OELTEMPERATUR_WERT", "STAT_LAMBDA_WERT",
        "STAT_LADEDRUCK_WERT"};
    for (int id = 1; id <= SharedSessions && writer.ok(); ++id) {
        query.prepare(QStringLiteral("INSERT INTO jobs (id, prgName, name, displayname, startTime, "
                                     "endTime, runningTime, virtualName) VALUES (?, 'D_MOTOR', ?, "
                                     "?, ?, ?, ?, '')"));
        query.addBindValue(id);
        query.addBindValue(QStringLiteral("STATUS_MESSWERTBLOCK_%1").arg(id));
        query.addBindValue(QStringLiteral("Measured values %1").arg(id));
        query.addBindValue(dayStartMs + (SharedSessions - id));
        query.addBindValue(dayStartMs + executions * 20 * SharedSessions);
        query.addBindValue(executions * 20 * SharedSessions);
        if (!query.exec())
            writer.fail(query);
        query.prepare(QStringLiteral(
            "INSERT INTO result_definitions (jobId, idx, name, unit) VALUES (?,?,?,'u')"));
        for (int idx = 0; idx < 4; ++idx) {
            query.addBindValue(id);
            query.addBindValue(idx);
            query.addBindValue(QString::fromLatin1(names[idx]));
            if (!query.exec())
                writer.fail(query);
        }
    }
    query.prepare(QLatin1String(SessionDatabase::InsertExecution));
    qint64 number = 0;
    for (qint64 n = 0; n < executions && writer.ok(); ++n) {
        for (int id = 1; id <= SharedSessions; ++id, ++number) {
            char buf[96];
            const int length
                = std::snprintf(buf, sizeof buf, "[%lld,%lld,%.2f,%lld]", 800 + number % 6000,
                    90 + number % 30, 0.8 + double(number % 40) / 100.0, number % 1500);
            query.bindValue(0, id);
            query.bindValue(1, number);
            query.bindValue(2, dayStartMs + number * 2);
            query.bindValue(3, QString::fromLatin1(buf, length));
            if (!query.exec())
                writer.fail(query);
        }
        // Committed a batch at a time, as the writer commits.
        if (number % 100000 == 0 && !(db.commit() && db.transaction()))
            writer.fail(query);
    }
    return writer.ok();
}

// A data log of about bytes bytes, rows 10 ms apart, time format 0; returns the rows written.
qint64 writeCsv(const QString &path, qint64 bytes)
{
    QList<CJobResultPair> columns;
    for (int c = 0; c < ValueColumns; ++c) {
        CJobResult result;
        result.name = QStringLiteral("STAT_WERT_%1").arg(c).toStdString();
        result.format = CJobResult::FormatReal;
        CJob job("D_MOTOR", QStringLiteral("STATUS_BLOCK_%1").arg(c % CsvJobs).toStdString());
        columns.append(CJobResultPair(job, result));
    }
    QFile log(path);
    QFile info(path + QStringLiteral(".info"));
    if (!log.open(QIODevice::WriteOnly) || !info.open(QIODevice::WriteOnly))
        return -1;
    const qint64 startMs = QDate(2026, 1, 1).startOfDay().toMSecsSinceEpoch();
    info.write(CsvLogFormat::sideFile(startMs, 0, QLatin1Char(';'), columns));
    QByteArray out = CsvLogFormat::headerLine(columns, QLatin1Char(';'), true, false);
    out.reserve(1 << 22);
    qint64 written = 0;
    qint64 rows = 0;
    while (written + out.size() < bytes) {
        char buf[32];
        auto end = std::to_chars(buf, buf + sizeof buf, rows * 10).ptr;
        out.append(buf, end - buf);
        for (int c = 0; c < ValueColumns; ++c) {
            out.append(';');
            const double value = (c % 2 == 0) ? double((rows * 7 + c * 13) % 6000)
                                              : double((rows + c) % 1000) / 8.0;
            end = std::to_chars(buf, buf + sizeof buf, value).ptr;
            out.append(buf, end - buf);
        }
        out.append("\r\n");
        ++rows;
        if (out.size() > (1 << 22) - 1024) {
            written += log.write(out);
            out.clear();
        }
    }
    written += log.write(out);
    return log.error() == QFileDevice::NoError ? rows : -1;
}

// ---- the phases, each in a child process ------------------------------------------------------

// The line a phase's parent reads: seconds since clock started, peak KiB, the points of the line
// strip's first line, and the GUI thread's longest gap during the load (wall and its own processor
// time, ms).
void printResult(
    const QElapsedTimer &clock, StoredRunPlots *plots, const benchprocess::GuiGapWatch &gaps)
{
    const qint64 points = plots && plots->lineStrip()->lineCount() > 0
        ? qint64(plots->lineStrip()->line(0)->pointCount())
        : 0;
    std::printf("RESULT %.3f %ld %lld %.1f %.1f\n", clock.nsecsElapsed() / 1e9,
        benchprocess::vmHwmKiB(), points, gaps.longestWallMs(), gaps.longestCpuMs());
}

// cards: the cards the history lists; the first is the run opened.
int storedRunPhase(const QString &folder, int cards = 1)
{
    StoredRunServices services;
    JobHistoryWindow window(&services, nullptr, folder);
    if (!benchprocess::runUntil(
            [&window, cards] { return window.jobModel()->rowCount() == cards; }, 60000))
        return 1;
    QElapsedTimer clock;
    clock.start();
    benchprocess::GuiGapWatch gaps;
    emit window.jobList()->pressed(window.jobModel()->index(0, 0));
    if (!benchprocess::runUntil(
            [&services] { return !services.area.subWindowList().isEmpty(); }, 3600000))
        return 1;
    gaps.stop();
    printResult(clock,
        services.area.subWindowList().first()->widget()->findChild<StoredRunPlots *>(), gaps);
    return 0;
}

int csvPhase(const QString &path)
{
    StoredRunServices services;
    CsvAnalysisWindow window(&services);
    int loaded = -1;
    QObject::connect(
        &window, &CsvAnalysisWindow::loadFinished, [&loaded](int rows) { loaded = rows; });
    QElapsedTimer clock;
    clock.start();
    benchprocess::GuiGapWatch gaps;
    window.loadCsv(path);
    if (!benchprocess::runUntil([&loaded] { return loaded >= 0; }, 3600000))
        return 1;
    gaps.stop();
    printResult(clock, qobject_cast<StoredRunPlots *>(window.plots()), gaps);
    return 0;
}

// The reader alone, as the log viewer's loader reads a log on its worker, without a window: the
// log indexed, its columns of text settled and every row parsed by column.
int csvReadPhase(const QString &path)
{
    QElapsedTimer clock;
    clock.start();
    PlayBack playback;
    if (!playback.load(path))
        return 1;
    playback.settleTextColumns(CsvJobExecutionsLoader::ChunkSize);
    CSVJobParser &parser = playback.jobParser();
    std::vector<bool> numeric;
    const CJob shape = parser.rowShape(&numeric);
    const int rows = int(playback.rowCount());
    constexpr int Batch = 4000;
    RecordedRows chunk;
    qint64 parsed = 0;
    for (int row = 0; row < rows;) {
        chunk.reset(shape, numeric, Batch);
        for (const int end = std::min(rows, row + Batch); row < end; ++row)
            parser.parseRowInto(playback.rowBytes(row), chunk);
        parsed += qint64(chunk.rowCount());
    }
    std::printf("RESULT %.3f %ld %lld\n", clock.nsecsElapsed() / 1e9, benchprocess::vmHwmKiB(),
        parsed);
    return 0;
}

// The log drawn whole as a scatter: the row's first result against its second, coloured by its
// third (of the first job: STAT_WERT_0, 5 and 10).
// shot: where to save the window as drawn (none when empty).
int scatterPhase(const QString &path, const QString &shot)
{
    QElapsedTimer clock;
    clock.start();
    benchprocess::GuiGapWatch gaps;
    std::unique_ptr<ScatterWindow> window(ScatterWindow::forCsvLog(path));
    window->resize(1200, 800);
    window->show();
    ScatterRequest request;
    request.kind = ScatterRequest::Kind::Scatter;
    request.x = 0;
    request.y = 1;
    request.colour = 2;
    request.xBins = 400;
    request.yBins = 300;
    window->setRequest(request);
    bool shown = false;
    bool failed = false;
    QObject::connect(window.get(), &ScatterWindow::resultShown, [&shown] { shown = true; });
    QObject::connect(window.get(), &ScatterWindow::failed, [&failed](const QString &message) {
        std::fprintf(stderr, "scatter failed: %s\n", qPrintable(message));
        failed = true;
    });
    if (!benchprocess::runUntil([&] { return shown || failed; }, 3600000) || failed)
        return 1;
    // Drawn: the figure the window paints, at its size.
    ScatterPlotView *view = window->plotView();
    if (view->figure(view->size()).isNull())
        return 1;
    gaps.stop();
    if (!shot.isEmpty() && !window->grab().save(shot, "PNG"))
        std::fprintf(stderr, "cannot save %s\n", qPrintable(shot));
    std::printf("RESULT %.3f %ld %lld %.1f %.1f\n", clock.nsecsElapsed() / 1e9,
        benchprocess::vmHwmKiB(), static_cast<long long>(window->result()->grid.binned()),
        gaps.longestWallMs(), gaps.longestCpuMs());
    return 0;
}

int historyPhase(const QString &folder)
{
    // What the first window of a process pays (the style, the fonts, the platform's first
    // surface) is not the history's: a plain list is shown first.
    {
        QListView warmUp;
        warmUp.resize(JobHistoryWindow::PreferredSize);
        warmUp.show();
        QCoreApplication::processEvents();
    }
    QElapsedTimer clock;
    clock.start();
    JobHistoryWindow window(nullptr, nullptr, folder);
    window.resize(JobHistoryWindow::PreferredSize);
    window.show();
    JobHistoryModel *model = window.jobModel();
    if (!benchprocess::runUntil([model] { return model->rowCount() >= 1; }, 600000))
        return 1;
    const double seconds = clock.nsecsElapsed() / 1e9;
    std::printf("RESULT %.3f %ld %d\n", seconds, benchprocess::vmHwmKiB(), model->rowCount());
    return 0;
}

struct Result
{
    bool ok = false;
    double seconds = 0;
    double peakMb = 0;
    qint64 count = 0;
    double gapWallMs = -1; // the GUI thread's longest gap, where the phase measures it
    double gapCpuMs = -1;
};

// The RESULT line of a finished child.
Result readResult(QProcess &child)
{
    Result result;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("RESULT "))
            continue;
        const QList<QByteArray> fields = line.mid(7).split(' ');
        if (fields.size() < 3)
            continue;
        result.ok = child.exitCode() == 0;
        result.seconds = fields.at(0).toDouble();
        result.peakMb = fields.at(1).toDouble() / 1024.0;
        result.count = fields.at(2).toLongLong();
        if (fields.size() >= 5) {
            result.gapWallMs = fields.at(3).toDouble();
            result.gapCpuMs = fields.at(4).toDouble();
        }
    }
    return result;
}

Result runPhase(const QString &phase, const QString &target, const QStringList &more = {})
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
        QStringList{QStringLiteral("--phase"), phase, QStringLiteral("--target"), target} + more);
    if (!child.waitForFinished(-1))
        return Result();
    return readResult(child);
}

// A phase whose child failed, or whose plot or list stayed empty, measured nothing: said, and the
// bench stops rather than print a figure of it.
bool measured(const Result &r, const char *what, qint64 size)
{
    if (r.ok && r.count > 0)
        return true;
    std::fprintf(stderr, "growth_bench: no figure for the %s of %lld: %s\n", what,
        static_cast<long long>(size), r.ok ? "nothing was shown" : "its process failed");
    return false;
}

// The seconds Python's csv module takes to read every row of the log, timed inside Python so that
// the interpreter's start (seconds on a busy machine) does not count; -1 without python3.
double pythonCsvSeconds(const QString &path)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        return -1;
    QProcess child;
    child.start(python,
        {QStringLiteral("-c"),
            QStringLiteral("import csv, sys, time\n"
                           "start = time.perf_counter()\n"
                           "with open(sys.argv[1], encoding='utf-8', newline='') as f:\n"
                           "    n = sum(1 for _ in csv.reader(f, delimiter=';'))\n"
                           "print(time.perf_counter() - start)\n"),
            path});
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return -1;
    bool ok = false;
    const double seconds = child.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok ? seconds : -1;
}

// The scatter of the log in a child of its own: its two lines, false when it gave no figure.
bool scatterFigures(const QString &log, qint64 rows, const QString &shot = QString())
{
    const Result r = runPhase(QStringLiteral("scatter"), log,
        shot.isEmpty() ? QStringList() : QStringList{QStringLiteral("--shot"), shot});
    if (!measured(r, "scatter of the csv log", rows))
        return false;
    std::printf("scatter csv log %.0f MB (%lld rows, %lld drawn): %.2f s, peak %.0f MB, longest "
                "gui gap %.1f ms (wall %.1f ms)\n",
        QFileInfo(log).size() / 1e6, rows, r.count, r.seconds, r.peakMb, r.gapCpuMs, r.gapWallMs);
    std::printf("scatter csv log seconds: %.2f\n", r.seconds);
    std::printf("scatter csv log peak MB: %.0f\n", r.peakMb);
    std::fflush(stdout);
    return true;
}

// The wide, sparse, quoted log at three sizes, each loaded hidden and read by Python's csv module:
// a line a size, then the worst ratio of the sizes, the 10 MB load's seconds and the longest gap
// of the GUI thread. False when a size gave no figure.
bool wideFigures(const QTemporaryDir &temp, double scale)
{
    const qint64 sizes[] = {10'000'000, 100'000'000, 1'000'000'000};
    double worstRatio = 0;
    double worstAlone = 0;
    double firstSeconds = -1;
    double gapCpu = 0;
    double gapWall = 0;
    for (const qint64 size : sizes) {
        const qint64 bytes = qMax<qint64>(4096, qint64(size * scale));
        const QString file = temp.filePath(QStringLiteral("wide%1.csv").arg(bytes));
        const qint64 rows = widecsvlog::write(file, bytes);
        if (rows < 0)
            return false;
        const Result r = runPhase(QStringLiteral("csv"), file);
        const bool loaded = measured(r, "wide csv log", bytes);
        const Result alone = runPhase(QStringLiteral("csvread"), file);
        const double python = loaded ? pythonCsvSeconds(file) : -1;
        QFile::remove(file);
        QFile::remove(file + QStringLiteral(".info"));
        if (!loaded || python <= 0) {
            if (loaded)
                std::printf("wide csv read to python csv ratio: n/a (python3 could not read the "
                            "log)\n");
            return false;
        }
        const double ratio = r.seconds / python;
        std::printf("wide csv log %.0f MB (%lld rows, %d columns): %.2f s, peak %.0f MB, python "
                    "csv %.2f s, ratio %.2f, longest gui gap %.1f ms (wall %.1f ms); the reader "
                    "alone %.2f s (ratio %.2f)\n",
            bytes / 1e6, rows, widecsvlog::WideColumns, r.seconds, r.peakMb, python, ratio,
            r.gapCpuMs, r.gapWallMs, alone.ok ? alone.seconds : -1.0,
            alone.ok ? alone.seconds / python : -1.0);
        std::fflush(stdout);
        worstRatio = std::max(worstRatio, ratio);
        worstAlone = std::max(worstAlone, alone.ok ? alone.seconds / python : 1e9);
        if (firstSeconds < 0)
            firstSeconds = r.seconds;
        gapCpu = std::max(gapCpu, r.gapCpuMs);
        gapWall = std::max(gapWall, r.gapWallMs);
    }
    std::printf("wide csv read to python csv ratio: %.2f\n", worstRatio);
    std::printf("wide csv reader alone to python csv ratio: %.2f\n", worstAlone);
    std::printf("wide csv log seconds at 10 MB: %.2f\n", firstSeconds);
    std::printf("wide csv log longest gui gap ms: %.1f\n", gapCpu);
    std::printf("wide csv log longest gui gap wall ms: %.1f\n", gapWall);
    std::fflush(stdout);
    return true;
}

// ---- loads with their window shown ----------------------------------------------------------

// Both plots have drawn what they hold: a whole frame after `after` frames (their drawing opened),
// nothing left to upload and no frame planned.
bool plotsDrawn(StoredRunPlots *plots, int stripAfter, int unifiedAfter)
{
    if (!plots)
        return false;
    const LineStripWindow *strip = plots->lineStrip();
    const UnifiedLinePlot *unified = plots->unifiedPlot();
    return strip->framesPainted() > stripAfter && unified->framesPainted() > unifiedAfter
        && !strip->isWarmingUp() && !unified->isWarmingUp() && strip->pacer()->plannedDelayMs() < 0
        && unified->pacer()->plannedDelayMs() < 0;
}

constexpr int ShownDrawnTimeoutMs = 600000;

// What the first GL plots of a process pay (the driver's start, the software renderer compiling
// each shader it meets) is not a load's: a small run is drawn in plots of its own first.
bool warmUpPlots()
{
    QMainWindow host;
    host.resize(1400, 900);
    CJob job("D_MOTOR", "STATUS_WARM_UP");
    for (int c = 0; c < 4; ++c) {
        CJobResult result;
        result.name = QStringLiteral("STAT_WERT_%1").arg(c).toStdString();
        result.format = CJobResult::FormatReal;
        job.addResult(result);
    }
    RecordedRows rows;
    rows.reset(job, std::vector<bool>(job.results.size(), true), 100);
    for (int r = 0; r < 100; ++r) {
        rows.times.push_back(job.lastExecTime + 10 * r);
        for (std::vector<double> &column : rows.columns)
            column.push_back(double(r % 17));
    }
    StoredRunPlots plots(&host, job, job.lastExecTime, RecordedDataServices::PlotTitles());
    host.show();
    plots.feed(rows, 0);
    return benchprocess::runUntil([&plots] { return plotsDrawn(&plots, 0, 0); }, 120000);
}

int shownCsvPhase(const QString &path)
{
    if (!warmUpPlots())
        return 1;
    StoredRunServices services;
    CsvAnalysisWindow window(&services);
    window.resize(1400, 900);
    window.show();
    if (!benchprocess::runUntil([&window] { return window.isVisible(); }, 60000))
        return 1;
    int loaded = -1;
    int stripFrames = 0;
    int unifiedFrames = 0;
    QObject::connect(&window, &CsvAnalysisWindow::loadFinished, [&](int rows) {
        loaded = rows;
        if (auto *plots = qobject_cast<StoredRunPlots *>(window.plots())) {
            stripFrames = plots->lineStrip()->framesPainted();
            unifiedFrames = plots->unifiedPlot()->framesPainted();
        }
    });
    QElapsedTimer clock;
    clock.start();
    benchprocess::GuiGapWatch gaps;
    window.loadCsv(path);
    if (!benchprocess::runUntil([&loaded] { return loaded >= 0; }, 3600000))
        return 1;
    auto *plots = qobject_cast<StoredRunPlots *>(window.plots());
    if (!benchprocess::runUntil(
            [&] { return plotsDrawn(plots, stripFrames, unifiedFrames); }, ShownDrawnTimeoutMs))
        return 1;
    gaps.stop();
    printResult(clock, plots, gaps);
    return 0;
}

int shownRunPhase(const QString &folder)
{
    if (!warmUpPlots())
        return 1;
    StoredRunServices services;
    services.area.resize(1400, 900);
    services.area.show();
    JobHistoryWindow window(&services, nullptr, folder);
    window.show();
    if (!benchprocess::runUntil([&window] { return window.jobModel()->rowCount() == 1; }, 60000))
        return 1;
    QElapsedTimer clock;
    clock.start();
    benchprocess::GuiGapWatch gaps;
    emit window.jobList()->pressed(window.jobModel()->index(0, 0));
    if (!benchprocess::runUntil(
            [&services] { return !services.area.subWindowList().isEmpty(); }, 3600000))
        return 1;
    auto *plots = services.area.subWindowList().first()->widget()->findChild<StoredRunPlots *>();
    if (!benchprocess::runUntil([plots] { return plotsDrawn(plots, 0, 0); }, ShownDrawnTimeoutMs))
        return 1;
    gaps.stop();
    printResult(clock, plots, gaps);
    return 0;
}

// A phase with its window shown: on X with the software GL renderer, in an Xvfb of its own
// (xvfb-run) when no DISPLAY is set.
Result runShownPhase(const QString &phase, const QString &target)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
    QString program = QCoreApplication::applicationFilePath();
    QStringList args{QStringLiteral("--phase"), phase, QStringLiteral("--target"), target};
    if (env.value(QStringLiteral("DISPLAY")).isEmpty()) {
        const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
        if (xvfbRun.isEmpty()) {
            std::fprintf(stderr, "no DISPLAY and no xvfb-run: the shown loads cannot run\n");
            return Result();
        }
        args.prepend(program);
        args.prepend(QStringLiteral("-screen 0 1600x1000x24"));
        args.prepend(QStringLiteral("-s"));
        args.prepend(QStringLiteral("-a"));
        program = xvfbRun;
    }
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, args);
    if (!child.waitForFinished(-1))
        return Result();
    return readResult(child);
}

// The shown loads: a CSV log of csvBytes and a stored run of runExecutions. False when either
// could not produce its figure.
bool shownFigures(const QTemporaryDir &temp, qint64 csvBytes, qint64 runExecutions)
{
    bool ok = true;
    const QDate day(2026, 1, 1);
    const QString folder = temp.filePath(QStringLiteral("shownrun"));
    QDir().mkpath(folder);
    const QString runFile = QDir(folder).filePath(SessionDatabase::fileName(day));
    if (!writeRun(runFile, runExecutions, day.startOfDay().toMSecsSinceEpoch()))
        return false;
    const Result run = runShownPhase(QStringLiteral("runshown"), folder);
    ok = ok && run.ok;
    std::printf("shown stored run %lld executions: %.2f s, peak %.0f MB, longest gui gap %.1f ms "
                "(wall %.1f ms)\n",
        runExecutions, run.seconds, run.peakMb, run.gapCpuMs, run.gapWallMs);
    std::printf("shown stored run longest gap ms: %.1f\n", run.gapCpuMs);
    std::printf("shown stored run longest gap wall ms: %.1f\n", run.gapWallMs);
    std::fflush(stdout);
    QFile::remove(runFile);

    // The bench's own log of 40 value columns, then a wide, sparse one with quoted text cells.
    const auto shownCsv = [&temp](const char *name, const char *label,
                              const std::function<qint64(const QString &)> &write) {
        const QString log = temp.filePath(QString::fromLatin1(name));
        const qint64 rows = write(log);
        if (rows < 0)
            return false;
        const Result csv = runShownPhase(QStringLiteral("csvshown"), log);
        std::printf("shown %s log %.0f MB (%lld rows): %.2f s, peak %.0f MB, longest gui gap %.1f "
                    "ms (wall %.1f ms)\n",
            label, QFileInfo(log).size() / 1e6, rows, csv.seconds, csv.peakMb, csv.gapCpuMs,
            csv.gapWallMs);
        std::printf("shown %s load longest gap ms: %.1f\n", label, csv.gapCpuMs);
        std::printf("shown %s load longest gap wall ms: %.1f\n", label, csv.gapWallMs);
        std::printf("shown %s load peak MB: %.0f\n", label, csv.peakMb);
        std::fflush(stdout);
        QFile::remove(log);
        QFile::remove(log + QStringLiteral(".info"));
        return csv.ok;
    };
    ok = shownCsv("shown.csv", "csv", [csvBytes](const QString &log) {
        return writeCsv(log, csvBytes);
    }) && ok;
    ok = shownCsv("shownwide.csv", "wide csv", [csvBytes](const QString &log) {
        return widecsvlog::write(log, csvBytes);
    }) && ok;
    if (!ok)
        std::fprintf(stderr, "a shown load did not produce its figure\n");
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    benchprocess::offscreenByDefault();
    benchprocess::ChunkWatchApplication app(argc, argv);
    registerJobMetaTypes();
    JobData::registerMetaType();
    const QStringList args = app.arguments();
    const int phaseAt = int(args.indexOf(QStringLiteral("--phase")));
    const int targetAt = int(args.indexOf(QStringLiteral("--target")));
    if (phaseAt > 0 && targetAt > 0 && targetAt + 1 < args.size()) {
        const QString phase = args.value(phaseAt + 1);
        const QString target = args.value(targetAt + 1);
        if (phase == QLatin1String("run"))
            return storedRunPhase(target);
        if (phase == QLatin1String("sharedrun"))
            return storedRunPhase(target, SharedSessions);
        if (phase == QLatin1String("csv"))
            return csvPhase(target);
        if (phase == QLatin1String("csvread"))
            return csvReadPhase(target);
        if (phase == QLatin1String("history"))
            return historyPhase(target);
        if (phase == QLatin1String("scatter")) {
            const int shotAt = int(args.indexOf(QStringLiteral("--shot")));
            return scatterPhase(target, shotAt > 0 ? args.value(shotAt + 1) : QString());
        }
        if (phase == QLatin1String("csvshown"))
            return shownCsvPhase(target);
        if (phase == QLatin1String("runshown"))
            return shownRunPhase(target);
        return 2;
    }
    const int scaleAt = int(args.indexOf(QStringLiteral("--scale")));
    const double scale = scaleAt > 0 ? args.value(scaleAt + 1).toDouble() : 1.0;
    const int sharedAt = int(args.indexOf(QStringLiteral("--shared-executions")));
    const qint64 sharedExecutions = sharedAt > 0 ? args.value(sharedAt + 1).toLongLong()
                                                 : qMax<qint64>(1, qint64(5'000'000 * scale));
    const bool sharedOnly = args.contains(QStringLiteral("--shared-only"));
    const bool runsOnly = args.contains(QStringLiteral("--runs-only"));
    const bool sharedEarlier = args.contains(QStringLiteral("--shared-earlier"));
    const int csvMbAt = int(args.indexOf(QStringLiteral("--shown-csv-mb")));
    const double shownCsvMb = csvMbAt > 0 ? args.value(csvMbAt + 1).toDouble() : 1000.0 * scale;
    const int runAt = int(args.indexOf(QStringLiteral("--shown-run-executions")));
    const qint64 shownRun
        = runAt > 0 ? args.value(runAt + 1).toLongLong() : qint64(5000000 * scale);
    if (!(scale > 0) || sharedExecutions < 1 || !(shownCsvMb > 0) || shownRun < 1) {
        std::fprintf(stderr,
            "usage: growth_bench [--scale F] [--shared-executions N] [--shared-only] [--runs-only] "
            "[--shared-earlier] [--shown-only] [--shown-csv-mb M] [--shown-run-executions N] "
            "[--scatter-only] [--wide-only]\n");
        return 2;
    }
    std::printf("load average at start: %s\n", loadAverage().constData());
    std::fflush(stdout);

    QTemporaryDir temp;
    if (args.contains(QStringLiteral("--scatter-only"))) {
        const QString file = temp.filePath(QStringLiteral("scatter.csv"));
        const qint64 rows = writeCsv(file, qMax<qint64>(4096, qint64(1'000'000'000 * scale)));
        const int shotAt = int(args.indexOf(QStringLiteral("--scatter-shot")));
        const bool scatterOk = rows > 0
            && scatterFigures(file, rows, shotAt > 0 ? args.value(shotAt + 1) : QString());
        std::printf("load average at end: %s\n", loadAverage().constData());
        return scatterOk ? 0 : 1;
    }
    if (args.contains(QStringLiteral("--wide-only"))) {
        const bool wideOk = wideFigures(temp, scale);
        std::printf("load average at end: %s\n", loadAverage().constData());
        return wideOk ? 0 : 1;
    }
    if (args.contains(QStringLiteral("--shown-only"))) {
        const bool shownOk = shownFigures(temp, qint64(shownCsvMb * 1e6), shownRun);
        std::printf("load average at end: %s\n", loadAverage().constData());
        return shownOk ? 0 : 1;
    }
    const QDate day(2026, 1, 1);
    const qint64 dayStart = day.startOfDay().toMSecsSinceEpoch();
    bool allOk = true;
    // The GUI thread's longest gap over the sizes, in its own processor time and in wall time.
    double runGapCpu = 0;
    double runGapWall = 0;
    double csvGapCpu = 0;
    double csvGapWall = 0;

    // One run of a day file shared with nine other sessions, their executions interleaved as the
    // writer wrote them; with --shared-earlier the same in the layout of earlier files, for the
    // comparison.
    for (const bool earlier : {false, true}) {
        if (runsOnly || (earlier && !sharedEarlier))
            break;
        const QString folder = temp.filePath(QStringLiteral("shared%1").arg(earlier ? 1 : 0));
        QDir().mkpath(folder);
        const QString file = QDir(folder).filePath(SessionDatabase::fileName(day));
        QElapsedTimer writing;
        writing.start();
        if (!writeSharedDay(file, sharedExecutions, dayStart,
                earlier ? SessionDatabase::interleavedSchemaStatements()
                        : SessionDatabase::schemaStatements()))
            return 1;
        const double writeSeconds = writing.nsecsElapsed() / 1e9;
        const Result r = runPhase(QStringLiteral("sharedrun"), folder);
        // Right after the file was written the system is still writing it out; a day file opened
        // later has long been written. The figure is the first opening, the second is said beside.
        const Result settled = runPhase(QStringLiteral("sharedrun"), folder);
        allOk = allOk && r.ok && settled.ok;
        std::printf("shared day file (%s layout) %.0f MB, written in %.0f s: %lld executions of "
                    "%d sessions, one run opened in %.2f s (again %.2f s), peak %.0f MB, longest "
                    "gui gap %.1f ms (wall %.1f ms)\n",
            earlier ? "earlier" : "new", QFileInfo(file).size() / 1e6, writeSeconds,
            sharedExecutions, SharedSessions, r.seconds, settled.seconds, r.peakMb, r.gapCpuMs,
            r.gapWallMs);
        std::printf(earlier ? "shared day file run seconds, earlier layout: %.2f\n"
                            : "shared day file run seconds: %.2f\n",
            r.ok ? r.seconds : -1.0);
        std::fflush(stdout);
        if (earlier) {
            // The card menu's compaction of the same file, and the run opened again after it.
            QElapsedTimer compacting;
            compacting.start();
            const DayFileCompaction::Result compacted = DayFileCompaction::compact(file);
            std::printf("shared day file compacted in %.1f s: %s\n",
                compacting.nsecsElapsed() / 1e9, qPrintable(compacted.message));
            const Result again = runPhase(QStringLiteral("sharedrun"), folder);
            allOk = allOk && again.ok
                && compacted.outcome == DayFileCompaction::Result::Outcome::Compacted;
            std::printf(
                "shared day file run seconds, compacted: %.2f\n", again.ok ? again.seconds : -1.0);
            std::fflush(stdout);
        }
        QFile::remove(file);
    }
    if (sharedOnly) {
        std::printf("load average at end: %s\n", loadAverage().constData());
        return allOk ? 0 : 1;
    }

    // Stored runs.
    const qint64 runSizes[] = {100000, 1000000, 5000000};
    for (int i = 0; i < 3; ++i) {
        const qint64 executions = qMax<qint64>(1, qint64(runSizes[i] * scale));
        const QString folder = temp.filePath(QStringLiteral("run%1").arg(i));
        QDir().mkpath(folder);
        const QString file = QDir(folder).filePath(SessionDatabase::fileName(day));
        if (!writeRun(file, executions, dayStart))
            return 1;
        const Result r = runPhase(QStringLiteral("run"), folder);
        if (!measured(r, "stored run", executions))
            return 1;
        std::printf("stored run %lld executions: %.2f s, peak %.0f MB, %lld points in the plot's "
                    "first line, longest gui gap %.1f ms (wall %.1f ms)\n",
            executions, r.seconds, r.peakMb, r.count, r.gapCpuMs, r.gapWallMs);
        runGapCpu = std::max(runGapCpu, r.gapCpuMs);
        runGapWall = std::max(runGapWall, r.gapWallMs);
        if (i == 2) {
            std::printf("stored run whole seconds: %.2f\n", r.seconds);
            std::printf("stored run peak MB: %.0f\n", r.peakMb);
            std::printf("stored run longest gui gap ms: %.1f\n", runGapCpu);
            std::printf("stored run longest gui gap wall ms: %.1f\n", runGapWall);
        }
        std::fflush(stdout);
        QFile::remove(file);
    }
    if (runsOnly) {
        std::printf("load average at end: %s\n", loadAverage().constData());
        return allOk ? 0 : 1;
    }

    // CSV logs.
    const qint64 csvSizes[] = {10'000'000, 100'000'000, 1'000'000'000};
    for (int i = 0; i < 3; ++i) {
        const qint64 bytes = qMax<qint64>(4096, qint64(csvSizes[i] * scale));
        const QString file = temp.filePath(QStringLiteral("log%1.csv").arg(i));
        const qint64 rows = writeCsv(file, bytes);
        if (rows < 0)
            return 1;
        const Result r = runPhase(QStringLiteral("csv"), file);
        if (!measured(r, "csv log", bytes))
            return 1;
        const double python = pythonCsvSeconds(file);
        // Without Python's reading the ratio is not measured: said below, and the exit says it.
        allOk = allOk && python > 0;
        const double ratio = python > 0 ? r.seconds / python : -1;
        std::printf("csv log %.0f MB (%lld rows): %.2f s, peak %.0f MB, python csv %.2f s, ratio "
                    "%.2f, %lld points in the plot's first line, longest gui gap %.1f ms (wall "
                    "%.1f ms)\n",
            QFileInfo(file).size() / 1e6, rows, r.seconds, r.peakMb, python, ratio, r.count,
            r.gapCpuMs, r.gapWallMs);
        csvGapCpu = std::max(csvGapCpu, r.gapCpuMs);
        csvGapWall = std::max(csvGapWall, r.gapWallMs);
        if (i == 2) {
            if (python > 0)
                std::printf("csv log to python ratio: %.2f\n", ratio);
            else
                std::printf("csv log to python ratio: n/a (no python3 on the PATH)\n");
            std::printf("csv log peak MB: %.0f\n", r.peakMb);
            std::printf("csv log longest gui gap ms: %.1f\n", csvGapCpu);
            std::printf("csv log longest gui gap wall ms: %.1f\n", csvGapWall);
            std::fflush(stdout);
            allOk = scatterFigures(file, rows) && allOk;
        }
        std::fflush(stdout);
        QFile::remove(file);
        QFile::remove(file + QStringLiteral(".info"));
    }

    allOk = wideFigures(temp, scale) && allOk;

    // Job histories.
    const int historySizes[] = {4000, 40000, 200000};
    for (int i = 0; i < 3; ++i) {
        const int sessions = qMax(1, int(historySizes[i] * scale));
        const QString folder = temp.filePath(QStringLiteral("history%1").arg(i));
        QDir().mkpath(folder);
        for (int done = 0, f = 0; done < sessions; done += JobsPerDayFile, ++f) {
            const QDate fileDay = day.addDays(-f);
            if (!writeJobs(QDir(folder).filePath(SessionDatabase::fileName(fileDay)),
                    qMin(JobsPerDayFile, sessions - done),
                    fileDay.startOfDay().toMSecsSinceEpoch()))
                return 1;
        }
        const Result r = runPhase(QStringLiteral("history"), folder);
        if (!measured(r, "history", sessions))
            return 1;
        std::printf("history of %d sessions: first screen %.3f s (%lld cards), peak %.0f MB\n",
            sessions, r.seconds, r.count, r.peakMb);
        if (i == 2)
            std::printf("history first screen seconds: %.3f\n", r.seconds);
        std::fflush(stdout);
    }
    allOk = shownFigures(temp, qint64(shownCsvMb * 1e6), shownRun) && allOk;
    std::printf("load average at end: %s\n", loadAverage().constData());
    return allOk ? 0 : 1;
}
