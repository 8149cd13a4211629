// An external sensor connected through the real main window, as a new user would: start the AEM
// gauge simulator (`devicesim aem`, beside this program), start as morva starts, open the statistics
// window and "External source", choose "AEM Air/Fuel Ratio", type the port the simulator printed,
// choose 9600 baud and press Connect. The readings must reach the plot window, the statistics
// window's job list and the day's session database; Disconnect must stop them. Saves
// <folder>/extsource-setup.png (the setup window before Connect), extsource-connected.png (after)
// and extsource-mainwindow.png. Run it under a display (xvfb-run), from a copy of the program folder.

#include "common/userdrive.h"
#include "core/jobqueuetablemodel.h"
#include "core/statstablemodel.h"
#include "logging/sessiondatabase.h"
#include "plots/ui/plotwindow.h"
#include "plots/ui/resulttableview.h"
#include "sources/ui/extloggersetupwindow.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QProcess>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>

#include <cstdio>

namespace {

int g_failures = 0;

void check(bool ok, const char *what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    g_failures += ok ? 0 : 1;
}

QMdiSubWindow *newestChild(MainWindow &window)
{
    const QList<QMdiSubWindow *> subs = window.getSubWindowList();
    return subs.isEmpty() ? nullptr : subs.last();
}

// The simulator's port, printed as its first line; empty when it did not start.
QString startSimulator(QProcess &sim)
{
    sim.start(QCoreApplication::applicationDirPath() + QStringLiteral("/devicesim"),
        {QStringLiteral("aem")});
    if (!sim.waitForStarted(5000) || !QTest::qWaitFor([&sim] { return sim.canReadLine(); }, 5000))
        return QString();
    return QString::fromLocal8Bit(sim.readLine()).trimmed();
}

// Recorded readings of job in the day's session database, and the newest one's values.
qint64 storedReadings(const QString &job, QString *newest)
{
    qint64 count = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(
            QStringLiteral("QSQLITE"), QStringLiteral("extsourcecheck"));
        db.setDatabaseName(SessionDatabase::dayFilePath());
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral(
                "SELECT COUNT(*), MAX(e.id) FROM job_executions e JOIN jobs j ON e.jobId = j.id "
                "WHERE j.name = ?"));
            query.addBindValue(job);
            if (query.exec() && query.next()) {
                count = query.value(0).toLongLong();
                QSqlQuery last(db);
                last.prepare(QStringLiteral("SELECT vals FROM job_executions WHERE id = ?"));
                last.addBindValue(query.value(1));
                if (last.exec() && last.next())
                    *newest = last.value(0).toString();
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("extsourcecheck"));
    return count;
}

// The statistics window's row of job, as it shows it; empty when it lists no such job.
QString statsRow(QTableView *jobs, const QString &job)
{
    QAbstractItemModel *model = jobs->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, morva::JobQueueTableModel::JobName).data().toString() != job)
            continue;
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column)
            cells << model->index(row, column).data().toString();
        return cells.join(QStringLiteral(" | "));
    }
    return QString();
}

// The count of metric in the statistics window; -1 when it does not list it.
qint64 metricCount(QTableView *metrics, const QString &metric)
{
    QAbstractItemModel *model = metrics->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, morva::StatsTableModel::Name).data().toString() == metric)
            return model->index(row, morva::StatsTableModel::Count).data().toLongLong();
    }
    return -1;
}

QString plotRow(PlotWindow *plot)
{
    QAbstractItemModel *model = plot ? plot->tableView()->model() : nullptr;
    if (!model || model->rowCount() == 0)
        return QString();
    QStringList cells;
    for (int column = 0; column < model->columnCount(); ++column)
        cells << model->index(0, column).data().toString();
    return cells.join(QStringLiteral(" | "));
}

