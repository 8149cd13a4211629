// A session recorded and read back through the real main window, as a new user would: start as
// morva starts, pick MSD80, double-click two jobs, log the active jobs for eight seconds, close.
// Start again, open Job History (saved as history.png), press the newest card of one of the two
// jobs and wait for its "Job Analysis" window (job-analysis.png), then open the CSV log in the
// Log Viewer through its file dialog (log-viewer.png). Prints what the plots hold: strips, points
// and the last value of each, so the recorded values can be checked against the log.
// Run it under a display (xvfb-run).

#include "common/userdrive.h"
#include "gpu/ui/line.h"
#include "gpu/ui/linestripwindow.h"
#include "logging/jobdata.h"
#include "logging/loggingsettings.h"
#include "logging/sessiondatabase.h"
#include "logging/ui/csvanalysiswindow.h"
#include "logging/ui/jobhistorywindow.h"
#include "logging/ui/loggingwindow.h"
#include "gpu/ui/unifiedlineplot.h"
#include "shell/ui/storedrunplots.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

const char *const Jobs[] = {"STATUS_MOTORDREHZAHL", "STATUS_KUEHLMITTELTEMPERATUR"};

QMdiSubWindow *newestChild(MainWindow &window)
{
    const QList<QMdiSubWindow *> subs = window.getSubWindowList();
    return subs.isEmpty() ? nullptr : subs.last();
}

void printPlots(const char *what, StoredRunPlots *plots)
{
    if (!plots) {
        std::printf("FAILED: %s has no plots\n", what);
        return;
    }
    LineStripWindow *strip = plots->lineStrip();
    std::printf("%s: %d strip(s)\n", what, strip->lineCount());
    for (int i = 0; i < strip->lineCount(); ++i) {
        const Line *line = strip->line(i);
        const float last = line->pointCount() > 0 ? line->points().back().y : 0.0f;
        std::printf("  strip %-40s %6zu points, last %.3f at %.3f s\n", qPrintable(line->name()),
            line->pointCount(), double(last),
            line->pointCount() > 0 ? double(line->points().back().x) : 0.0);
    }
    const UnifiedLinePlot *unified = plots->unifiedPlot();
    for (const UnifiedLinePlot::LineEntry &entry : unified->lines()) {
        const Line *line = entry.line.get();
        std::printf("  line  %-40s %6zu points, last %.3f\n", qPrintable(entry.label),
            line->pointCount(), line->pointCount() > 0 ? double(line->points().back().y) : 0.0);
    }
}

// The newest CSV log of the logging folder.
QString newestLog()
{
    LoggingSettings settings;
    settings.load(QString());
    const QFileInfoList logs
        = QDir(settings.logfilepath)
              .entryInfoList({QStringLiteral("*.csv")}, QDir::Files, QDir::Time);
    return logs.isEmpty() ? QString() : logs.first().absoluteFilePath();
}

int record(QString *log)
{
    int failures = 0;
    auto window = userdrive::showMainWindow();
    QListWidget *jobs = userdrive::pickEcu(*window, QStringLiteral("MSD80"));
    if (!jobs)
        return 1;
    for (const char *name : Jobs)
        failures += !userdrive::startJob(jobs, name);
    QTest::qWait(1500);

    window->findChild<QAction *>(QStringLiteral("actionLogging"))->trigger();
    auto *logging = qobject_cast<LoggingWindow *>(newestChild(*window)->widget());
    QTest::qWait(1000);
    logging->selectActiveJobsPreset();
    QTest::qWait(300);
    logging->findChild<QPushButton *>(QStringLiteral("btnExec"))->click();
    if (!QTest::qWaitFor([logging] { return logging->isLogging(); }, 5000)) {
        std::printf("FAILED: the log did not start\n");
        ++failures;
    }
    QTest::qWait(8000);
    logging->findChild<QPushButton *>(QStringLiteral("btnExec"))->click();
    if (!QTest::qWaitFor([logging] { return !logging->isLogging(); }, 5000)) {
        std::printf("FAILED: the log did not stop\n");
        ++failures;
    }
    QTest::qWait(1000);
    *log = newestLog();
    std::printf("session database: %s\nCSV log: %s\n", qPrintable(SessionDatabase::dayFilePath()),
        qPrintable(*log));
    window->close();
    window.reset();
    std::printf("closed after recording\n");
    return failures;
}

