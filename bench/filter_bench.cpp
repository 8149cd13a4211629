// Typing into the filter boxes of the windows, as a user types: a key at a time, each key's cost
// the GUI thread's own processor time from the key press until the window has done all the work
// the key made (the filter applied, the view laid out and painted), so a busy machine does not
// count against it. Windows offscreen, each over a generated list of the size a large ECU, a long
// translation file or a long job history brings:
//   - the ECU job browser's "Jobs" filter over an ECU of 3000 jobs (the "hide jobs with arguments"
//     box on and off);
//   - the description-file table viewer's filter over a table of 3000 rows;
//   - the job history's search over 20 day files of 2000 sessions each;
// Each prints its keys' median and worst, and the line
//   <box> filter worst key ms: N
// with the worst over all boxes last ("filter worst key ms: N", target <= 16). The machine's load
// is printed first and last.
// (The translation viewer filters when asked, not a key at a time.)
//   filter_bench [--jobs N]

#include "catalog/ui/ecujoblistwindow.h"
#include "catalog/ui/prgtabletest.h"
#include "core/appsettings.h"
#include "core/translationmgr.h"
#include "catalog/mainwindowservices.h"
#include "logging/jobdata.h"
#include "logging/jobhistorymodel.h"
#include "logging/sessiondatabase.h"
#include "logging/ui/jobhistorywindow.h"
#include "shell/ui/appbootstrap.h"
#include "prgwriter.h"

#include "benchprocess.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Runs the event loop until it has had nothing to do for a few passes in a row: the work a key
// made, the layout and the paint it asked for, is done.
void settle()
{
    QAbstractEventDispatcher *dispatcher = QThread::currentThread()->eventDispatcher();
    for (int idle = 0; idle < 3;) {
        QCoreApplication::sendPostedEvents();
        idle = dispatcher->processEvents(QEventLoop::AllEvents) ? 0 : idle + 1;
    }
}

struct Keys
{
    std::vector<double> ms;
    double median() const
    {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
    }
    double worst() const { return ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()); }
};

// Types text into edit a key at a time, then takes it back with backspace, timing every key.
void typeAndErase(QLineEdit *edit, const QString &text, Keys &keys)
{
    edit->setFocus();
    settle();
    for (const QChar c : text) {
        const double start = threadCpuMs();
        QTest::keyClick(edit, c.toLatin1());
        settle();
        keys.ms.push_back(threadCpuMs() - start);
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        const double start = threadCpuMs();
        QTest::keyClick(edit, Qt::Key_Backspace);
        settle();
        keys.ms.push_back(threadCpuMs() - start);
    }
}

void report(const char *box, const Keys &keys, double &worst)
{
    std::printf("%s filter: %zu keys, median %.2f ms, worst %.2f ms\n", box, keys.ms.size(),
        keys.median(), keys.worst());
    std::printf("%s filter worst key ms: %.2f\n", box, keys.worst());
    std::fflush(stdout);
    worst = std::max(worst, keys.worst());
}

// Types text into the box's edit and takes it back, once the window has settled; the worst key.
double typedInto(const char *box, QLineEdit *edit, const QString &text)
{
    settle();
    double worst = 0;
    Keys keys;
    typeAndErase(edit, text, keys);
    report(box, keys, worst);
    return worst;
}

class NoMainWindow : public MainWindowServices
{
public:
    void ecuSelected(const QString &) override { }
    QString getSelectedEcu() const override { return QString(); }
    QMdiSubWindow *addSubWindow(QWidget *) override { return nullptr; }
    QWidget *openPlotWindow(CJob &, Qt::WindowFlags) override { return nullptr; }
};

constexpr int TableRows = 3000;

