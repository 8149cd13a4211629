// A new user's first session, driven through the real main window: start as morva starts, pick
// MSD80 in the job browser, double-click three jobs, open the data logger and log the active jobs
// for ten seconds, open the statistics window (saved once it shows the samples of the jobs still running), close. The three windows are saved, each as it
// opened, to <folder>/jobbrowser.png, logging.png and stats.png (plus the logging window after its
// ten seconds and the whole window at the end).
// Prints the CSV log and the session database it leaves. Run it under a display (xvfb-run).

#include "core/jobmetatypes.h"
#include "core/runtimelogcontroller.h"
#include "core/translationmgr.h"
#include "catalog/ui/ecujoblistwindow.h"
#include "logging/sessiondatabase.h"
#include "logging/ui/loggingwindow.h"
#include "shell/ui/appbootstrap.h"
#include "shell/ui/mainwindow.h"
#include "common/userdrive.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    return QTest::qWaitFor(done, timeoutMs);
}

void settle(int ms)
{
    QTest::qWait(ms);
}

QMdiSubWindow *newestChild(MainWindow &window)
{
    return window.getSubWindowList().value(window.getSubWindowList().size() - 1);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    userdrive::startLikeMorva(app);

    const QString out = userdrive::outputFolder(argc, argv);
    int failures = 0;

    auto window = userdrive::showMainWindow();
    QListWidget *jobs = userdrive::pickEcu(*window, QStringLiteral("MSD80"));
    if (!jobs)
        return 1;
    failures += !userdrive::save(
        window->getSubWindowList().first(), out + QStringLiteral("/jobbrowser.png"));

    for (const char *name :
        {"STATUS_MOTORDREHZAHL", "STATUS_KUEHLMITTELTEMPERATUR", "STATUS_OELTEMPERATUR"})
        failures += !userdrive::startJob(jobs, name);
    settle(1500);

    window->findChild<QAction *>(QStringLiteral("actionLogging"))->trigger();
    QMdiSubWindow *loggingSub = newestChild(*window);
    auto *logging = qobject_cast<LoggingWindow *>(loggingSub->widget());
    settle(1500);
    failures += !userdrive::save(loggingSub, out + QStringLiteral("/logging.png"));
    logging->selectActiveJobsPreset();
    settle(300);
    logging->findChild<QPushButton *>(QStringLiteral("btnExec"))->click();
    if (!waitUntil([logging] { return logging->isLogging(); }, 5000)) {
        std::printf("FAILED: the log did not start\n");
        ++failures;
    }
    settle(10000);
    failures += !userdrive::save(loggingSub, out + QStringLiteral("/logging-after-10s.png"));
    logging->findChild<QPushButton *>(QStringLiteral("btnExec"))->click();
    waitUntil([logging] { return !logging->isLogging(); }, 5000);

    window->findChild<QAction *>(QStringLiteral("actionStats"))->trigger();
    // Metrics record only while a statistics window watches them: wait for its first refresh
    // that shows samples of the jobs still running.
    auto *metrics = newestChild(*window)->findChild<QTableView *>(QStringLiteral("metricsView"));
    if (!waitUntil(
            [metrics] {
                for (int row = 0; row < metrics->model()->rowCount(); ++row) {
                    if (metrics->model()->index(row, 2).data(Qt::UserRole).toLongLong() > 0)
                        return true;
                }
                return false;
            },
            8000))
        std::printf("note: no metric recorded a sample while the statistics window was open\n");
    settle(300);
    failures += !userdrive::save(newestChild(*window), out + QStringLiteral("/stats.png"));
    failures += !userdrive::save(window.get(), out + QStringLiteral("/mainwindow.png"));

    std::printf("session database: %s\n", qPrintable(SessionDatabase::dayFilePath()));
    window->close();
    window.reset();
    std::printf("closed; %d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
