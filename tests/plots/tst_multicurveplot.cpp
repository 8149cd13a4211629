// The multi-curve plot window fed through the real result ring, and its settings dialog.

#include "core/cjob.h"
#include "core/cjobresult.h"
#include "core/cjobresultpair.h"
#include "core/jobqueue.h"
#include "core/jobresultring.h"
#include "plots/customqwtcurve.h"
#include "plots/plotcolours.h"
#include "plots/plotaxis.h"
#include "plots/ui/checkablelegenditem.h"
#include "plots/ui/multicurveplotsettingsdialog.h"
#include "plots/ui/multicurveplotwindow.h"
#include "plots/ui/plotlabelitem.h"
#include "plots/ui/plotwidget.h"
#include "plots/ui/zoomer.h"
#include "plotfixtures.h"

#include <QCheckBox>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

namespace {

CJobResult result(const char *name, int32_t format, double value = 0)
{
    CJobResult r;
    r.name = name;
    r.format = format;
    r.realValue = value;
    r.intValue = int16_t(value);
    r.text = QString::number(value);
    return r;
}

// A run of job jobName with a real, an int, a binary and a text result.
JobPtr run(const char *jobName, double value)
{
    auto job = JobPtr::create("DME", jobName);
    job->lastExecTime = QDateTime::currentMSecsSinceEpoch();
    job->addResult(result("RPM", CJobResult::FormatReal, value));
    job->addResult(result("TEMP", CJobResult::FormatInteger, value));
    job->addResult(result("RAW", CJobResult::FormatBinary));
    job->addResult(result("VIN", CJobResult::FormatText));
    return job;
}

CJobResultPair pair(const char *jobName, const char *resultName)
{
    CJobResultPair p;
    p.jobKey = QString::fromLatin1(jobName);
    p.resultName = resultName;
    return p;
}

QStringList names(const QList<CJobResultPair> &pairs)
{
    QStringList out;
    for (const CJobResultPair &p : pairs)
        out << p.jobKey + QLatin1Char(':') + QString::fromStdString(p.resultName);
    out.sort();
    return out;
}

void queue(const char *jobName)
{
    CJob job("DME", jobName);
    JobQueue::instance()->addJob(job);
}

} // namespace

class TestMultiCurvePlot : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void dialogPreChecksSelectedPairs();
    void dialogSelectAllThenOneUnchecked();
    void dialogEmptyOffer();
    void windowOffersNumbersOfQueuedJobs();
    void selectedPairsBecomeCurves();
    void curvesOfSeveralJobsKeepTheirOwnSamples();
    void legendUncheckHidesAndStopsAutoscale();
    void verticalZoom();
    void rubberBandZoomMode();
    void wheelTowardUserChangesNothing();
    void closingWhileJobsArrive();
};

void TestMultiCurvePlot::cleanup()
{
    for (const CJob &job : JobQueue::instance()->getJobs())
        JobQueue::instance()->removeJob(job);
}

void TestMultiCurvePlot::dialogPreChecksSelectedPairs()
{
    MultiCurvePlotSettingsDialog dialog;
    CJobResultPair selected = pair("A", "RPM");
    selected.resultDisplayName = "something else";
    selected.ecuName = "OTHER";
    dialog.setSelected({selected});
    dialog.setResults({pair("A", "RPM"), pair("A", "TEMP"), pair("B", "RPM")});
    auto *table = dialog.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(table->item(0, 0)->checkState(), Qt::Checked);
    QCOMPARE(table->item(1, 0)->checkState(), Qt::Unchecked);
    QCOMPARE(table->item(2, 0)->checkState(), Qt::Unchecked);
    // Without a translation the result shows its own name.
    QCOMPARE(table->item(1, 1)->text(), QStringLiteral("TEMP"));
    QCOMPARE(table->item(1, 2)->text(), QStringLiteral("TEMP"));
}