// An ECU of jobs jobs, named as an engine's are, a third with an argument, and a table of
// TableRows rows of measured values.
bool writeEcu(const QDir &folder, int jobs)
{
    static const char *const Verbs[] = {"STATUS", "STEUERN", "FS_LESEN", "IS_LESEN", "ADAPTION"};
    static const char *const Things[] = {"MOTORDREHZAHL", "OELTEMPERATUR", "LAMBDA", "LADEDRUCK",
        "KLOPFREGELUNG", "DROSSELKLAPPE", "NOCKENWELLE", "EINSPRITZUNG"};
    PrgWriter ecu;
    ecu.setEcuDescription(QStringLiteral("Benchmark engine"));
    for (int j = 0; j < jobs; ++j) {
        PrgWriterJob job;
        job.name = QStringLiteral("%1_%2_%3")
                       .arg(QLatin1String(Verbs[j % 5]), QLatin1String(Things[(j / 5) % 8]))
                       .arg(j);
        job.comments = {QStringLiteral("Job %1 of the benchmark engine").arg(j)};
        if (j % 3 == 0)
            job.args = {{QStringLiteral("MODE"), QStringLiteral("int"), QStringLiteral("mode")}};
        job.results = {{QStringLiteral("STAT_WERT"), QStringLiteral("real"), QStringLiteral("v")}};
        ecu.addJob(job);
    }
    QList<QStringList> rows;
    for (int r = 0; r < TableRows; ++r)
        rows.append({QStringLiteral("0x%1").arg(r, 4, 16, QLatin1Char('0')),
            QStringLiteral("ARG_%1").arg(r),
            QStringLiteral("STAT_%1_%2_WERT").arg(QLatin1String(Things[r % 8])).arg(r),
            QStringLiteral("Measured value %1 of the %2").arg(r).arg(QLatin1String(Things[r % 8])),
            QStringLiteral("rpm"), QStringLiteral("unsigned int")});
    ecu.addTable(QStringLiteral("MESSWERTETAB"),
        {QStringLiteral("ID"), QStringLiteral("ARG"), QStringLiteral("RESULTNAME"),
            QStringLiteral("INFO"), QStringLiteral("EINHEIT"), QStringLiteral("DATENTYP")},
        rows);
    QDir().mkpath(folder.filePath(QStringLiteral("ecu")));
    QDir().mkpath(folder.filePath(QStringLiteral("jobs")));
    QFile list(folder.filePath(QStringLiteral("jobs/eculist.txt")));
    return ecu.writeFile(folder.filePath(QStringLiteral("ecu/BENCH.prg")))
        && list.open(QIODevice::WriteOnly) && list.write("BENCH\n") > 0;
}

double ecuJobsFilter(int jobs)
{
    NoMainWindow main;
    EcuJobListWindow window(&main);
    window.resize(510, 700);
    window.show();
    auto *list = window.findChild<QListWidget *>(QStringLiteral("listJobs"));
    auto *filter = window.findChild<QLineEdit *>(QStringLiteral("txtJobsFilter"));
    auto *hideArgs = window.findChild<QCheckBox *>(QStringLiteral("chkHideArgs"));
    if (!list || !filter || !hideArgs
        || !benchprocess::runUntil([list, jobs] { return list->count() >= jobs; }, 120000)) {
        std::fprintf(stderr, "filter_bench: the ECU's %d jobs were not listed\n", jobs);
        return -1;
    }
    // A job chosen, its details shown, as a user looks at one before filtering.
    list->setCurrentRow(1);
    settle();
    double worst = 0;
    for (const bool hide : {false, true}) {
        hideArgs->setChecked(hide);
        settle();
        Keys keys;
        typeAndErase(filter, QStringLiteral("status_motordrehzahl_1"), keys);
        typeAndErase(filter, QStringLiteral("lesen"), keys);
        report(hide ? "ecu jobs (hide arguments)" : "ecu jobs", keys, worst);
    }
    return worst;
}

constexpr int HistoryDays = 20;
constexpr int JobsPerDay = 2000;

