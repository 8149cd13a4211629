// The "LineStrip + Unified" window of a job on a real X display (Xvfb, Mesa), inside a
// multiple-document area as the main window opens it: the dock host's shape, the line strip
// docked on top and the unified plot below, split 60/40 by the main window's splitter tuning,
// both plots fed through the process-wide result ring and filtered to the job, and what the
// window shows. Set MORVA_SCREENSHOT_DIR to keep the frame as multicurve-dock.png.

#include "core/appsettings.h"
#include "core/jobresultring.h"
#include "gpu/ui/line.h"
#include "gpu/ui/linestripwindow.h"
#include "gpu/ui/unifiedlineplot.h"
#include "shell/ui/docktitlebar.h"
#include "shell/ui/mainwindow.h"
#include "shell/ui/multicurvedockhost.h"

#include "testfolder.h"

#include <QDir>
#include <QDockWidget>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

const char *const JobName = "STATUS_MOTOR_DOCK";

CJobResult real(const char *name, double value)
{
    CJobResult r;
    r.name = name;
    r.format = CJobResult::FormatReal;
    r.realValue = value;
    return r;
}

CJob engine(double t, qint64 origin)
{
    CJob job("DME", JobName);
    job.addResult(real("STAT_DREHZAHL_WERT", 3600.0 + 2900.0 * std::sin(t * 0.35)));
    job.addResult(real("STAT_LAMBDA_WERT", 1.0 + 0.08 * std::sin(t * 1.3)));
    job.addResult(real("STAT_OELTEMPERATUR_WERT", 60.0 + t));
    job.lastExecTime = origin + qint64(std::llround(t * 1000.0));
    return job;
}

} // namespace

