// The windows over recorded data at scale: the job history listing 20 day databases of 2000 jobs
// each (from the window's construction until its label says all jobs are loaded), and one stored
// run of 100 000 executions with four results fed into both plots of its analysis window (from
// the card press until the window is handed to the multiple-document area). The plots are the
// shell's own (line strip and time plot), not shown, so the figure is the loading and feeding.
//
//   QT_QPA_PLATFORM=offscreen history_bench [files] [jobs per file] [executions]
//                                           (defaults 20 2000 100000)

#include "core/jobmetatypes.h"
#include "logging/jobdata.h"
#include "logging/sessiondatabase.h"
#include "logging/ui/jobhistorywindow.h"
#include "gpu/ui/line.h"
#include "gpu/ui/linestripwindow.h"
#include "shell/ui/mainwindow.h"
#include "shell/ui/storedrunplots.h"
#include "benchprocess.h"
#include "storedrunservices.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

// A day file with jobs rows (ids from 1) and, for job 1, executions rows of four values each.
bool writeDayFile(const QString &path, int jobs, int executions, qint64 dayStartMs)
{
    const QString name = QStringLiteral("bench-") + path;
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery query(db);
        for (const QString &statement : SessionDatabase::schemaStatements())
            ok = ok && query.exec(statement);
        db.transaction();
        query.prepare(QStringLiteral("INSERT INTO jobs (id, prgName, name, displayname, startTime, "
                                     "endTime, runningTime, virtualName) "
                                     "VALUES (?,?,?,?,?,?,?,?)"));
        for (int id = 1; id <= jobs; ++id) {
            const qint64 start = dayStartMs + qint64(id) * 20000;
            query.addBindValue(id);
            query.addBindValue(QStringLiteral("D_MOTOR"));
            query.addBindValue(QStringLiteral("STATUS_MESSWERTBLOCK_%1").arg(id % 37));
            query.addBindValue(QStringLiteral("Measured values %1").arg(id % 37));
            query.addBindValue(start);
            query.addBindValue(start + 15000);
            query.addBindValue(15000);
            query.addBindValue(QString());
            ok = ok && query.exec();
        }
        if (executions > 0) {
            query.prepare(QStringLiteral(
                "INSERT INTO result_definitions (jobId, idx, name, unit) VALUES (?,?,?,?)"));
            const char *names[] = {"STAT_MOTORDREHZAHL_WERT", "STAT_OELTEMPERATUR_WERT",
                "STAT_LAMBDA_WERT", "STAT_LADEDRUCK_WERT"};
            for (int idx = 0; idx < 4; ++idx) {
                query.addBindValue(1);
                query.addBindValue(idx);
                query.addBindValue(QString::fromLatin1(names[idx]));
                query.addBindValue(QStringLiteral("u"));
                ok = ok && query.exec();
            }
            query.prepare(QStringLiteral(
                "INSERT INTO job_executions (jobId, jobNum, ts, vals) VALUES (?,?,?,?)"));
            for (int n = 0; n < executions; ++n) {
                query.addBindValue(1);
                query.addBindValue(n + 1);
                query.addBindValue(dayStartMs + 20000 + qint64(n) * 20);
                query.addBindValue(QStringLiteral("[%1,%2,%3,%4]")
                                       .arg(800 + n % 6000)
                                       .arg(90 + n % 30)
                                       .arg(0.8 + (n % 40) / 100.0)
                                       .arg(n % 1500));
                ok = ok && query.exec();
            }
        }
        ok = db.commit() && ok;
        if (!ok)
            std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path),
                qPrintable(query.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    benchprocess::offscreenByDefault();
    QApplication app(argc, argv);
    registerJobMetaTypes();
    JobData::registerMetaType();
    const int files = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 20;
    const int jobsPerFile = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 2000;
    const int executions = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 100000;

    QTemporaryDir listDir;
    QTemporaryDir runDir;
    const QDate first(2025, 1, 1);
    for (int f = 0; f < files; ++f) {
        const QDate day = first.addDays(f);
        if (!writeDayFile(QDir(listDir.path()).filePath(SessionDatabase::fileName(day)),
                jobsPerFile, 0, day.startOfDay().toMSecsSinceEpoch()))
            return 1;
    }
    if (!writeDayFile(QDir(runDir.path()).filePath(SessionDatabase::fileName(first)), 1, executions,
            first.startOfDay().toMSecsSinceEpoch()))
        return 1;

    // Listing.
    const int total = files * jobsPerFile;
    const QString done = QStringLiteral("%1 jobs loaded").arg(total);
    QElapsedTimer clock;
    clock.start();
    {
        JobHistoryWindow window(nullptr, nullptr, listDir.path());
        window.show();
        // Scrolled to the end again and again, the list asking for page after page.
        if (!benchprocess::runUntil(
                [&window, &done] {
                    window.jobList()->verticalScrollBar()->setValue(
                        window.jobList()->verticalScrollBar()->maximum());
                    return window.progressLabel()->text() == done;
                },
                120000)) {
            std::printf(
                "FAILED: the list stopped at \"%s\"\n", qPrintable(window.progressLabel()->text()));
            return 1;
        }
        const double listSeconds = clock.nsecsElapsed() / 1e9;
        std::printf("listing %d files x %d jobs (%d cards): %.2f s (target <= 1 s)\n", files,
            jobsPerFile, window.jobList()->model()->rowCount(), listSeconds);
        std::printf("history all cards seconds: %.2f\n", listSeconds);
    }

    // One stored run into both plots.
    StoredRunServices services;
    JobHistoryWindow window(&services, nullptr, runDir.path());
    if (!benchprocess::runUntil(
            [&window] { return window.jobList()->model()->rowCount() == 1; }, 30000)) {
        std::printf("FAILED: the stored run's card did not show\n");
        return 1;
    }
    clock.restart();
    emit window.jobList()->pressed(window.jobList()->model()->index(0, 0));
    if (!benchprocess::runUntil(
            [&services] { return !services.area.subWindowList().isEmpty(); }, 120000)) {
        std::printf("FAILED: no analysis window\n");
        return 1;
    }
    const double feedSeconds = clock.nsecsElapsed() / 1e9;
    auto *plots = services.area.subWindowList().first()->widget()->findChild<StoredRunPlots *>();
    const qint64 points = plots && plots->lineStrip()->lineCount() > 0
        ? qint64(plots->lineStrip()->line(0)->pointCount())
        : 0;
    std::printf("loading %d executions x 4 results into both plots: %.2f s (target <= 5 s), %lld "
                "points per strip\n",
        executions, feedSeconds, points);
    if (points <= 0 && executions > 0) {
        // A window handed over with empty plots loaded nothing: its time is no loading time.
        std::fprintf(stderr, "history_bench: the analysis window's plots hold no point\n");
        return 1;
    }
    return 0;
}
