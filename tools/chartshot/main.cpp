// Photographs the 3D surface and the 2D chart with live data from the EDIABAS stand-in: the real
// main window picks BMS43DS0, runs STATUS_MESSWERTE, opens the 3D surface and the 2D chart from its
// menu and saves them after twenty seconds as <folder>/map3d-live.png, chart2d-live.png and
// mainwindow-live.png. The 3D window is taken from the screen, so run it under a display:
//   xvfb-run -a -s "-screen 0 1600x1000x24" chartshot <folder>

#include "catalog/ui/ecujoblistwindow.h"
#include "core/jobmetatypes.h"
#include "core/runtimelogcontroller.h"
#include "core/translationmgr.h"
#include "gpu/ui/map3dwindow.h"
#include "shell/ui/appbootstrap.h"
#include "shell/ui/mainwindow.h"
#include "../../tests/support/runningwindow.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QScreen>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

bool save(const QPixmap &picture, const QString &path)
{
    const bool ok = !picture.isNull() && picture.save(path);
    std::printf("%s %s (%dx%d)\n", ok ? "saved" : "FAILED", qPrintable(path), picture.width(),
        picture.height());
    return ok;
}

// The 3D window's graph draws into a native window of its own; the screen has it.
QPixmap grabFromScreen(QWidget *widget)
{
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    return widget->screen()->grabWindow(
        0, origin.x(), origin.y(), widget->width(), widget->height());
}

int live(const QString &out)
{
    AppBootstrap::applyIdentity();
    AppBootstrap::applyLook();
    TranslationMgr::instance(qApp);
    RuntimeLogController::instance()->init();
    AppBootstrap::bindEdiabas();

    RunningWindow window(QStringList{QStringLiteral("morva")});
    window->resize(1560, 960);
    window->show();
    QTest::qWait(500);
    EcuJobListWindow *browser = window->ecuJobListWindow();
    auto *ecus = browser->findChild<QComboBox *>(QStringLiteral("comboEcu"));
    auto *jobs = browser->findChild<QListWidget *>(QStringLiteral("listJobs"));
    if (!QTest::qWaitFor(
            [ecus] { return ecus->findData(QStringLiteral("BMS43DS0")) >= 0; }, 15000)) {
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
    std::printf("surface: %d cells filled, rebuilt %d times\n", surface->grid().filledCount(),
        surface->surfaceUpdates());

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
    QApplication app(argc, argv);
    registerJobMetaTypes();
    const QString out
        = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".")).absolutePath();
    QDir().mkpath(out);
    const int failures = live(out);
    std::printf("%d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
