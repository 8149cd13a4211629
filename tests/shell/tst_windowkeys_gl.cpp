// The key tables of the windows inside the real main window, on a real X display (Xvfb), where the
// main window's actions carry window-wide shortcuts (F1 Data Logger, Ctrl+E External source) and
// text fields take Linux's editing keys: Ctrl+E on a fresh start with the ECU field focused, the
// job plot window's whole table from each kind of child that can hold the focus, and the keys of
// the data logger and of the GPU plots of the multi-curve window, and every key the dashboards'
// documentation names, typed into a dashboard among other children of the area (Ctrl+Tab there is
// the next dashboard, not the next window).

#include "catalog/ui/ecujoblistwindow.h"
#include "core/appsettings.h"
#include "core/cjob.h"
#include "core/jobresultring.h"
#include "gpu/dashboard/dashboardstore.h"
#include "gpu/dashboard/ui/dashboardcanvas.h"
#include "gpu/dashboard/ui/dashboardwindow.h"
#include "gpu/yaxisconfig.h"
#include "jobresults.h"
#include "gpu/ui/linestripwindow.h"
#include "gpu/ui/unifiedlineplot.h"
#include "logging/ui/loggingwindow.h"
#include "plots/customqwtcurve.h"
#include "plots/ui/plotwidget.h"
#include "plots/ui/plotwidgetcontainer.h"
#include "plots/ui/plotwindow.h"
#include "plots/ui/resulttableview.h"
#include "shell/ui/mainwindow.h"
#include "runningwindow.h"
#include "shell/ui/multicurvedockhost.h"
#include "shell/ui/textfieldshortcuts.h"
#include "sources/ui/extloggersetupwindow.h"
#include "mainwindowtestbed.h"
#include "programdatafolderscope.h"
#include "waitbound.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

const QStringList Simulation{QStringLiteral("morva"), QStringLiteral("simulation")};

JobPtr keyJob(double value)
{
    auto job = JobPtr::create("DME", "KEY_TABLE");
    job->lastExecTime = QDateTime::currentMSecsSinceEpoch();
    job->addResult(morvatest::realResult("STAT_RPM", value));
    job->addResult(morvatest::realResult("STAT_TEMP", value / 10));
    return job;
}

template <typename T> int windowsOf(MainWindow &window)
{
    int n = 0;
    for (QMdiSubWindow *sub : window.getSubWindowList())
        n += qobject_cast<T *>(sub->widget()) != nullptr;
    return n;
}

} // namespace

class TstWindowKeysGl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void textFieldsLeaveProgramKeysAlone_data();
    void textFieldsLeaveProgramKeysAlone();
    void ctrlEOnAFreshStartOpensTheExternalSource();
    void plotWindowKeys_data();
    void plotWindowKeys();
    void filterFieldKeepsTypedKeys();
    void dataLoggerAndGpuPlotKeys();
    void dashboardKeys_data();
    void dashboardKeys();

private:
    RunningWindow showWindow();
    // A plot window of KEY_TABLE with its two results plotted, active in the main window.
    PlotWindow *openPlotWindow(MainWindow &window);
    void press(QWidget *target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    MainWindowTestBed m_bed;
};

void TstWindowKeysGl::initTestCase()
{
    MainWindowTestBed::loadSimulatedEdiabas();
}

void TstWindowKeysGl::init()
{
    m_bed.setUp();
    QVERIFY(AppSettings::instance().setValue(SettingsKeys::GraphFps, 20));
    // No key here needs the WebSocket server, whose default port another program may hold.
    QVERIFY(AppSettings::instance().setValue(SettingsKeys::ServicesWebsocketEnabled, false));
}

void TstWindowKeysGl::cleanup()
{
    m_bed.tearDown();
}

RunningWindow TstWindowKeysGl::showWindow()
{
    RunningWindow window(Simulation);
    window->resize(1400, 900);
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window.get()))
        qWarning("the main window did not become active");
    return window;
}

void TstWindowKeysGl::press(QWidget *target, int key, Qt::KeyboardModifiers modifiers)
{
    // As a keyboard does: to the widget with the focus, shortcuts looked up first.
    QTest::keyClick(target, Qt::Key(key), modifiers);
    QCoreApplication::processEvents();
}