class TstMultiCurveDockGl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_folder = std::make_unique<TestFolder>();
        AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("morva.ini")));
    }

    void closedBeforeTheSplitIsTuned()
    {
        QMdiArea area;
        area.resize(1000, 800);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QPointer<QMdiSubWindow> sub
            = MainWindow::openMultiCurveDockWindow(&area, CJob("DME", JobName));
        sub->close(); // at once, well before the 100 ms
        QTRY_VERIFY(!sub);
        QTRY_VERIFY(area.subWindowList().isEmpty());
    }

    // In an area that shows less than 900 x 700 the window opens within what it shows.
    void opensInsideASmallArea()
    {
        QMdiArea area;
        area.resize(820, 520);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        // Another child first: the new one cascades after it and still stays inside.
        QMdiSubWindow *other = area.addSubWindow(new QLabel(QStringLiteral("first")));
        other->show();
        QMdiSubWindow *sub = MainWindow::openMultiCurveDockWindow(&area, CJob("DME", JobName));
        QVERIFY2(area.viewport()->rect().contains(sub->geometry()),
            qPrintable(QStringLiteral("%1,%2 %3x%4")
                           .arg(sub->x())
                           .arg(sub->y())
                           .arg(sub->width())
                           .arg(sub->height())));
        QVERIFY(sub->width() >= 600 && sub->height() >= 400);
        sub->close();
        QTRY_COMPARE(area.subWindowList().size(), 1);
    }

    void exportBaseName_data()
    {
        QTest::addColumn<QString>("ecu");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("base");
        QTest::newRow("job") << "DME"
                             << "STATUS_MOTOR"
                             << "STATUS_MOTOR_2026-12-14_08-30-05";
        QTest::newRow("empty name") << "DME"
                                    << ""
                                    << "_2026-12-14_08-30-05";
    }

    void exportBaseName()
    {
        QFETCH(QString, ecu);
        QFETCH(QString, name);
        const CJob job(ecu.toStdString(), name.toStdString());
        const QDateTime at(QDate(2026, 12, 14), QTime(8, 30, 5));
        QTEST(MultiCurveDockHost::exportBaseName(job, at), "base");
    }

    void emptyJobNameStillGetsTheDocks()
    {
        MultiCurveDockHost host(CJob(), QStringLiteral("_base"));
        QCOMPARE(qobject_cast<DockTitleBar *>(host.lineStripDock()->titleBarWidget())
                     ->titleLabel()
                     ->text(),
            QStringLiteral("LineStrip: "));
        QCOMPARE(host.unifiedDock()->windowTitle(), QStringLiteral("Unified: "));
    }

    // Given a parent, the host is a part of it, not a window of its own beside it.
    void embeddedInItsParent()
    {
        QWidget parent;
        MultiCurveDockHost host(CJob("DME", JobName), QStringLiteral("_base"), &parent);
        QVERIFY(!host.isWindow());
        QCOMPARE(host.window(), &parent);
    }

    void dockedTopAndBottomAndFedThroughTheRing()
    {
        QMdiArea area;
        area.resize(1000, 800);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        const CJob job("DME", JobName);
        QMdiSubWindow *sub = MainWindow::openMultiCurveDockWindow(&area, job);
        auto *host = qobject_cast<MultiCurveDockHost *>(sub->widget());
        QVERIFY(host);
        QCOMPARE(sub->windowTitle(), QStringLiteral("LineStrip + Unified"));
        QCOMPARE(sub->size(), QSize(900, 700));
        QCOMPARE(host->objectName(), QStringLiteral("MultiCurveDockWindow"));
        QCOMPARE(host->windowTitle(), QStringLiteral("Multi-Curve Plots"));
        QCOMPARE(host->minimumSize(), QSize(600, 400));
        QVERIFY(host->isDockNestingEnabled());
        QCOMPARE(host->dockWidgetArea(host->lineStripDock()), Qt::TopDockWidgetArea);
        QCOMPARE(host->dockWidgetArea(host->unifiedDock()), Qt::BottomDockWidgetArea);
        QCOMPARE(
            host->lineStripDock()->windowTitle(), QStringLiteral("LineStrip: %1").arg(JobName));
        QCOMPARE(qobject_cast<DockTitleBar *>(host->unifiedDock()->titleBarWidget())
                     ->titleLabel()
                     ->text(),
            QStringLiteral("Unified: %1").arg(JobName));
        QCOMPARE(host->unifiedPlot()->container(), host->unifiedContainer());
        QCOMPARE(host->unifiedContainer()->minimumSize(), QSize(300, 200));
        QCOMPARE(host->lineStripContainer()->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);

        // Once laid out, the line strip on top takes 60 % of the height and the unified plot 40 %.
        QDockWidget *top = host->lineStripDock();
        QDockWidget *bottom = host->unifiedDock();
        QTRY_VERIFY2(std::abs(top->height() * 4 - bottom->height() * 6) <= 10,
            qPrintable(QStringLiteral("%1 : %2").arg(top->height()).arg(bottom->height())));
        QVERIFY(top->geometry().bottom() < bottom->geometry().top());

        // Both plots see the job's runs through the ring; another job's runs reach neither.
        const qint64 origin = host->unifiedPlot()->startTime();
        host->lineStrip()->setStartTime(origin);
        JobResultRing &ring = JobResultRing::instance();
        ring.publish(JobPtr(new CJob(engine(0.0, origin))), 0);
        QTRY_COMPARE(host->unifiedPlot()->lines().size(), 3);
        QTRY_COMPARE(host->lineStrip()->lineCount(), 3);
        for (int i = 1; i <= 200; ++i) {
            ring.publish(JobPtr(new CJob(engine(i * 0.1, origin))), 0);
            CJob other = engine(i * 0.1, origin);
            other.jobName = "STATUS_OTHER";
            ring.publish(JobPtr(new CJob(other)), 0);
        }
        QTRY_COMPARE(
            host->unifiedPlot()->lines().value(QStringLiteral("DREHZAHL")).line->pointCount(),
            std::size_t(201));
        // The strip plots the run that described it too.
        QTRY_COMPARE(host->lineStrip()->line(0)->pointCount(), std::size_t(201));
        host->unifiedPlot()->setVisibleWindow(0, 30);

        // What the window shows on the screen, once both plots have drawn what they hold (a plot
        // draws when asked, not one frame after another).
        for (int i = 0; i < 2; ++i) {
            const int unified = host->unifiedPlot()->framesPainted();
            const int strip = host->lineStrip()->framesPainted();
            host->unifiedPlot()->requestUpdate();
            host->lineStrip()->requestUpdate();
            QTRY_VERIFY_WITH_TIMEOUT(host->unifiedPlot()->framesPainted() > unified
                    && host->lineStrip()->framesPainted() > strip,
                20000);
        }
        const QPoint corner = sub->mapToGlobal(QPoint(0, 0));
        const QImage shot = sub->screen()
                                ->grabWindow(0, corner.x(), corner.y(), sub->width(), sub->height())
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shot.size(), sub->size());
        if (qEnvironmentVariableIsSet("MORVA_SCREENSHOT_DIR")) {
            const QString dir = qEnvironmentVariable("MORVA_SCREENSHOT_DIR");
            QDir().mkpath(dir);
            QVERIFY(shot.save(QDir(dir).filePath(QStringLiteral("multicurve-dock.png"))));
        }
        // Each plot's first line is drawn in its own dock, in its own colour.
        const auto pixelsOf = [&shot, sub](QWidget *container, const QColor &colour) {
            const QRect box(container->mapTo(sub, QPoint(0, 0)), container->size());
            int found = 0;
            for (int y = box.top(); y <= box.bottom(); ++y) {
                for (int x = box.left() + 250; x <= box.right(); ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    found += qAbs(c.red() - colour.red()) <= 20
                            && qAbs(c.green() - colour.green()) <= 20
                            && qAbs(c.blue() - colour.blue()) <= 20
                        ? 1
                        : 0;
                }
            }
            return found;
        };
        const QColor rpm = host->unifiedPlot()->lines().value(QStringLiteral("DREHZAHL")).color;
        QVERIFY2(pixelsOf(host->unifiedContainer(), rpm) > 30, "unified plot");
        QVERIFY2(pixelsOf(host->lineStripContainer(), host->lineStrip()->line(0)->color()) > 30,
            "line strip");
        QCOMPARE(host->unifiedPlot()->lines().value(QStringLiteral("LAMBDA")).line->pointCount(),
            std::size_t(201));

        // Every axis the two parts drew, one label format per kind: times all as m:ss (the same
        // decimals along one axis), values with the same decimals along one axis.
        checkAxisLabels(host->lineStrip()->drawnAxes(), 1 + 3, 1);
        checkAxisLabels(host->unifiedPlot()->drawnAxes(), 2, 2);
        // The unified part's value axis shows the shared scale in the shared view too.
        QKeyEvent toggle(QEvent::KeyPress, Qt::Key_M, Qt::NoModifier);
        QCoreApplication::sendEvent(host->unifiedPlot(), &toggle);
        QCOMPARE(host->unifiedPlot()->yAxisMode(), int(SHARED_SCALE));
        const int frames = host->unifiedPlot()->framesPainted();
        host->unifiedPlot()->update();
        QTRY_VERIFY_WITH_TIMEOUT(host->unifiedPlot()->framesPainted() > frames, 20000);
        checkAxisLabels(host->unifiedPlot()->drawnAxes(), 2, 2);
        delete sub;
    }

