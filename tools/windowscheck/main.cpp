// Every window of the Tools and External Source menus as a new user opens them, with live data:
// started like morva (in the theme given, "dark" or "light"), the main window filling a screen
// of 1600 x 1000, eight MSD80 jobs running on the EDIABAS stand-in, and an AEM gauge, a PLX chain
// and an Innovate chain played by devicesim (beside this program) and connected through
// "External source". Then each entry of both menus is triggered in turn (the Log Viewer opens
// the CSV log the Data Logger wrote); so are a plot window's Gauges and multi-curve buttons and a
// Job History card. Each window is checked (inside the area and the screen, no texts that overlap
// or are cut off), saved from the screen as <folder>/<theme>-<name>.png and closed again.
// The Browser Pages submenu opens the system browser and is left out.
//   xvfb-run -a -s "-screen 0 1600x1000x24" <copy of build/bin>/windowscheck <folder> dark|light

#include "common/layoutcheck.h"
#include "common/userdrive.h"
#include "core/appsettings.h"
#include "logging/jobdata.h"
#include "logging/ui/jobhistorywindow.h"
#include "logging/ui/loggingwindow.h"
#include "plots/ui/plotwindow.h"
#include "sources/ui/extloggersetupwindow.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QDirIterator>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

int g_failures = 0;
QString g_out;
QString g_theme;

void fail(const QString &what)
{
    std::printf("FAILED: %s\n", qPrintable(what));
    ++g_failures;
}

QString fileName(const QString &name)
{
    QString file = name.toLower();
    file.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
    // "Settings..." is "settings", not "settings-".
    file.remove(QRegularExpression(QStringLiteral("^-+|-+$")));
    return QStringLiteral("%1/%2-%3.png").arg(g_out, g_theme, file);
}

// Checks and saves one sub-window as the user sees it.
void checkWindow(QWidget *sub, const QString &name)
{
    if (!sub) {
        fail(name + QStringLiteral(": no window opened"));
        return;
    }
    sub->raise();
    QTest::qWait(400);
    std::printf("%s: \"%s\" at %d,%d %dx%d\n", qPrintable(name), qPrintable(sub->windowTitle()),
        sub->x(), sub->y(), sub->width(), sub->height());
    for (const QString &problem : layoutcheck::outside(sub))
        fail(QStringLiteral("%1: %2").arg(name, problem));
    QStringList clipped;
    for (const QString &overlap : layoutcheck::overlappingTexts(sub, &clipped))
        fail(QStringLiteral("%1: %2").arg(name, overlap));
    for (const QString &cut : std::as_const(clipped))
        fail(QStringLiteral("%1: text cut off: %2").arg(name, cut));
    if (!userdrive::saveScreen(sub, fileName(name)))
        ++g_failures;
}

QList<QMdiSubWindow *> newWindows(MainWindow &window, const QList<QMdiSubWindow *> &before)
{
    QList<QMdiSubWindow *> added;
    for (QMdiSubWindow *sub : window.getSubWindowList()) {
        if (!before.contains(sub) && sub->isVisible())
            added << sub;
    }
    return added;
}

// A dialog window shown since before was taken, or none.
QDialog *newDialog(const QWidgetList &before)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(top);
        if (dialog && dialog->isVisible() && !before.contains(top))
            return dialog;
    }
    return nullptr;
}

void closeAll(const QList<QMdiSubWindow *> &subs)
{
    for (QMdiSubWindow *sub : subs)
        sub->close();
    QTest::qWait(300);
}

// A device played by devicesim; its port, empty when it did not start.
QString startDevice(QProcess &sim, const char *protocol)
{
    sim.start(QCoreApplication::applicationDirPath() + QStringLiteral("/devicesim"),
        {QString::fromLatin1(protocol)});
    if (!sim.waitForStarted(5000) || !QTest::qWaitFor([&sim] { return sim.canReadLine(); }, 5000))
        return QString();
    return QString::fromLocal8Bit(sim.readLine()).trimmed();
}

bool connectDevice(ExtLoggerSetupWindow *setup, int device, const QString &port, const char *baud)
{
    auto *devices = setup->findChild<QComboBox *>(QStringLiteral("comboBox"));
    auto *ports = setup->findChild<QComboBox *>(QStringLiteral("cmbComPort"));
    auto *bauds = setup->findChild<QComboBox *>(QStringLiteral("cmbBaudRate"));
    devices->setCurrentIndex(devices->findData(device));
    ports->lineEdit()->clear();
    QTest::keyClicks(ports->lineEdit(), port);
    bauds->setCurrentIndex(bauds->findText(QLatin1String(baud)));
    QTest::mouseClick(
        setup->findChild<QPushButton *>(QStringLiteral("pushButton")), Qt::LeftButton);
    return QTest::qWaitFor([setup, device] { return setup->isConnected(device); }, 10000);
}

