// Photographs the 2D chart and the 3D surface with data in them.
// "2d <folder>": a 2D chart (AutoScale on, 12 x 10 cells) fed through the result ring with a
// minute of engine samples (speed, load, ignition angle), saved as <folder>/chart2d-*.png, one per
// table. "live <folder>": the real main window picks BMS43DS0 on the EDIABAS stand-in, runs
// STATUS_MESSWERTE, opens the 3D surface and the 2D chart from its menu and saves them after
// twenty seconds of live data as <folder>/map3d-live.png and chart2d-live.png (the 3D window is
// taken from the screen, so run it under a display, e.g. xvfb-run).

#include "catalog/ui/ecujoblistwindow.h"
#include "core/appsettings.h"
#include "core/jobmetatypes.h"
#include "core/jobresultring.h"
#include "core/runtimelogcontroller.h"
#include "core/translationmgr.h"
#include "gpu/ui/map3dwindow.h"
#include "plots/ui/basic2dchart.h"
#include "shell/ui/appbootstrap.h"
#include "shell/ui/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <QtDataVisualization/Q3DSurface>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

bool save(const QPixmap &picture, const QString &path)
{
    const bool ok = !picture.isNull() && picture.save(path);
    std::printf("%s %s (%dx%d)\n", ok ? "saved" : "FAILED", qPrintable(path), picture.width(), picture.height());
    return ok;
}

CJobResult real(const char *name, const char *unit, double value)
{
    CJobResult r;
    r.name = name;
    r.unit = unit;
    r.format = CJobResult::FormatReal;
    r.realValue = value;
    r.text = QString::number(value, 'f', 2);
    return r;
}

// A drive: speed and load wander over the map; the angle follows a smooth ignition map.
JobPtr engineSample(int k)
{
    const double t = k * 0.05;
    const double speed = 2600 + 1900 * std::sin(t * 0.37) + 500 * std::sin(t * 1.9);
    const double load = 50 + 38 * std::sin(t * 0.23 + 1.0) * std::cos(t * 0.11);
    const double angle = 8 + speed / 250.0 - load / 6.0 + 1.5 * std::sin(t * 3.1);
    JobPtr job(new CJob("DME", "STATUS_MESSWERTBLOCK_LESEN"));
    job->addResult(real("STAT_MOTORDREHZAHL_WERT", "1/min", speed));
    job->addResult(real("STAT_LAST_WERT", "%", load));
    job->addResult(real("STAT_ZUENDWINKEL_WERT", "deg", angle));
    return job;
}

int chart2d(const QString &out)
{
    // The chart keeps its choices in the settings file; this one is thrown away.
    QTemporaryDir settingsDir;
    AppSettings::setFilePathForTesting(settingsDir.filePath(QStringLiteral("morva.ini")));
    Basic2DChart chart;
    chart.resize(1100, 700);
    chart.show();
    if (!QTest::qWaitFor([&chart] { return chart.receiver()->isDraining(); }, 5000)) {
        std::printf("FAILED: the chart's receiver does not drain\n");
        return 1;
    }
    JobResultRing::instance().publish(engineSample(0), 0);
    auto *cell = chart.findChild<QComboBox *>(QStringLiteral("cmbCell"));
    if (!QTest::qWaitFor([cell] { return cell->count() == 3; }, 5000)) {
        std::printf("FAILED: the results were not offered\n");
        return 1;
    }
    chart.findChild<QLineEdit *>(QStringLiteral("txtCols"))->setText(QStringLiteral("12"));
    chart.findChild<QComboBox *>(QStringLiteral("cmbXResult"))->setCurrentIndex(0);
    chart.findChild<QComboBox *>(QStringLiteral("cmbYResult"))->setCurrentIndex(1);
    cell->setCurrentIndex(2);
    chart.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    for (int k = 1; k <= 1200; ++k) {
        JobResultRing::instance().publish(engineSample(k), 0);
        if (k % 100 == 0)
            QTest::qWait(60);
    }
    QTest::qWait(400);
    int failures = 0;
    auto *tabs = chart.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QTest::qWait(50);
        failures += !save(chart.grab(), out + QStringLiteral("/chart2d-%1.png").arg(tabs->tabText(i).toLower()));
    }
    return failures;
}

