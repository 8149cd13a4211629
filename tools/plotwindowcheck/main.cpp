// Job plot windows as a user meets them: start as morva starts, pick MSD80 in the job browser,
// double-click the measurement-block job and two single-value jobs, check two results of the
// block's plot window, then open the multi-curve window (F2) and pick three results of the queued
// jobs in its settings dialog. Saves <folder>/plotwindow.png and multicurve.png after a few seconds
// of live data from the EDIABAS stand-in, and prints what the windows hold.

#include "core/jobmetatypes.h"
#include "core/jobqueue.h"
#include "core/runtimelogcontroller.h"
#include "core/translationmgr.h"
#include "catalog/ui/ecujoblistwindow.h"
#include "plots/customqwtcurve.h"
#include "plots/ui/multicurveplotsettingsdialog.h"
#include "plots/ui/multicurveplotwindow.h"
#include "plots/ui/plotwidget.h"
#include "plots/ui/plotwidgetcontainer.h"
#include "plots/ui/plotwindow.h"
#include "plots/ui/resulttableview.h"
#include "shell/ui/appbootstrap.h"
#include "shell/ui/mainwindow.h"
#include "common/userdrive.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// Goes through the sub-windows in list order and returns the first plot window showing that job,
// or nullptr. Sub-windows holding another kind of widget fail the cast and are passed over.
PlotWindow *plotWindowOf(MainWindow &window, const char *jobName)
{
    for (QMdiSubWindow *sub : window.getSubWindowList()) {
        auto *plot = qobject_cast<PlotWindow *>(sub->widget());
        if (plot && plot->job().jobName == jobName)
            return plot;
    }
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    userdrive::startLikeMorva(app);

    const QString out = userdrive::outputFolder(argc, argv);
    // Counts the steps that went wrong while the run carries on. Steps the rest cannot do without
    // return 1 at once instead.
    int failures = 0;

    auto window = userdrive::showMainWindow(QSize(1500, 950));
    QListWidget *jobs = userdrive::pickEcu(*window, QStringLiteral("MSD80"));
    if (!jobs)
        return 1;

    // The measurement block with four values, queued with its argument as a custom job is.
    const char *block = "STATUS_MESSWERTBLOCK_LESEN";
    CJob blockJob("MSD80", block);
    blockJob.displayName = "Measurement block";
    blockJob.argument = "0;NMOT;TMOT;TOEL;TANS";
    // The plot window is opened only if the queue accepted the job. Otherwise the lookup further
    // down finds none and the run ends there.
    if (JobQueue::instance()->addJob(blockJob)) {
        blockJob.argument = "0;NMOT;TMOT;TOEL;TANS";
        window->openPlotWindow(blockJob, Qt::WindowFlags())->show();
        std::printf("started %s %s\n", block, blockJob.argument.c_str());
    }
    failures += !userdrive::startJob(jobs, "STATUS_MOTORDREHZAHL");
    failures += !userdrive::startJob(jobs, "STATUS_KUEHLMITTELTEMPERATUR");

    PlotWindow *plot = plotWindowOf(*window, block);
    if (!plot) {
        std::printf("FAILED: no plot window for %s\n", block);
        return 1;
    }
    // The parent is the MDI frame around the plot window, so size and position apply inside the
    // main window. raise() brings it above whatever the two later job starts opened.
    plot->parentWidget()->resize(1000, 640);
    plot->parentWidget()->move(20, 20);
    plot->parentWidget()->raise();
    // Rows appear only once results have come in, and the loop below needs them to find something
    // to tick.
    if (!QTest::qWaitFor([plot] { return plot->tableView()->rowCount() > 0; }, 10000)) {
        std::printf("FAILED: the plot window's table stayed empty\n");
        return 1;
    }
    // Two numeric results get a plot each.
    QAbstractItemModel *model = plot->tableView()->model();
    int checked = 0;
    // Text results are skipped and the loop ends at the second numeric one: with rows text, real,
    // real, real it ticks rows 1 and 2 and never reaches row 3. The same row number is used on
    // tableModel() and on the view's model(), so both must keep the same row order.
    for (int row = 0; row < model->rowCount() && checked < 2; ++row) {
        const auto result = plot->tableView()->tableModel()->cellData(row, 0).value<CJobResult>();
        if (result.format == CJobResult::FormatReal || result.format == CJobResult::FormatInteger
            || result.format == CJobResult::FormatLong) {
            model->setData(model->index(row, 0), Qt::Checked, Qt::CheckStateRole);
            ++checked;
        }
    }
    std::printf("plot window: %d rows, %lld plots\n", plot->tableView()->rowCount(),
        qlonglong(plot->plotWidgets().size()));
    // Gives the ticked plots time to gather live data; fewer than three samples count as a failure
    // below.
    QTest::qWait(5000);
    for (PlotWidgetContainer *container : plot->plotWidgets()) {
        const CustomQwtCurve *curve = container->plotWidget()->curveAt(0);
        std::printf("  %s: %lld samples\n", container->resultPair().resultName.c_str(),
            curve ? qlonglong(curve->data()->size()) : 0LL);
        // The null test comes first, so a plot without a curve counts as a failure and is never
        // dereferenced.
        failures += !curve || curve->data()->size() < 3;
    }
    std::printf(
        "  status: '%s', %s\n", qPrintable(plot->statusText()), qPrintable(plot->throughputText()));
    failures += !userdrive::save(plot->parentWidget(), out + QStringLiteral("/plotwindow.png"));

    window->findChild<QAction *>(QStringLiteral("actionMulti_plot_window"))->trigger();
    // trigger() runs the action's slots before it returns, so the new window is already the last
    // in the list.
    QMdiSubWindow *multiSub = window->getSubWindowList().last();
    auto *multi = qobject_cast<MultiCurvePlotWindow *>(multiSub->widget());
    if (!multi) {
        std::printf("FAILED: Multi plot opened no multi-curve window\n");
        return 1;
    }
    multiSub->resize(900, 520);
    multiSub->move(120, 260);
    QTest::qWait(1500);
    // What the dialog offers; the user ticks the two single values and one block value.
    QList<CJobResultPair> offered = multi->offeredPairs();
    QList<CJobResultPair> picked;
    // Takes each pair of another job but only the first of the block, three at most. If the offer
    // is block A, block B, speed, coolant, then A is taken, B is refused because A is already
    // picked, and the two others fill the list.
    for (const CJobResultPair &pair : offered) {
        const bool single = pair.jobKey != QLatin1String(block);
        const bool firstOfBlock = pair.jobKey == QLatin1String(block)
            && std::none_of(picked.cbegin(), picked.cend(),
                [block](const CJobResultPair &p) { return p.jobKey == QLatin1String(block); });
        if ((single || firstOfBlock) && picked.size() < 3)
            picked.append(pair);
    }
    MultiCurvePlotSettingsDialog dialog;
    // The dialog is never shown: calling its accept slot below stands for the click on OK. The
    // connection must be made before that call, or the plot would miss the settings.
    QObject::connect(&dialog, &MultiCurvePlotSettingsDialog::settingsChanged, multi->plot(),
        &PlotWidget::onSettingsChanged);
    dialog.setSelected(picked);
    dialog.setResults(offered);
    dialog.on_buttonBox_accepted();
    std::printf("multi-curve: %lld pairs offered, %lld picked\n", qlonglong(offered.size()),
        qlonglong(picked.size()));
    QTest::qWait(6000);
    multi->setLegendsChecked();
    int curves = 0;
    // curveAt() returning null marks the end, so the counter ends up as the number of curves.
    while (const CustomQwtCurve *curve = multi->plot()->curveAt(curves)) {
        std::printf("  %s %s: %lld samples\n", qPrintable(curve->resultPair().jobKey),
            curve->resultPair().resultName.c_str(), qlonglong(curve->data()->size()));
        ++curves;
    }
    // Exactly the three picks must have become curves; if fewer were offered, this counts as a
    // failure too.
    failures += curves != 3;
    failures += !userdrive::save(multiSub, out + QStringLiteral("/multicurve.png"));
    failures += !userdrive::save(window.get(), out + QStringLiteral("/mainwindow.png"));

    window->close();
    // Destroys the main window while the application object still exists. The pointers taken from
    // it, such as plot, multi and jobs, must not be used after this.
    window.reset();
    std::printf("closed; %d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
