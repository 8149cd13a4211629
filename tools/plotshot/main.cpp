// Grabs a time plot fed with 45 s of three engine values (engine speed, boost, oil temperature),
// with its legend and the curve tracker under the mouse, into <folder>/plotwidget-tracker.png, and
// the result table of the same job with two results checked into <folder>/resulttableview.png.
// Run it under a real display (e.g. xvfb-run).

#include "core/cjob.h"
#include "core/jobmetatypes.h"
#include "plots/customqwtcurve.h"
#include "plots/resulttablemodel.h"
#include "plots/ui/plotwidget.h"
#include "plots/ui/plotwidgetcontainer.h"
#include "plots/ui/resulttableview.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPalette>
#include <QStyleFactory>
#include <QThread>

#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <cmath>
#include <cstdio>
#include <utility>

namespace {

// Pumps the event loop by hand for at least the given time. A plain sleep would leave paint events
// and timers undelivered and the pictures unfinished. Each round handles events for up to 20 ms,
// and the 5 ms sleep keeps an idle loop from burning a whole core.
void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

CJobResult real(const char *name, const char *unit, double value)
{
    // text carries three decimals while realValue keeps full precision: 820 becomes "820.000".
    CJobResult r;
    r.name = name;
    r.unit = unit;
    r.typeText = "real";
    r.format = CJobResult::FormatReal;
    r.realValue = value;
    r.text = QString::number(value, 'f', 3);
    return r;
}

// A pull from idle to 5500 rpm and back, with boost and a slowly warming oil.
CJob engineJob(qint64 start, qint64 ms)
{
    const double t = ms / 1000.0;
    // A bell curve that is 1 at 24 s and falls to 0.37 seven seconds to either side. Engine speed
    // thus starts near 820, peaks around 5520 at 24 s and returns, with a ripple of up to 25 on
    // top.
    const double pull = std::exp(-std::pow((t - 24.0) / 7.0, 2.0));
    CJob job("DME", "STATUS_MESSWERTBLOCK_LESEN");
    job.lastExecTime = start + ms;
    // The three numeric values have to be added first: main() feeds resultAt(0) to resultAt(2) to
    // the plot.
    job.addResult(
        real("STAT_MOTORDREHZAHL_WERT", "1/min", 820 + 4700 * pull + 25 * std::sin(t * 9)));
    // The power of 1.5 makes boost rise later than engine speed: where pull is 0.37 the factor is
    // only 0.22, about 0.4 bar against 1.65 at the peak.
    job.addResult(real(
        "STAT_LADEDRUCK_WERT", "bar", 0.05 + 1.6 * std::pow(pull, 1.5) + 0.02 * std::sin(t * 17)));
    job.addResult(real("STAT_OELTEMPERATUR_WERT", "degC", 88 + t * 0.35));
    for (const auto &unit :
        {std::pair<const char *, const char *>{"STAT_MOTORDREHZAHL_EINH", "1/min"},
            {"STAT_LADEDRUCK_EINH", "bar"}, {"STAT_OELTEMPERATUR_EINH", "degC"}}) {
        CJobResult r;
        r.name = unit.first;
        r.format = CJobResult::FormatText;
        r.typeText = "string";
        r.text = QString::fromLatin1(unit.second);
        job.addResult(r);
    }
    CJobResult status;
    status.name = "JOB_STATUS";
    status.format = CJobResult::FormatText;
    status.typeText = "string";
    status.text = QStringLiteral("OKAY");
    job.addResult(status);
    return job;
}

void darkPalette(QApplication &app)
{
    // With the Fusion style and fixed colours the pictures do not follow the desktop's theme.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x1e, 0x21, 0x28));
    p.setColor(QPalette::WindowText, QColor(0xe8, 0xec, 0xf2));
    p.setColor(QPalette::Base, QColor(0x16, 0x18, 0x1d));
    p.setColor(QPalette::AlternateBase, QColor(0x22, 0x26, 0x2e));
    p.setColor(QPalette::Text, QColor(0xe8, 0xec, 0xf2));
    p.setColor(QPalette::Button, QColor(0x2a, 0x2e, 0x36));
    p.setColor(QPalette::ButtonText, QColor(0xe8, 0xec, 0xf2));
    p.setColor(QPalette::Highlight, QColor(0x4a, 0x9e, 0xff));
    app.setPalette(p);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    darkPalette(app);
    registerJobMetaTypes();
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.setLogLevel(log4cplus::WARN_LOG_LEVEL);
    // log4cplus complains on stderr when a logger has no appender; the null one swallows
    // everything. The shared pointer takes ownership of it.
    root.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
    const QString out
        = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp")).absolutePath();
    QDir().mkpath(out);
    int failures = 0;

    PlotWidgetContainer container;
    container.resize(900, 460);
    container.setWindowTitle(QStringLiteral("Time plot"));
    // The plot belongs to the container on the stack, so this pointer is good until main()
    // returns.
    PlotWidget *plot = container.plotWidget();
    plot->setPlotAllResults(true);
    plot->setLegendShown(true);
    container.show();
    settle(400);

    // The plot and every job get the same start, so sample times count from zero on the time axis.
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    plot->setStartTime(start);
    CJob last;
    // Both ends count, which makes 901 jobs 50 ms apart. After the loop last holds the job at 45
    // s, which fills the result table further down.
    for (qint64 ms = 0; ms <= 45000; ms += 50) {
        last = engineJob(start, ms);
        for (int i = 0; i < 3; ++i)
            plot->onJobResultUpdated(last.resultAt(i), last, 0);
        // Redrawing for each sample would be slow; this does it once per 20 samples.
        if (ms % 1000 == 0) {
            plot->redrawAllCurves();
            settle(20);
        }
    }
    plot->redrawAllCurves();
    settle(100);
    container.setResultPair(plot->attachedCurves().first()->resultPair());

    // Back one page to the pull, and the mouse rests on it, 26.5 s in.
    container.scrollBar()->setValue(2);
    settle(100);
    // coordToPixel() works with the axis range of the moment, so the scrolling above must have
    // taken effect first. The axis is in milliseconds: 26500 lies 2.5 s past the peak, where pull
    // is still about 0.88.
    const int x = int(plot->xAxis->coordToPixel(26500.0));
    const QPoint pos(x, plot->axisRect()->rect().center().y());
    // The event goes straight to the plot, so the real cursor plays no part. No button is pressed,
    // which makes it a hover and not a drag.
    QMouseEvent move(
        QEvent::MouseMove, pos, plot->mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(plot, &move);
    settle(200);
    // The header's new value text asks for a new layout; have it before the picture.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QString plotPng = out + QStringLiteral("/plotwidget-tracker.png");
    failures += container.grab().save(plotPng) ? 0 : 1;

    ResultTableView table;
    table.resize(520, 180);
    table.show();
    table.resetModel(last);
    table.setJob(last);
    table.updateJobResults(last, false);
    table.refresh(false);
    table.resizeColumnToContents(0);
    table.resizeColumnToContents(1);
    // The model must already hold the job's results before rows can be ticked. Rows 0 and 2 are
    // engine speed and oil temperature if the table keeps the order of the job's results.
    table.tableModel()->setData(table.tableModel()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    table.tableModel()->setData(table.tableModel()->index(2, 0), Qt::Checked, Qt::CheckStateRole);
    settle(200);
    const QString tablePng = out + QStringLiteral("/resulttableview.png");
    failures += table.grab().save(tablePng) ? 0 : 1;

    std::printf("%s\n%s\n", qPrintable(plotPng), qPrintable(tablePng));
    // The exit code is 0 only if both pictures were saved.
    return failures == 0 ? 0 : 1;
}
