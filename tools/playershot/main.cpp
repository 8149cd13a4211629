// Photographs the log viewer's player mid-log: the real main window opens a generated two-minute
// drive log (engine speed, boost and throttle at 20 rows a second) in the log viewer, plays it
// from the middle at 10× and saves the viewer as <folder>/101-player.png. The plots draw into
// native windows of their own, so the picture comes from the screen; run it under a display:
//   xvfb-run -a -s "-screen 0 1600x1000x24" playershot <folder>

#include "core/jobmetatypes.h"
#include "core/runtimelogcontroller.h"
#include "core/translationmgr.h"
#include "logging/ui/csvanalysiswindow.h"
#include "logging/ui/logplayerbar.h"
#include "shell/ui/appbootstrap.h"
#include "shell/ui/mainwindow.h"
#include "../../tests/support/runningwindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMdiSubWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>

namespace {

QByteArray driveLog()
{
    QByteArray text = "time;ENGINE.RPM [1/min];ENGINE.BOOST [hPa];ENGINE.THROTTLE [%]\r\n";
    for (int r = 0; r < 2400; ++r) {
        const double t = r * 0.05;
        const double pull = std::fmod(t, 30.0) / 30.0;
        const double rpm = 900.0 + 5200.0 * pull + 120.0 * std::sin(t * 3.0);
        const double boost = 1000.0 + 1100.0 * pull * pull;
        const double throttle = pull < 0.9 ? 20.0 + 80.0 * pull : 5.0;
        text += QByteArray::number(r * 50) + ';' + QByteArray::number(rpm, 'f', 0) + ';'
            + QByteArray::number(boost, 'f', 0) + ';' + QByteArray::number(throttle, 'f', 1)
            + "\r\n";
    }
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    registerJobMetaTypes();
    const QString out
        = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".")).absolutePath();
    QDir().mkpath(out);
    AppBootstrap::applyIdentity();
    AppBootstrap::applyLook();
    TranslationMgr::instance(qApp);
    RuntimeLogController::instance()->init();

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("drive.csv"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(driveLog()) < 0) {
        std::printf("FAILED: cannot write %s\n", qPrintable(path));
        return 1;
    }
    file.close();

    RunningWindow window(QStringList{QStringLiteral("morva")});
    window->resize(1400, 900);
    window->show();
    auto *viewer = new CsvAnalysisWindow(window.get(), nullptr);
    QMdiSubWindow *sub = window->addSubWindow(viewer);
    sub->setGeometry(0, 0, 1100, 720);
    viewer->loadCsv(path);
    sub->show();
    if (!QTest::qWaitFor([viewer] { return !viewer->isLoading() && viewer->playerBar(); }, 20000)
        || !QTest::qWaitFor(
            [viewer] { return !viewer->playerBar()->timeLabel()->text().isEmpty(); }, 5000)) {
        std::printf("FAILED: the log did not load\n");
        return 1;
    }
    LogPlayerBar *bar = viewer->playerBar();
    bar->seekTime(55000);
    bar->setSpeed(10.0);
    bar->togglePlay();
    QTest::qWait(1500);
    const QPoint origin = sub->mapToGlobal(QPoint(0, 0));
    const QPixmap picture
        = sub->screen()->grabWindow(0, origin.x(), origin.y(), sub->width(), sub->height());
    const QString target = out + QStringLiteral("/101-player.png");
    const bool ok = !picture.isNull() && picture.save(target);
    std::printf("%s %s (%dx%d) at row %d\n", ok ? "saved" : "FAILED", qPrintable(target),
        picture.width(), picture.height(), bar->row());
    bar->togglePlay();
    return ok ? 0 : 1;
}