// The CSV logs below folder, newest first.
QStringList csvLogs(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, {QStringLiteral("*.csv")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    std::sort(found.begin(), found.end(), [](const QString &a, const QString &b) {
        return QFileInfo(a).lastModified() > QFileInfo(b).lastModified();
    });
    return found;
}

// Answers the Log Viewer's file dialog with the newest CSV log and says where it started.
void answerFileDialog(const QString &logsFolder)
{
    QTimer::singleShot(500, qApp, [logsFolder] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            fail(QStringLiteral("Log Viewer: no file dialog"));
            return;
        }
        const QString start = dialog->directory().absolutePath();
        std::printf("Log Viewer: the file dialog starts in %s\n", qPrintable(start));
        if (QDir(start) != QDir(logsFolder))
            fail(QStringLiteral(
                "Log Viewer: the file dialog starts in %1, not in the logs folder %2")
                     .arg(start, logsFolder));
        const QStringList logs = csvLogs(logsFolder);
        if (logs.isEmpty()) {
            fail(QStringLiteral("Log Viewer: no CSV log in %1").arg(logsFolder));
            dialog->reject();
            return;
        }
        std::printf("Log Viewer: opening %s\n", qPrintable(logs.first()));
        // As a user does: the file's full name typed into the name field, then Enter.
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!name) {
            fail(QStringLiteral("Log Viewer: the file dialog has no name field"));
            dialog->reject();
            return;
        }
        name->setText(logs.first());
        QTest::keyClick(name, Qt::Key_Return);
        if (dialog->isVisible()) {
            fail(QStringLiteral("Log Viewer: the file dialog does not take %1").arg(logs.first()));
            dialog->reject();
        }
    });
}