PlotWindow *TstWindowKeysGl::openPlotWindow(MainWindow &window)
{
    CJob job("DME", "KEY_TABLE");
    auto *plot = qobject_cast<PlotWindow *>(window.openPlotWindow(job, Qt::WindowFlags()));
    if (!plot)
        return nullptr;
    QMdiSubWindow *sub = nullptr;
    for (QMdiSubWindow *s : window.getSubWindowList())
        sub = s->widget() == plot ? s : sub;
    window.findChild<QMdiArea *>()->setActiveSubWindow(sub);
    JobResultRing::instance().publish(keyJob(1000), 0);
    if (!QTest::qWaitFor(
            [plot] { return plot->tableView()->rowCount() == 2; }, morvatest::waitBound(30000)))
        return nullptr;
    plot->findChild<QPushButton *>(QStringLiteral("btnMarkAll"))->click();
    for (int i = 2; i <= 3; ++i)
        JobResultRing::instance().publish(keyJob(1000.0 * i), 0);
    PlotWidget *rpm = plot->plotWidgets().value(QStringLiteral("STAT_RPM"))->plotWidget();
    if (!QTest::qWaitFor([rpm] { return rpm->curveAt(0) != nullptr; }, morvatest::waitBound(30000)))
        return nullptr;
    return plot;
}

void TstWindowKeysGl::textFieldsLeaveProgramKeysAlone_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("program");
    QTest::newRow("Ctrl+E") << int(Qt::Key_E) << int(Qt::ControlModifier) << true;
    QTest::newRow("Ctrl+D") << int(Qt::Key_D) << int(Qt::ControlModifier) << true;
    QTest::newRow("Ctrl+Shift+S") << int(Qt::Key_S) << int(Qt::ControlModifier | Qt::ShiftModifier)
                                  << true;
    QTest::newRow("Ctrl+C copies") << int(Qt::Key_C) << int(Qt::ControlModifier) << false;
    QTest::newRow("Ctrl+V pastes") << int(Qt::Key_V) << int(Qt::ControlModifier) << false;
    QTest::newRow("Ctrl+A selects") << int(Qt::Key_A) << int(Qt::ControlModifier) << false;
    QTest::newRow("E types") << int(Qt::Key_E) << int(Qt::NoModifier) << false;
    QTest::newRow("Ctrl+Alt+E") << int(Qt::Key_E) << int(Qt::ControlModifier | Qt::AltModifier)
                                << false;
    QTest::newRow("F1") << int(Qt::Key_F1) << int(Qt::NoModifier) << false;
}

void TstWindowKeysGl::textFieldsLeaveProgramKeysAlone()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, program);
    const QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(TextFieldShortcuts::isProgramKey(event), program);
}

void TstWindowKeysGl::ctrlEOnAFreshStartOpensTheExternalSource()
{
    auto window = showWindow();
    // The job browser is the first child and its ECU field has the focus.
    auto *browser = qobject_cast<EcuJobListWindow *>(window->getSubWindowList().value(0)->widget());
    QVERIFY(browser);
    auto *ecu = browser->findChild<QComboBox *>(QStringLiteral("comboEcu"));
    QVERIFY(ecu);
    ecu->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(ecu));
    press(ecu, Qt::Key_E, Qt::ControlModifier);
    QTRY_COMPARE(windowsOf<ExtLoggerSetupWindow>(*window), 1);
    // Copy and select-all stay with the field.
    ecu->setFocus();
    ecu->setEditText(QStringLiteral("MSD80"));
    press(ecu, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(ecu->lineEdit()->selectedText(), QStringLiteral("MSD80"));
}

void TstWindowKeysGl::plotWindowKeys_data()
{
    QTest::addColumn<QString>("focus");
    for (const char *focus : {"plot", "table", "button", "window"})
        QTest::newRow(focus) << QString::fromLatin1(focus);
}

