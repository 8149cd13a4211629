// Photographs the 2D chart with data in it, offscreen: a chart (AutoScale on, 12 x 10 cells) fed
// through the result ring with a minute of engine samples (speed, load, ignition angle), saved as
// <folder>/chart2d-<table>.png, one picture per table.
//   chartshot2d <folder>

#include "core/appsettings.h"
#include "core/datareceiver.h"
#include "core/jobmetatypes.h"
#include "core/jobresultring.h"
#include "plots/ui/basic2dchart.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <cmath>
#include <cstdio>

namespace {

bool save(const QPixmap &picture, const QString &path)
{
    const bool ok = !picture.isNull() && picture.save(path);
    std::printf("%s %s (%dx%d)\n", ok ? "saved" : "FAILED", qPrintable(path), picture.width(),
        picture.height());
    return ok;
}

// Fills in both the number and its text, the text rounded to two decimals: 2600 becomes "2600.00".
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
    // Each sample advances t by 0.05, so k = 1200 ends at t = 60. At k = 0 the speed is 2600, the
    // load about 81.98 and the angle about 4.74.
    const double t = k * 0.05;
    const double speed = 2600 + 1900 * std::sin(t * 0.37) + 500 * std::sin(t * 1.9);
    const double load = 50 + 38 * std::sin(t * 0.23 + 1.0) * std::cos(t * 0.11);
    const double angle = 8 + speed / 250.0 - load / 6.0 + 1.5 * std::sin(t * 3.1);
    JobPtr job(new CJob("DME", "STATUS_MESSWERTBLOCK_LESEN"));
    // chart2d() waits for exactly three entries in the cell list, so adding or dropping a result
    // here means changing that count too.
    job->addResult(real("STAT_MOTORDREHZAHL_WERT", "1/min", speed));
    job->addResult(real("STAT_LAST_WERT", "%", load));
    job->addResult(real("STAT_ZUENDWINKEL_WERT", "deg", angle));
    return job;
}

int chart2d(const QString &out)
{
    // The chart keeps its choices in the settings file; this one is thrown away.
    QTemporaryDir settingsDir;
    // Set before the chart is constructed, so it starts on the temporary file. settingsDir is
    // declared first and therefore outlives the chart.
    AppSettings::setFilePathForTesting(settingsDir.filePath(QStringLiteral("morva.ini")));
    Basic2DChart chart;
    chart.resize(1100, 700);
    chart.show();
    if (!QTest::qWaitFor([&chart] { return chart.receiver()->isDraining(); }, 5000)) {
        std::printf("FAILED: the chart's receiver does not drain\n");
        return 1;
    }
    // One sample goes ahead of the rest because the chart has to learn the result names before any
    // can be selected.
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
    // Clicked after the columns and the three results are chosen, and before the remaining samples
    // are published.
    chart.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    for (int k = 1; k <= 1200; ++k) {
        JobResultRing::instance().publish(engineSample(k), 0);
        // Publishing runs on the GUI thread, so the event loop gets 60 ms after every 100 samples,
        // twelve times in all, to let the chart work.
        if (k % 100 == 0)
            QTest::qWait(60);
    }
    // Gives the chart time to take in the last batch before the first picture.
    QTest::qWait(400);
    int failures = 0;
    auto *tabs = chart.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    for (int i = 0; i < tabs->count(); ++i) {
        // The grab shows the current page only, so each tab is brought forward and given 50 ms to
        // settle. The tab's title names the file, so two equal titles would overwrite one another.
        tabs->setCurrentIndex(i);
        QTest::qWait(50);
        failures += !save(
            chart.grab(), out + QStringLiteral("/chart2d-%1.png").arg(tabs->tabText(i).toLower()));
    }
    return failures;
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first. A
    // platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerJobMetaTypes();
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.setLogLevel(log4cplus::WARN_LOG_LEVEL);
    // Without an appender log4cplus complains on the error stream; this one swallows the output.
    root.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
    const QString out
        = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".")).absolutePath();
    // Saving a pixmap does not create missing folders.
    QDir().mkpath(out);
    const int failures = chart2d(out);
    std::printf("%d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