// HistoryDays day files of JobsPerDay sessions each, in folder/history, in the writer's layout.
bool writeHistory(const QDir &folder)
{
    const QString dir = folder.filePath(QStringLiteral("history"));
    QDir().mkpath(dir);
    const QDate last(2026, 1, 31);
    bool ok = true;
    for (int d = 0; d < HistoryDays && ok; ++d) {
        const QDate day = last.addDays(-d);
        const QString name = QStringLiteral("history-%1").arg(d);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(QDir(dir).filePath(SessionDatabase::fileName(day)));
            ok = db.open();
            QSqlQuery query(db);
            for (const QString &statement : SessionDatabase::schemaStatements())
                ok = ok && query.exec(statement);
            ok = ok && db.transaction()
                && query.prepare(QStringLiteral(
                    "INSERT INTO jobs (id, prgName, name, displayname, startTime, endTime, "
                    "runningTime, virtualName) VALUES (?, 'D_MOTOR', ?, ?, ?, ?, 15000, '')"));
            const qint64 start = day.startOfDay().toMSecsSinceEpoch();
            for (int id = 1; id <= JobsPerDay && ok; ++id) {
                query.bindValue(0, id);
                query.bindValue(1, QStringLiteral("STATUS_MESSWERTBLOCK_%1").arg(id % 37));
                query.bindValue(2, QStringLiteral("Measured values %1").arg(id % 37));
                query.bindValue(3, start + qint64(id) * 20000);
                query.bindValue(4, start + qint64(id) * 20000 + 15000);
                ok = query.exec();
            }
            ok = ok && db.commit();
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    return ok;
}

double historySearch(const QDir &folder)
{
    if (!writeHistory(folder)) {
        std::fprintf(stderr, "filter_bench: the day files could not be written\n");
        return -1;
    }
    JobHistoryWindow window(nullptr, nullptr, folder.filePath(QStringLiteral("history")));
    window.resize(JobHistoryWindow::PreferredSize);
    window.show();
    auto *search = window.findChild<QLineEdit *>(QStringLiteral("jobSearchEdit"));
    if (!search
        || !benchprocess::runUntil(
            [&window] { return window.jobModel()->rowCount() > 0; }, 120000)) {
        std::fprintf(stderr, "filter_bench: the job history listed nothing\n");
        return -1;
    }
    return typedInto("job history search", search, QStringLiteral("messwertblock_1"));
}

double prgTableFilter()
{
    PRGTableTest window;
    window.resize(900, 700);
    window.show();
    window.setEcu(QStringLiteral("BENCH"));
    window.setTable(QStringLiteral("MESSWERTETAB"));
    auto *table = window.findChild<QTableView *>(QStringLiteral("tableView"));
    auto *filter = window.findChild<QLineEdit *>(QStringLiteral("lineEdit"));
    if (!table || !filter || !table->model() || table->model()->rowCount() < TableRows) {
        std::fprintf(stderr, "filter_bench: the table's %d rows were not shown\n", TableRows);
        return -1;
    }
    return typedInto("prg table", filter, QStringLiteral("oeltemperatur_1"));
}

} // namespace

int main(int argc, char **argv)
{
    benchprocess::offscreenByDefault();
    QApplication app(argc, argv);
    JobData::registerMetaType();
    const QStringList args = app.arguments();
    const int jobsAt = int(args.indexOf(QStringLiteral("--jobs")));
    const int jobs = jobsAt > 0 ? args.value(jobsAt + 1).toInt() : 3000;
    if (jobs < 1) {
        std::fprintf(stderr, "usage: filter_bench [--jobs N]\n");
        return 2;
    }
    std::printf("load average at start: %s\n", loadAverage().constData());
    QTemporaryDir folder;
    QDir::setCurrent(folder.path());
    AppSettings::setFilePathForTesting(folder.filePath(QStringLiteral("morva.ini")));
    TranslationMgr::instance();
    // The program's look: its style, palette, font and style sheet (which every view's items pay
    // for).
    AppBootstrap::applyIdentity();
    AppBootstrap::applyLook();
    if (!writeEcu(QDir(folder.path()), jobs))
        return 1;
    const double ecu = ecuJobsFilter(jobs);
    const double table = prgTableFilter();
    const double history = historySearch(QDir(folder.path()));
    if (ecu < 0 || table < 0 || history < 0)
        return 1;
    const double worst = std::max({ecu, table, history});
    std::printf(
        "filter worst key ms: %.2f (target <= 16): %s\n", worst, worst <= 16.0 ? "met" : "MISSED");
    std::printf("load average at end: %s\n", loadAverage().constData());
    return 0;
}