void TestMultiCurvePlot::dialogSelectAllThenOneUnchecked()
{
    MultiCurvePlotSettingsDialog dialog;
    dialog.setResults({pair("A", "RPM"), pair("A", "TEMP"), pair("B", "RPM")});
    auto *all = dialog.findChild<QCheckBox *>(QStringLiteral("chkSelectAll"));
    auto *table = dialog.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    all->setChecked(true);
    table->item(1, 0)->setCheckState(Qt::Unchecked);
    QSignalSpy changed(&dialog, &MultiCurvePlotSettingsDialog::settingsChanged);
    dialog.on_buttonBox_accepted();
    QCOMPARE(changed.size(), 1);
    QCOMPARE(names(changed.at(0).at(0).value<QList<CJobResultPair>>()), (QStringList{"A:RPM", "B:RPM"}));
    QVERIFY(all->isChecked());
    all->setChecked(false);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(table->item(row, 0)->checkState(), Qt::Unchecked);
}

void TestMultiCurvePlot::dialogEmptyOffer()
{
    MultiCurvePlotSettingsDialog dialog;
    dialog.setSelected({pair("GONE", "RPM")});
    dialog.setResults({});
    QSignalSpy changed(&dialog, &MultiCurvePlotSettingsDialog::settingsChanged);
    dialog.on_buttonBox_accepted();
    QCOMPARE(changed.size(), 1);
    QVERIFY(changed.at(0).at(0).value<QList<CJobResultPair>>().isEmpty());
}

void TestMultiCurvePlot::windowOffersNumbersOfQueuedJobs()
{
    MultiCurvePlotWindow window;
    QVERIFY(window.offeredPairs().isEmpty());
    queue("A");
    queue("B");
    JobResultRing::instance().publish(run("A", 1), 0);
    JobResultRing::instance().publish(run("B", 1), 0);
    JobResultRing::instance().publish(run("C", 1), 0); // run outside the queue
    QTRY_COMPARE(window.jobNames().size(), 3);
    // Binary and text results are no curves; C is not queued and leaves the table.
    QCOMPARE(names(window.offeredPairs()), (QStringList{"A:RPM", "A:TEMP", "B:RPM", "B:TEMP"}));
    QCOMPARE(window.jobNames().size(), 2);

    JobQueue::instance()->removeJob(CJob("DME", "A"));
    QTRY_COMPARE(window.jobNames(), QList<QString>{QStringLiteral("B")});
}

void TestMultiCurvePlot::selectedPairsBecomeCurves()
{
    MultiCurvePlotWindow window;
    window.resize(600, 400);
    window.show();
    JobResultRing::instance().publish(run("A", 1), 0);
    QTRY_COMPARE(window.jobNames().size(), 1);
    QVERIFY(!window.plot()->curveAt(0));

    window.plot()->onSettingsChanged({pair("A", "RPM"), pair("A", "TEMP")});
    for (int i = 2; i <= 4; ++i)
        JobResultRing::instance().publish(run("A", i), 0);
    QTRY_VERIFY(window.plot()->curveAt(1) && window.plot()->curveAt(1)->data()->size() == 4);
    QVERIFY(!window.plot()->curveAt(2));

    // Clearing drops the curves but keeps the selection.
    window.onDelete();
    QVERIFY(!window.plot()->curveAt(0));
    JobResultRing::instance().publish(run("A", 5), 0);
    QTRY_VERIFY(window.plot()->curveAt(1));
}