int readBack(const QString &out, const QString &log)
{
    int failures = 0;
    auto window = userdrive::showMainWindow();
    // Room for the three windows side by side, whatever size the first session left behind.
    window->resize(1500, 950);
    QTest::qWait(300);

    // Job History: the cards of the session just recorded, newest first.
    window->findChild<QAction *>(QStringLiteral("actionJob_History"))->trigger();
    QMdiSubWindow *historySub = newestChild(*window);
    auto *history = qobject_cast<JobHistoryWindow *>(historySub->widget());
    if (!history || historySub->windowTitle() != QLatin1String("Job history")) {
        std::printf("FAILED: Job History did not open\n");
        return failures + 1;
    }
    historySub->resize(460, 700);
    historySub->move(0, 0);
    if (!QTest::qWaitFor(
            [history] {
                return history->progressLabel()->text().endsWith(QLatin1String("jobs loaded"));
            },
            20000))
        ++failures;
    QAbstractItemModel *cards = history->jobList()->model();
    std::printf(
        "history: %s, %d cards\n", qPrintable(history->progressLabel()->text()), cards->rowCount());
    QTest::qWait(300);
    failures += !userdrive::save(historySub, out + QStringLiteral("/history.png"));

    QModelIndex card;
    for (int row = 0; row < cards->rowCount() && !card.isValid(); ++row) {
        const QModelIndex index = cards->index(row, 0);
        if (index.data(Qt::UserRole).value<JobData>().name == QLatin1String(Jobs[0]))
            card = index;
    }
    if (!card.isValid()) {
        std::printf("FAILED: no card of %s\n", Jobs[0]);
        return failures + 1;
    }
    const int before = int(window->getSubWindowList().size());
    history->jobList()->scrollTo(card);
    QTest::mouseClick(history->jobList()->viewport(), Qt::LeftButton, {},
        history->jobList()->visualRect(card).center());
    if (!QTest::qWaitFor(
            [&window, before] { return window->getSubWindowList().size() > before; }, 30000)) {
        std::printf("FAILED: no analysis window opened\n");
        return failures + 1;
    }
    QMdiSubWindow *analysisSub = newestChild(*window);
    std::printf("opened \"%s\"\n", qPrintable(analysisSub->windowTitle()));
    // At the area's top left, so the whole 900-pixel window is on the screen the picture is taken from.
    analysisSub->move(0, 0);
    analysisSub->raise();
    auto *plots = analysisSub->widget()->findChild<StoredRunPlots *>();
    if (!QTest::qWaitFor(
            [plots] { return plots && plots->lineStrip()->framesPainted() > 2; }, 5000))
        std::printf("note: the job analysis strips were not drawn\n");
    QTest::qWait(700);
    printPlots("job analysis", plots);
    failures += !userdrive::saveScreen(analysisSub, out + QStringLiteral("/job-analysis.png"));

    // Log Viewer: the CSV log through the file dialog.
    if (log.isEmpty()) {
        std::printf("FAILED: no CSV log was written\n");
        return failures + 1;
    }
    // The dialog is modal: answer it from a timer once it is up, as the user would.
    auto *answer = new QTimer(window.get());
    answer->setInterval(100);
    QObject::connect(answer, &QTimer::timeout, answer, [answer, log]() {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        answer->stop();
        std::printf("file dialog \"%s\"\n", qPrintable(dialog->windowTitle()));
        // The file typed in as its full path, then Return.
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!name) {
            std::printf("FAILED: the file dialog has no file name field\n");
            dialog->reject();
            return;
        }
        name->setText(log);
        QTest::keyClick(name, Qt::Key_Return);
    });
    answer->start();
    const int beforeViewer = int(window->getSubWindowList().size());
    window->findChild<QAction *>(QStringLiteral("actionOpen_CSV"))->trigger();
    if (!QTest::qWaitFor(
            [&window, beforeViewer] { return window->getSubWindowList().size() > beforeViewer; },
            10000)) {
        std::printf("FAILED: the Log Viewer did not open\n");
        return failures + 1;
    }
    QMdiSubWindow *viewerSub = newestChild(*window);
    auto *viewer = qobject_cast<CsvAnalysisWindow *>(viewerSub->widget());
    viewerSub->resize(900, 700);
    viewerSub->move(0, 0);
    viewerSub->raise();
    if (!viewer || !QTest::qWaitFor([viewer] { return viewer->plots() != nullptr; }, 10000)) {
        std::printf("FAILED: the log shows no plots (%s)\n",
            viewer ? qPrintable(viewer->statusLabel()->text()) : "");
        return failures + 1;
    }
    auto *csvPlots = qobject_cast<StoredRunPlots *>(viewer->plots());
    if (!QTest::qWaitFor([csvPlots] { return csvPlots->lineStrip()->framesPainted() > 2; }, 5000))
        std::printf("note: the log viewer strips were not drawn\n");
    QTest::qWait(700);
    printPlots("log viewer", csvPlots);
    failures += !userdrive::saveScreen(viewerSub, out + QStringLiteral("/log-viewer.png"));
    failures
        += !userdrive::saveScreen(window.get(), out + QStringLiteral("/mainwindow-history.png"));
    window->close();
    window.reset();
    return failures;
}

} // namespace

// The two sessions run as two processes, so the read-back starts the application afresh, as a user
// who closed it and came back.
int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("--record") || mode == QLatin1String("--review")) {
        QApplication app(argc, argv);
        userdrive::startLikeMorva(app);
        int failures = 0;
        if (mode == QLatin1String("--record")) {
            QString log;
            failures = record(&log);
        } else {
            failures = readBack(
                argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::currentPath(), newestLog());
        }
        std::printf("%s: %d failure(s)\n", qPrintable(mode.mid(2)), failures);
        std::fflush(stdout);
        return failures == 0 ? 0 : 1;
    }

    QCoreApplication app(argc, argv);
    const QString out = userdrive::outputFolder(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    const int recorded = QProcess::execute(self, {QStringLiteral("--record")});
    const int reviewed
        = recorded == 0 ? QProcess::execute(self, {QStringLiteral("--review"), out}) : 1;
    std::printf("done: recording %s, read-back %s\n", recorded == 0 ? "passed" : "FAILED",
        reviewed == 0 ? "passed" : "FAILED");
    return recorded == 0 && reviewed == 0 ? 0 : 1;
}