private:
    // axes: how many the part must have drawn. Each has at least fewest labels (a short strip
    // may show one), a time axis at least two; a time label is
    // [-]m:ss or h:mm:ss (no zero-padded leading field) with an optional fraction; a value label
    // a plain decimal number; along one axis every label has the same shape and decimals.
    static void checkAxisLabels(const QList<GpuLineWindow::DrawnAxis> &drawn, int axes, int fewest)
    {
        QCOMPARE(drawn.size(), axes);
        int times = 0;
        const QRegularExpression timeLabel(QStringLiteral("^-?(\\d+:)?\\d+:\\d\\d(\\.\\d+)?$"));
        const QRegularExpression valueLabel(QStringLiteral("^-?\\d+(\\.\\d+)?$"));
        for (const GpuLineWindow::DrawnAxis &axis : drawn) {
            const QString which
                = axis.name + QLatin1String(": ") + axis.labels.join(QLatin1String(" | "));
            QVERIFY2(
                axis.labels.size() >= (axis.kind == GpuLineWindow::DrawnAxis::Time ? 2 : fewest),
                qPrintable(which));
            times += axis.kind == GpuLineWindow::DrawnAxis::Time ? 1 : 0;
            auto shape = [](const QString &label) {
                const qsizetype dot = label.indexOf(QLatin1Char('.'));
                return QStringLiteral("%1 fields, %2 decimals")
                    .arg(label.count(QLatin1Char(':')) + 1)
                    .arg(dot < 0 ? 0 : label.size() - dot - 1);
            };
            for (const QString &label : axis.labels) {
                const bool time = axis.kind == GpuLineWindow::DrawnAxis::Time;
                QVERIFY2(
                    (time ? timeLabel : valueLabel).match(label).hasMatch(), qPrintable(which));
                QVERIFY2(!time || !label.startsWith(QLatin1String("00")), qPrintable(which));
                QVERIFY2(shape(label) == shape(axis.labels.first()), qPrintable(which));
            }
        }
        QCOMPARE(times, 1);
    }

    std::unique_ptr<TestFolder> m_folder;
};

QTEST_MAIN(TstMultiCurveDockGl)
#include "tst_multicurvedock_gl.moc"