// A coolant temperature beside two engine speeds, the same result name in two jobs: every curve
// holds its own job's values, its legend line and value label entry are in its own pen colour, and
// the small curve is drawn stretched so that its maximum meets the engine speed's peak on the one
// value axis, while its label keeps the raw reading.
void TestMultiCurvePlot::curvesOfSeveralJobsKeepTheirOwnSamples()
{
    MultiCurvePlotWindow window;
    window.resize(900, 520);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QList<CJobResultPair> picked{pair("COOLANT", "TEMP_WERT"), pair("BLOCK", "SPEED_WERT"),
                                       pair("SPEED", "SPEED_WERT")};
    window.plot()->onSettingsChanged(picked);

    QHash<QString, QList<double>> sent;
    const qint64 start = QDateTime::currentMSecsSinceEpoch() + 50;
    auto publish = [&](const char *jobName, qint64 at, const char *resultName, double value) {
        auto job = JobPtr::create("DME", jobName);
        job->lastExecTime = at;
        job->addResult(result(resultName, CJobResult::FormatReal, value));
        // The speed jobs also carry a result of the coolant curve's name, not picked in them.
        if (qstrcmp(resultName, "TEMP_WERT") != 0)
            job->addResult(result("TEMP_WERT", CJobResult::FormatReal, value + 1000));
        sent[QString::fromLatin1(jobName)] << value;
        JobResultRing::instance().publish(job, 0);
    };
    constexpr int Runs = 60;
    for (int i = 0; i < Runs; ++i) {
        publish("COOLANT", start + 50 * i, "TEMP_WERT", 90.0 + (i % 7) * 0.5);
        publish("BLOCK", start + 50 * i + 10, "SPEED_WERT", 6500.0 - 20 * i);
        publish("SPEED", start + 50 * i + 20, "SPEED_WERT", 6499.0 - 25 * i);
    }
    PlotWidget *plot = window.plot();
    QTRY_COMPARE(plot->attachedCurves().size(), 3);
    QTRY_VERIFY(plot->curveAt(0)->data()->size() == Runs + 1 && plot->curveAt(1)->data()->size() == Runs + 1
                && plot->curveAt(2)->data()->size() == Runs + 1);
    // The value label shows the readings of its last rebuild; rebuild it now that all are in.
    plot->onSettingsChanged(picked);

    const CustomQwtCurve *coolant = nullptr;
    for (int k = 0; k < 3; ++k) {
        const CustomQwtCurve *curve = plot->curveAt(k);
        const QList<double> &values = sent.value(curve->resultPair().jobKey);
        QVERIFY(picked.contains(curve->resultPair()));
        for (int i = 0; i < Runs; ++i)
            QCOMPARE(curve->data()->y(i + 1), values.at(i));
        if (curve->resultPair().jobKey == QLatin1String("COOLANT"))
            coolant = curve;
    }
    QVERIFY(coolant);

    QCOMPARE(plot->legend->itemCount(), 3);
    for (int i = 0; i < plot->legend->itemCount(); ++i) {
        auto *item = qobject_cast<CheckableLegendItem *>(plot->legend->item(i));
        QVERIFY(item);
        auto *graph = qobject_cast<QCPGraph *>(item->plottable());
        const CustomQwtCurve *curve = nullptr;
        // Drawn in the curve's colour, made readable on the black canvas.
        const QColor canvas = plot->axisRect()->backgroundBrush().color();
        for (const CustomQwtCurve *candidate : plot->attachedCurves())
            if (PlotColours::curveOn(candidate->color(), canvas) == graph->pen().color())
                curve = candidate;
        QVERIFY(curve);
        QCOMPARE(graph->name(), curve->title());
        // The graph takes the curve's samples on the next replot, which may still be due.
        QTRY_COMPARE(graph->dataCount(), int(curve->data()->size()));
        QCOMPARE((graph->data()->constEnd() - 1)->value, curve->data()->lastY());
        const QString entry = QStringLiteral("<font color='%1'>%2: %3")
                                  .arg(PlotColours::textOn(curve->color(), canvas).name(), curve->title())
                                  .arg(curve->data()->lastY(), 0, 'f', 2);
        QVERIFY2(plot->valueLabel()->html().contains(entry), qPrintable(plot->valueLabel()->html()));
    }

    // The coolant's 93 reaches 6500 on the value axis; its first reading of 90 sits below.
    const QCPGraph *coolantGraph = nullptr;
    for (int i = 0; i < plot->graphCount(); ++i)
        if (plot->graph(i)->pen().color() == coolant->color())
            coolantGraph = plot->graph(i);
    QVERIFY(coolantGraph);
    auto drawn = [&](double raw) { return plot->yAxis->pixelToCoord(coolantGraph->valueAxis()->coordToPixel(raw)); };
    QCOMPARE(coolant->data()->maxY(), 93.0);
    QTRY_VERIFY(qAbs(drawn(93.0) - 6500.0) < 1.0);
    QVERIFY(qAbs(drawn(90.0) - 6500.0 * 90.0 / 93.0) < 1.0);
}