int run(const QString &out)
{
    QProcess sim;
    const QString port = startSimulator(sim);
    std::printf("devicesim aem plays on %s\n", qPrintable(port));
    if (!port.startsWith(QLatin1String("/dev/"))) {
        std::printf("FAILED: the simulator did not start (%s)\n", qPrintable(sim.errorString()));
        return 1;
    }

    auto window = userdrive::showMainWindow(QSize(1500, 950));
    window->findChild<QAction *>(QStringLiteral("actionStats"))->trigger();
    QMdiSubWindow *statsSub = newestChild(*window);
    statsSub->resize(900, 420);
    statsSub->move(560, 470);
    auto *statsJobs = statsSub->widget()->findChild<QTableView *>(QStringLiteral("jobQueueView"));
    auto *statsMetrics = statsSub->widget()->findChild<QTableView *>(QStringLiteral("metricsView"));

    // Through the menu, as the user opens it.
    window->findChild<QAction *>(QStringLiteral("actionExternal_source"))->trigger();
    QMdiSubWindow *setupSub = newestChild(*window);
    auto *setup = setupSub ? qobject_cast<ExtLoggerSetupWindow *>(setupSub->widget()) : nullptr;
    check(setup != nullptr, "External source opens the setup window");
    if (!setup)
        return g_failures;
    setupSub->move(0, 0);
    std::printf("setup window \"%s\" %dx%d\n", qPrintable(setupSub->windowTitle()),
        setupSub->width(), setupSub->height());
    auto *devices = setup->findChild<QComboBox *>(QStringLiteral("comboBox"));
    auto *ports = setup->findChild<QComboBox *>(QStringLiteral("cmbComPort"));
    auto *bauds = setup->findChild<QComboBox *>(QStringLiteral("cmbBaudRate"));
    auto *status = setup->findChild<QLabel *>(QStringLiteral("lblStatus"));
    check(QTest::qWaitFor([setup] { return setup->portsListed(); }, 5000), "the port list is in");
    devices->setCurrentIndex(devices->findText(QStringLiteral("AEM Air/Fuel Ratio")));
    ports->lineEdit()->clear();
    QTest::keyClicks(ports->lineEdit(), port);
    bauds->setCurrentIndex(bauds->findText(QStringLiteral("9600")));
    QTest::qWait(300);
    g_failures += !userdrive::save(setupSub, out + QStringLiteral("/extsource-setup.png"));

    const int before = int(window->getSubWindowList().size());
    QTest::mouseClick(
        setup->findChild<QPushButton *>(QStringLiteral("pushButton")), Qt::LeftButton);
    check(QTest::qWaitFor(
              [setup] { return setup->isConnected(ExtLoggerSetupWindow::AemAirFuelRatio); }, 10000),
        "Connect starts the AEM source");
    std::printf("setup window says: %s\n", qPrintable(status->text()));
    check(int(window->getSubWindowList().size()) == before + 1, "one plot window opens");
    auto *plot
        = qobject_cast<PlotWindow *>(setup->connectedWindow(ExtLoggerSetupWindow::AemAirFuelRatio));
    check(plot != nullptr, "the plot window is the device's window");
    if (plot) {
        auto *plotSub = qobject_cast<QMdiSubWindow *>(plot->parentWidget());
        plotSub->move(0, 200);
        plotSub->resize(550, 400);
    }

    // Readings for a few seconds.
    check(QTest::qWaitFor([plot] { return !plotRow(plot).isEmpty(); }, 10000),
        "the plot window shows readings");
    QTest::qWait(3000);
    std::printf("plot window: %s\n", qPrintable(plotRow(plot)));
    const QString statsLine = statsRow(statsJobs, QStringLiteral("AEM_AFR"));
    std::printf("statistics window: %s\n", qPrintable(statsLine));
    check(!statsLine.isEmpty(), "the statistics window lists AEM_AFR");
    // What the plot window and the database writer took in, as the statistics window counts it.
    for (const char *metric : {"PlotWindow::handleJobResult", "DatabaseWorker::onJobFinished"}) {
        const QString name = QLatin1String(metric);
        const bool counted
            = QTest::qWaitFor([&] { return metricCount(statsMetrics, name) > 0; }, 5000);
        std::printf(
            "statistics window: %s counted %lld\n", metric, metricCount(statsMetrics, name));
        check(counted, "the statistics window counts the readings");
    }

    QString newest;
    qint64 stored = 0;
    const bool enough = QTest::qWaitFor(
        [&] { return (stored = storedReadings(QStringLiteral("AEM_AFR"), &newest)) >= 20; }, 10000);
    std::printf("session database %s: %lld readings of AEM_AFR, newest %s\n",
        qPrintable(SessionDatabase::dayFilePath()), stored, qPrintable(newest));
    check(enough, "the readings reach the session database");
    check(!newest.isEmpty(), "the newest stored reading has values");
    g_failures += !userdrive::save(setupSub, out + QStringLiteral("/extsource-connected.png"));
    g_failures
        += !userdrive::saveScreen(window.get(), out + QStringLiteral("/extsource-mainwindow.png"));

    // Disconnect: the readings stop, the plot window stays.
    QTest::mouseClick(
        setup->findChild<QPushButton *>(QStringLiteral("pushButton_2")), Qt::LeftButton);
    std::printf("after Disconnect the setup window says: %s\n", qPrintable(status->text()));
    check(
        !setup->isConnected(ExtLoggerSetupWindow::AemAirFuelRatio), "Disconnect stops the source");
    QTest::qWait(1500);
    const qint64 afterStop = storedReadings(QStringLiteral("AEM_AFR"), &newest);
    QTest::qWait(1500);
    check(storedReadings(QStringLiteral("AEM_AFR"), &newest) == afterStop,
        "nothing more is stored after Disconnect");

    sim.terminate();
    sim.waitForFinished(3000);
    window->close();
    window.reset();
    return g_failures;
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    userdrive::startLikeMorva(app);
    const int failures = run(userdrive::outputFolder(argc, argv));
    std::printf("done: %d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