int run()
{
    std::vector<std::unique_ptr<QProcess>> sims;
    auto device = [&sims](const char *protocol) {
        sims.push_back(std::make_unique<QProcess>());
        const QString port = startDevice(*sims.back(), protocol);
        std::printf("devicesim %s plays on %s\n", protocol, qPrintable(port));
        return port;
    };
    const QString aemPort = device("aem");
    const QString plxPort = device("plx");
    const QString mtsPort = device("mts");

    auto window = userdrive::showMainWindow(QSize(1600, 1000));
    window->move(0, 0);
    QTest::qWait(300);
    QListWidget *jobs = userdrive::pickEcu(*window, QStringLiteral("MSD80"));
    if (!jobs)
        return 1;
    for (const char *name : {"STATUS_MESSWERTBLOCK_LESEN", "STATUS_MOTORDREHZAHL",
             "STATUS_KUEHLMITTELTEMPERATUR", "STATUS_OELTEMPERATUR", "STATUS_UBATT",
             "STATUS_LADEDRUCK", "STATUS_RAILDRUCK", "STATUS_LAMBDA"})
        g_failures += !userdrive::startJob(jobs, name);
    QTest::qWait(1500);

    // The sensors, through "External source" as a user connects them.
    window->findChild<QAction *>(QStringLiteral("actionExternal_source"))->trigger();
    QMdiSubWindow *setupSub = window->getSubWindowList().last();
    auto *setup = qobject_cast<ExtLoggerSetupWindow *>(setupSub->widget());
    if (!QTest::qWaitFor([setup] { return setup->portsListed(); }, 5000))
        fail(QStringLiteral("the port list is not in"));
    if (!connectDevice(setup, ExtLoggerSetupWindow::AemAirFuelRatio, aemPort, "9600"))
        fail(QStringLiteral("the AEM gauge does not connect"));
    if (!connectDevice(setup, ExtLoggerSetupWindow::PlxRealTime, plxPort, "19200"))
        fail(QStringLiteral("the PLX chain does not connect"));
    if (!connectDevice(setup, ExtLoggerSetupWindow::InnovateSerial, mtsPort, "19200"))
        fail(QStringLiteral("the Innovate chain does not connect"));
    setupSub->close();
    QTest::qWait(3000);
    // The job and sensor windows stay open behind, out of the way of the windows looked at.
    for (QMdiSubWindow *sub : window->getSubWindowList())
        sub->showMinimized();
    const QString logsFolder
        = AppSettings::instance()
              .value(SettingsKeys::LoggingLogFilePath, SettingsKeys::defaultLogFilePath(true))
              .toString();

    const QStringList menus{QStringLiteral("menuTools"), QStringLiteral("menuExternal_Source")};
    for (const QString &menuName : menus) {
        auto *menu = window->findChild<QMenu *>(menuName);
        for (QAction *action : menu->actions()) {
            if (action->isSeparator() || !action->isVisible())
                continue;
            const QString name = action->text().remove(QLatin1Char('&'));
            if (action->menu()
                && action->menu()->objectName() == QLatin1String("menuBrowser_Pages")) {
                std::printf("%s: its pages open the system browser; left out\n", qPrintable(name));
                continue;
            }
            if (!action->isEnabled()) {
                std::printf("%s: disabled (not part of this build)\n", qPrintable(name));
                continue;
            }
            std::printf("opening %s\n", qPrintable(name));
            const QList<QMdiSubWindow *> before = window->getSubWindowList();
            const QWidgetList dialogsBefore = QApplication::topLevelWidgets();
            if (action->objectName() == QLatin1String("actionOpen_CSV"))
                answerFileDialog(logsFolder);
            action->trigger();
            QTest::qWait(2500);
            QList<QMdiSubWindow *> opened = newWindows(*window, before);
            if (action->objectName() == QLatin1String("actionExternal_source")
                && opened.isEmpty()) {
                // Open already: the menu raises it.
                opened << window->getSubWindowList().value(
                    window->getSubWindowList().indexOf(setupSub));
            }
            if (opened.isEmpty()) {
                // A dialog of its own (the relay settings): looked at and closed.
                if (QDialog *dialog = newDialog(dialogsBefore)) {
                    checkWindow(dialog, name);
                    dialog->reject();
                    QTest::qWait(300);
                } else {
                    fail(name + QStringLiteral(": nothing opened"));
                }
                continue;
            }
            for (int i = 0; i < opened.size(); ++i)
                checkWindow(
                    opened.at(i), i == 0 ? name : QStringLiteral("%1 %2").arg(name).arg(i + 1));

            if (auto *logger = qobject_cast<LoggingWindow *>(opened.first()->widget())) {
                // A log for the Log Viewer: the active jobs for five seconds.
                logger->selectActiveJobsPreset();
                QTest::qWait(300);
                logger->findChild<QPushButton *>(QStringLiteral("btnExec"))->click();
                if (!QTest::qWaitFor([logger] { return logger->isLogging(); }, 5000))
                    fail(QStringLiteral("the Data Logger does not start"));
                QTest::qWait(5000);
                checkWindow(opened.first(), name + QStringLiteral(" logging"));
                logger->findChild<QPushButton *>(QStringLiteral("btnExec"))->click();
                if (!QTest::qWaitFor([logger] { return !logger->isLogging(); }, 5000))
                    fail(QStringLiteral("the Data Logger does not stop"));
            }
            if (action->objectName() == QLatin1String("actionSerial_Port_2")) {
                // Its second page: the EDIABAS library as loaded.
                opened.first()
                    ->widget()
                    ->findChild<QListWidget *>(QStringLiteral("categoryList"))
                    ->setCurrentRow(1);
                QTest::qWait(500);
                checkWindow(opened.first(), name + QStringLiteral(" EDIABAS"));
            }
            if (action->objectName() == QLatin1String("actionJob_History")) {
                // The newest card opens its analysis window, pressed as a user presses it.
                auto *history = qobject_cast<JobHistoryWindow *>(opened.first()->widget());
                QListView *list = history ? history->jobList() : nullptr;
                QAbstractItemModel *cards = list ? list->model() : nullptr;
                if (!cards) {
                    fail(QStringLiteral("Job History: no list of cards"));
                } else if (QTest::qWaitFor([cards] { return cards->rowCount() > 0; }, 10000)) {
                    const QList<QMdiSubWindow *> withHistory = window->getSubWindowList();
                    // The newest card of a job from the ECU: it has runs stored.
                    QModelIndex card = cards->index(0, 0);
                    for (int row = 0; row < cards->rowCount(); ++row) {
                        const QModelIndex index = cards->index(row, 0);
                        if (index.data(Qt::UserRole).value<JobData>().prgName
                            == QLatin1String("MSD80")) {
                            card = index;
                            break;
                        }
                    }
                    list->scrollTo(card);
                    QTest::mouseClick(
                        list->viewport(), Qt::LeftButton, {}, list->visualRect(card).center());
                    if (QTest::qWaitFor(
                            [&] { return !newWindows(*window, withHistory).isEmpty(); }, 15000)) {
                        QTest::qWait(1500);
                        const QList<QMdiSubWindow *> analysis = newWindows(*window, withHistory);
                        checkWindow(analysis.first(), QStringLiteral("Job Analysis"));
                        closeAll(analysis);
                    } else {
                        fail(QStringLiteral("Job History: a card opens no analysis window"));
                    }
                } else {
                    fail(QStringLiteral("Job History lists no job"));
                }
            }
            if (action->objectName() != QLatin1String("actionExternal_source"))
                closeAll(opened);
        }
    }

    // From the job plot windows of the engine speed and of the PLX chain: the gauges of every
    // running job, and the line strip with the unified plot of the window's own job.
    const auto plotOf = [&window](const char *jobName) -> PlotWindow * {
        for (QMdiSubWindow *sub : window->getSubWindowList()) {
            auto *plot = qobject_cast<PlotWindow *>(sub->widget());
            if (plot && plot->job().getName() == QLatin1String(jobName))
                return plot;
        }
        return nullptr;
    };
    for (const char *jobName : {"STATUS_MOTORDREHZAHL", "PLX_SERIAL_REALTIME"}) {
        PlotWindow *plot = plotOf(jobName);
        if (!plot) {
            fail(QStringLiteral("no plot window of %1").arg(QLatin1String(jobName)));
            continue;
        }
        for (const char *button : {"btnGauge", "btnMultiCurve"}) {
            const QList<QMdiSubWindow *> before = window->getSubWindowList();
            plot->findChild<QPushButton *>(QLatin1String(button))->click();
            QTest::qWait(4000);
            const QList<QMdiSubWindow *> opened = newWindows(*window, before);
            if (opened.isEmpty()) {
                fail(QStringLiteral("%1 of %2 opens nothing")
                         .arg(QLatin1String(button), QLatin1String(jobName)));
                continue;
            }
            const QString what = QLatin1String(button) == QLatin1String("btnGauge")
                ? QStringLiteral("Gauges")
                : QStringLiteral("LineStrip + Unified");
            checkWindow(opened.first(), QStringLiteral("%1 %2").arg(what, QLatin1String(jobName)));
            closeAll(opened);
        }
    }

    // File > Detect ECU on the stand-in: the car's engine ECU is found.
    const QList<QMdiSubWindow *> beforeDetect = window->getSubWindowList();
    window->findChild<QAction *>(QStringLiteral("actionDetect_ECU"))->trigger();
    const QList<QMdiSubWindow *> detect = newWindows(*window, beforeDetect);
    if (!detect.isEmpty()) {
        QTest::mouseClick(
            detect.first()->widget()->findChild<QPushButton *>(QStringLiteral("detectButton")),
            Qt::LeftButton);
        auto *found = detect.first()->widget()->findChild<QLabel *>(QStringLiteral("lblECU"));
        if (!QTest::qWaitFor([found] { return !found->text().isEmpty(); }, 30000))
            fail(QStringLiteral("Detect ECU finds no ECU"));
        std::printf("Detect ECU: %s\n", qPrintable(found->text()));
        checkWindow(detect.first(), QStringLiteral("Detect ECU"));
        closeAll(detect);
    } else {
        fail(QStringLiteral("Detect ECU opens nothing"));
    }

    if (!userdrive::saveScreen(window.get(), fileName(QStringLiteral("main window"))))
        ++g_failures;
    // The program log of the whole session: warnings may be, errors may not.
    QFile log(RuntimeLogController::defaultLogFilePath());
    if (log.open(QIODevice::ReadOnly | QIODevice::Text)) {
        while (!log.atEnd()) {
            const QString line = QString::fromUtf8(log.readLine()).trimmed();
            if (line.contains(QLatin1String("] ERROR ")))
                fail(QStringLiteral("the program log has an error: ") + line);
        }
    }
    window->close();
    window.reset();
    for (auto &sim : sims) {
        sim->terminate();
        sim->waitForFinished(3000);
    }
    return g_failures;
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    g_out = userdrive::outputFolder(argc, argv);
    g_theme = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("dark");
    if (g_theme != QLatin1String("dark") && g_theme != QLatin1String("light")) {
        std::fprintf(stderr, "usage: windowscheck <folder> dark|light\n");
        return 2;
    }
    AppSettings::instance().setValue(SettingsKeys::UiColorTheme,
        g_theme == QLatin1String("light") ? QStringLiteral("morva-light") : QString());
    userdrive::startLikeMorva(app);
    const int failures = run();
    std::printf("done (%s): %d failure(s)\n", qPrintable(g_theme), failures);
    return failures == 0 ? 0 : 1;
}