void TestMultiCurvePlot::legendUncheckHidesAndStopsAutoscale()
{
    MultiCurvePlotWindow window;
    window.show();
    window.plot()->onSettingsChanged({pair("A", "RPM")});
    JobResultRing::instance().publish(run("A", 1), 0);
    QTRY_VERIFY(window.plot()->curveAt(0));
    CustomQwtCurve *curve = window.plot()->curveAt(0);
    QVERIFY(window.plot()->isLeftAxisAutoScale());
    window.legendChecked(curve, false);
    QVERIFY(!curve->isVisible());
    QVERIFY(!window.plot()->isLeftAxisAutoScale());
    window.legendChecked(curve, true);
    QVERIFY(curve->isVisible());
    QVERIFY(!window.plot()->isLeftAxisAutoScale());
}

void TestMultiCurvePlot::verticalZoom()
{
    MultiCurvePlotWindow window;
    window.zoomer1()->setZoomBase(QRectF(0, 0, 1000, 100));
    window.zoomer2()->setZoomBase(QRectF(0, 0, 1000, 100));
    window.onZoomInVert();
    QCOMPARE(window.zoomer2()->zoomRect(), QRectF(0, 10, 1000, 80));
    window.onZoomOutVert();
    QCOMPARE(window.zoomer1()->zoomRect(), QRectF(0, -12.5, 1000, 125));
    QCOMPARE(window.plot()->plotAxis(PlotAxis::YLeft)->range().lower, -12.5);
}

void TestMultiCurvePlot::rubberBandZoomMode()
{
    MultiCurvePlotWindow window;
    window.resize(600, 400);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *button = window.findChild<QToolButton *>(QStringLiteral("btnZoomMode"));
    QVERIFY(button);
    button->click();
    QVERIFY(window.zoomer1()->isEnabled());
    const QCPRange before = window.plot()->plotAxis(PlotAxis::YLeft)->range();
    const QRect axisRect = window.plot()->axisRect()->rect();
    const QPoint quarter(axisRect.width() / 4, axisRect.height() / 4);
    const QPoint from = axisRect.topLeft() + quarter;
    const QPoint to = axisRect.bottomRight() - quarter;
    QTest::mousePress(window.plot(), Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(window.plot(), to);
    QTest::mouseRelease(window.plot(), Qt::LeftButton, Qt::NoModifier, to);
    QCOMPARE(window.zoomer1()->zoomRectIndex(), 1);
    const QCPRange after = window.plot()->plotAxis(PlotAxis::YLeft)->range();
    QVERIFY2(after.size() < before.size(), qPrintable(QStringLiteral("%1..%2 -> %3..%4, rect %5 %6 %7 %8").arg(before.lower).arg(before.upper).arg(after.lower).arg(after.upper).arg(window.zoomer1()->zoomRect().left()).arg(window.zoomer1()->zoomRect().top()).arg(window.zoomer1()->zoomRect().width()).arg(window.zoomer1()->zoomRect().height())));
    // The right button steps back to the base.
    QTest::mouseClick(window.plot(), Qt::RightButton, Qt::NoModifier, axisRect.center());
    QCOMPARE(window.zoomer1()->zoomRectIndex(), 0);
    button->click();
    QVERIFY(!window.zoomer1()->isEnabled());
}

void TestMultiCurvePlot::wheelTowardUserChangesNothing()
{
    MultiCurvePlotWindow window;
    window.zoomer1()->setZoomBase(QRectF(0, 0, 1000, 100));
    QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    event.accept();
    QCoreApplication::sendEvent(&window, &event);
    QVERIFY(!event.isAccepted());
    QCOMPARE(window.zoomer1()->zoomRect(), QRectF(0, 0, 1000, 100));
}

void TestMultiCurvePlot::closingWhileJobsArrive()
{
    for (int cycle = 0; cycle < 20; ++cycle) {
        auto *window = new MultiCurvePlotWindow;
        window->plot()->onSettingsChanged({pair("A", "RPM")});
        for (int i = 0; i < 50; ++i)
            JobResultRing::instance().publish(run("A", i), 0);
        QCoreApplication::processEvents();
        delete window;
    }
    QCoreApplication::processEvents();
}

QTEST_MAIN(TestMultiCurvePlot)
#include "tst_multicurveplot.moc"