void TstWindowKeysGl::plotWindowKeys()
{
    QFETCH(QString, focus);
    auto window = showWindow();
    PlotWindow *plot = openPlotWindow(*window);
    QVERIFY(plot);
    QWidget *target = plot;
    if (focus == QLatin1String("plot"))
        target = plot->plotWidgets().value(QStringLiteral("STAT_RPM"))->plotWidget();
    else if (focus == QLatin1String("table"))
        target = plot->tableView();
    else if (focus == QLatin1String("button"))
        target = plot->findChild<QPushButton *>(QStringLiteral("btnMarkAll"));
    target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), target);
    const QDir folder(m_bed.folder().path());
    const int loggers = windowsOf<LoggingWindow>(*window);

    // Ctrl+E: a screenshot, not the external source setup.
    press(target, Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(folder.entryList({QStringLiteral("*.png")}).size(), 1);
    QCOMPARE(windowsOf<ExtLoggerSetupWindow>(*window), 0);
    // Ctrl+S: one CSV file per plotted result.
    press(target, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(folder.entryList({QStringLiteral("*.csv")}).size(), 2);
    // Space pauses and resumes; the table's check boxes and the button stay as they were.
    press(target, Qt::Key_Space);
    QVERIFY(plot->isPaused());
    QCOMPARE(plot->plotWidgets().size(), 2);
    press(target, Qt::Key_Space);
    QVERIFY(!plot->isPaused());
    QCOMPARE(plot->findChild<QPushButton *>(QStringLiteral("btnMarkAll"))->text(),
        QStringLiteral("Unmark"));
    // F1 and R reset the plots instead of opening a data logger.
    double value = 5000;
    for (int key : {int(Qt::Key_F1), int(Qt::Key_R)}) {
        value += 1;
        JobResultRing::instance().publish(keyJob(value), 0);
        PlotWidget *rpm = plot->plotWidgets().value(QStringLiteral("STAT_RPM"))->plotWidget();
        // The job is in before the key: nothing arrives after the reset to make a curve again.
        QTRY_VERIFY(rpm->curveAt(0) && rpm->curveAt(0)->data()->lastY() == value);
        press(target, key);
        QVERIFY2(!rpm->curveAt(0), "the plots were reset");
    }
    QCOMPARE(windowsOf<LoggingWindow>(*window), loggers);
    QCOMPARE(plot->plotWidgets().size(), 2);
}

void TstWindowKeysGl::filterFieldKeepsTypedKeys()
{
    auto window = showWindow();
    PlotWindow *plot = openPlotWindow(*window);
    QVERIFY(plot);
    auto *filter = plot->findChild<QLineEdit *>(QStringLiteral("txtFilter"));
    filter->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(filter));
    // Letters and blanks are typed; the window's Ctrl keys still work from the field.
    press(filter, Qt::Key_R);
    press(filter, Qt::Key_Space);
    QCOMPARE(filter->text(), QStringLiteral("r "));
    QVERIFY(!plot->isPaused());
    press(filter, Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(QDir(m_bed.folder().path()).entryList({QStringLiteral("*.png")}).size(), 1);
    QCOMPARE(windowsOf<ExtLoggerSetupWindow>(*window), 0);
}

void TstWindowKeysGl::dataLoggerAndGpuPlotKeys()
{
    auto window = showWindow();
    // The data logger sets a marker on Enter.
    window->findChild<QAction *>(QStringLiteral("actionLogging"))->trigger();
    LoggingWindow *logger = nullptr;
    QTRY_VERIFY((logger = [&window]() -> LoggingWindow * {
        for (QMdiSubWindow *sub : window->getSubWindowList())
            if (auto *l = qobject_cast<LoggingWindow *>(sub->widget()))
                return l;
        return nullptr;
    }()));
    QSignalSpy markers(logger, &LoggingWindow::markerEvent);
    logger->setFocus();
    QTRY_VERIFY(
        logger->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == logger);
    press(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(markers.count(), 1);

    // The GPU plots of the multi-curve window: the line strip's I and the unified plot's M.
    PlotWindow *plot = openPlotWindow(*window);
    QVERIFY(plot);
    plot->findChild<QPushButton *>(QStringLiteral("btnMultiCurve"))->click();
    MultiCurveDockHost *host = nullptr;
    QTRY_VERIFY((host = window->findChild<MultiCurveDockHost *>()));
    LineStripWindow *strip = host->lineStrip();
    UnifiedLinePlot *unified = host->unifiedPlot();
    QVERIFY(strip && unified);
    QTRY_VERIFY(strip->isExposed() && unified->isExposed());
    // Keys typed into the plots themselves, shortcuts looked up first as for any key.
    const bool legend = strip->isInfoLegendOn();
    QTest::keyClick(strip, Qt::Key_I);
    QTRY_COMPARE(strip->isInfoLegendOn(), !legend);
    QTest::keyClick(unified, Qt::Key_M);
    QTRY_COMPARE(unified->yAxisMode(), int(SHARED_SCALE));
    // Neither key reached the main window: no new children beyond the plots.
    QCOMPARE(windowsOf<ExtLoggerSetupWindow>(*window), 0);
}

// Each key of the dashboards' table in docs/analysis.md, typed with the dashboard's canvas or its
// window holding the focus, beside the job browser in the area. Three dashboards in the order of
// their files: 1 "Drag", 2 "Street", 3 "Track"; "Track" is shown at the start.
void TstWindowKeysGl::dashboardKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("onCanvas");
    QTest::addColumn<QString>("shown"); // the dashboard shown after the key
    QTest::addColumn<QString>("state"); // "editing", "full screen", "menu" or empty

    const int ctrl = int(Qt::ControlModifier);
    const int ctrlShift = int(Qt::ControlModifier | Qt::ShiftModifier);
    for (const bool onCanvas : {true, false}) {
        const char *focus = onCanvas ? "canvas" : "window";
        QTest::addRow("Page Down, %s", focus) << int(Qt::Key_PageDown) << 0 << onCanvas << "Drag"
                                              << "";
        QTest::addRow("Page Up, %s", focus) << int(Qt::Key_PageUp) << 0 << onCanvas << "Street"
                                            << "";
        QTest::addRow("Ctrl+Tab, %s", focus) << int(Qt::Key_Tab) << ctrl << onCanvas << "Drag"
                                             << "";
        QTest::addRow("Ctrl+Shift+Tab, %s", focus)
            << int(Qt::Key_Backtab) << ctrlShift << onCanvas << "Street"
            << "";
        QTest::addRow("1, %s", focus) << int(Qt::Key_1) << 0 << onCanvas << "Drag"
                                      << "";
        QTest::addRow("E, %s", focus) << int(Qt::Key_E) << 0 << onCanvas << "Track"
                                      << "editing";
        QTest::addRow("F11, %s", focus) << int(Qt::Key_F11) << 0 << onCanvas << "Track"
                                        << "full screen";
        QTest::addRow("A, %s", focus) << int(Qt::Key_A) << 0 << onCanvas << "Track"
                                      << "menu";
    }
}

void TstWindowKeysGl::dashboardKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, onCanvas);
    QFETCH(QString, shown);
    QFETCH(QString, state);

    ProgramDataFolderScope dataFolder(m_bed.folder().path());
    DashboardStore store(DashboardStore::defaultFolder());
    for (const char *name : {"Street", "Track", "Drag"}) {
        DashboardDef dashboard;
        dashboard.name = QString::fromLatin1(name);
        QVERIFY(!store.save(dashboard, QString()).isEmpty());
    }
    store.saveSession({QStringLiteral("Track.json"), false});

    auto window = showWindow();
    window->findChild<QAction *>(QStringLiteral("actionDashboards"))->trigger();
    auto *area = window->findChild<QMdiArea *>();
    DashboardWindow *dashboards = nullptr;
    QTRY_VERIFY((dashboards = qobject_cast<DashboardWindow *>(
                     area->activeSubWindow() ? area->activeSubWindow()->widget() : nullptr)));
    QCOMPARE(dashboards->currentDashboard().name, QStringLiteral("Track"));
    QMdiSubWindow *sub = area->activeSubWindow();
    DashboardCanvas *canvas = dashboards->canvas();
    QVERIFY(QTest::qWaitForWindowExposed(canvas));
    if (onCanvas) {
        canvas->requestActivate();
        QTRY_COMPARE(QGuiApplication::focusWindow(), static_cast<QWindow *>(canvas));
        QTest::keyClick(canvas, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    } else {
        dashboards->setFocus();
        QTRY_VERIFY(dashboards->hasFocus());
        press(dashboards, key, Qt::KeyboardModifiers(modifiers));
    }
    QCoreApplication::processEvents();
    QCOMPARE(dashboards->currentDashboard().name, shown);
    // The key stayed with the dashboards: the area shows the same child.
    QCOMPARE(area->activeSubWindow(), sub);
    QCOMPARE(canvas->isEditing(), state == QLatin1String("editing"));
    QCOMPARE(dashboards->isFullScreenShown(), state == QLatin1String("full screen"));
    QMenu *popup = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QCOMPARE(popup != nullptr, state == QLatin1String("menu"));
    if (popup)
        popup->close();
    if (dashboards->isFullScreenShown()) {
        // Escape, the table's way back.
        QTest::keyClick(dashboards->canvas(), Qt::Key_Escape);
        QTRY_VERIFY(!dashboards->isFullScreenShown());
    }
}

QTEST_MAIN(TstWindowKeysGl)
#include "tst_windowkeys_gl.moc"