// The 3D window's graph draws into a native window of its own; the screen has it.
QPixmap grabFromScreen(QWidget *widget)
{
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    return widget->screen()->grabWindow(0, origin.x(), origin.y(), widget->width(), widget->height());
}

int live(const QString &out)
{
    AppBootstrap::applyIdentity();
    AppBootstrap::applyLook();
    TranslationMgr::instance(qApp);
    RuntimeLogController::instance()->init();
    AppBootstrap::bindEdiabas();

    auto window = std::make_unique<MainWindow>(QStringList{QStringLiteral("morva")});
    window->resize(1560, 960);
    window->show();
    QTest::qWait(500);
    EcuJobListWindow *browser = window->ecuJobListWindow();
    auto *ecus = browser->findChild<QComboBox *>(QStringLiteral("comboEcu"));
    auto *jobs = browser->findChild<QListWidget *>(QStringLiteral("listJobs"));
    if (!QTest::qWaitFor([ecus] { return ecus->findData(QStringLiteral("BMS43DS0")) >= 0; }, 15000)) {
        std::printf("FAILED: BMS43DS0 is not in the ECU list\n");
        return 1;
    }
    browser->selectEcu(QStringLiteral("BMS43DS0"));
    if (!QTest::qWaitFor([jobs] { return jobs->count() > 0; }, 5000)) {
        std::printf("FAILED: BMS43DS0 lists no jobs\n");
        return 1;
    }

    window->findChild<QAction *>(QStringLiteral("actionMap3D"))->trigger();
    QMdiSubWindow *surfaceSub = window->getSubWindowList().last();
    auto *surface = qobject_cast<Map3DWindow *>(surfaceSub->widget());
    surfaceSub->setGeometry(0, 0, 900, 640);
    window->findChild<QAction *>(QStringLiteral("actionChart2D"))->trigger();
    QMdiSubWindow *chartSub = window->getSubWindowList().last();
    chartSub->setGeometry(520, 250, 1000, 660);
    surfaceSub->raise();

    QListWidgetItem *item = nullptr;
    for (QListWidgetItem *candidate : jobs->findItems(QStringLiteral("*"), Qt::MatchWildcard)) {
        if (candidate->data(Qt::UserRole).toString() == QLatin1String("STATUS_MESSWERTE"))
            item = candidate;
    }
    if (!item) {
        std::printf("FAILED: STATUS_MESSWERTE is not listed\n");
        return 1;
    }
    jobs->setCurrentItem(item);
    emit jobs->doubleClicked(jobs->indexFromItem(item));
    std::printf("started STATUS_MESSWERTE\n");
    QTest::qWait(20000);
    std::printf("surface: %d cells filled, rebuilt %d times\n", surface->grid().filledCount(), surface->surfaceUpdates());

    int failures = 0;
    surfaceSub->raise();
    QTest::qWait(500);
    failures += !save(grabFromScreen(surfaceSub), out + QStringLiteral("/map3d-live.png"));
    chartSub->raise();
    QTest::qWait(300);
    failures += !save(chartSub->grab(), out + QStringLiteral("/chart2d-live.png"));
    failures += !save(grabFromScreen(window.get()), out + QStringLiteral("/mainwindow-live.png"));
    window->close();
    window.reset();
    return failures;
}

} // namespace

int main(int argc, char **argv)
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("2d") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerJobMetaTypes();
    const QString out = QDir(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(".")).absolutePath();
    QDir().mkpath(out);
    int failures = 0;
    if (mode == QLatin1String("2d")) {
        failures = chart2d(out);
    } else if (mode == QLatin1String("live")) {
        failures = live(out);
    } else {
        std::printf("usage: chartshot 2d|live <folder>\n");
        return 2;
    }
    std::printf("%d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
