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
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QImage>
#include <QSet>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>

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
    void valuesLandWhereTheirAxesSay();
    void pickerShowsEachNameOnce();
    void legendUncheckHidesAndStopsAutoscale();
    void verticalZoom();
    void rubberBandZoomMode();
    void wheelTowardUserChangesNothing();
    void closingWhileJobsArrive();
    void plotTakesTheWindowsWidth_data();
    void plotTakesTheWindowsWidth();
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
    QCOMPARE(
        names(changed.at(0).at(0).value<QList<CJobResultPair>>()), (QStringList{"A:RPM", "B:RPM"}));
    QVERIFY(all->isChecked());
    all->setChecked(false);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(table->item(row, 0)->checkState(), Qt::Unchecked);
}

void TestMultiCurvePlot::pickerShowsEachNameOnce()
{
    MultiCurvePlotSettingsDialog dialog;
    dialog.setResults({pair("A", "RPM"), pair("A", "TEMP")});
    auto *table = dialog.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    // Without translations the result name column would repeat the result column.
    QVERIFY(table->isColumnHidden(2));
    QVERIFY(!table->isColumnHidden(0) && !table->isColumnHidden(1));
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
// the small curve is drawn at its own readings on an axis of its own, never stretched to the
// engine speed's scale.
void TestMultiCurvePlot::curvesOfSeveralJobsKeepTheirOwnSamples()
{
    MultiCurvePlotWindow window;
    window.resize(900, 520);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QList<CJobResultPair> picked{
        pair("COOLANT", "TEMP_WERT"), pair("BLOCK", "SPEED_WERT"), pair("SPEED", "SPEED_WERT")};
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
    QTRY_VERIFY(plot->curveAt(0)->data()->size() == Runs + 1
        && plot->curveAt(1)->data()->size() == Runs + 1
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
        // Every reading, the placeholder the curve starts with aside.
        QTRY_COMPARE(
            graph->dataCount(), int(curve->data()->size() - curve->data()->firstMeasuredIndex()));
        QCOMPARE((graph->data()->constEnd() - 1)->value, curve->data()->lastY());
        const QString entry
            = QStringLiteral("<font color='%1'>%2: %3")
                  .arg(PlotColours::textOn(curve->color(), canvas).name(), curve->title())
                  .arg(curve->data()->lastY(), 0, 'f', 2);
        QVERIFY2(
            plot->valueLabel()->html().contains(entry), qPrintable(plot->valueLabel()->html()));
    }

    // The coolant's 93 is drawn at 93 of its own axis, which spans its readings and not the speeds'.
    const QCPGraph *coolantGraph = nullptr;
    for (int i = 0; i < plot->graphCount(); ++i)
        if (plot->graph(i)->pen().color()
            == PlotColours::curveOn(coolant->color(), plot->axisRect()->backgroundBrush().color()))
            coolantGraph = plot->graph(i);
    QVERIFY(coolantGraph);
    const QCPAxis *coolantAxis = plot->valueAxisOf(coolant);
    QVERIFY(coolantAxis
        != plot->valueAxisOf(plot->curveAt(0) == coolant ? plot->curveAt(1) : plot->curveAt(0)));
    auto drawn = [&](double raw) {
        return coolantAxis->pixelToCoord(coolantGraph->valueAxis()->coordToPixel(raw));
    };
    QCOMPARE(coolant->data()->maxY(), 93.0);
    QTRY_VERIFY(qAbs(drawn(93.0) - 93.0) < 0.01);
    QVERIFY(qAbs(drawn(90.0) - 90.0) < 0.01);
    QVERIFY(coolantAxis->range().contains(90.0) && coolantAxis->range().contains(93.0));
    QVERIFY(coolantAxis->range().upper < 200.0);
}

namespace {

// True when the image has a pixel of colour within rows [row - reach, row + reach] of column.
// Within reach rows of row, in column or a column beside it: a sample's point lands on one pixel
// column or its neighbour depending on how the line's end points are rounded, which on a steep
// segment moves the line by a few rows within a column.
bool colourNear(const QImage &image, int column, int row, int reach, QRgb colour)
{
    for (int x = qMax(0, column - 1); x <= qMin(image.width() - 1, column + 1); ++x)
        for (int y = qMax(0, row - reach); y <= qMin(image.height() - 1, row + reach); ++y)
            if ((image.pixel(x, y) & 0xffffff) == (colour & 0xffffff))
                return true;
    return false;
}

// The rows of column in [top, bottom] that hold colour.
QList<int> rowsOf(const QImage &image, int column, int top, int bottom, QRgb colour)
{
    QList<int> rows;
    for (int y = qMax(0, top); y <= qMin(image.height() - 1, bottom); ++y)
        if ((image.pixel(column, y) & 0xffffff) == (colour & 0xffffff))
            rows << y;
    return rows;
}

} // namespace

// Engine speed, coolant temperature and battery voltage, three units: the rendered window is read
// back pixel by pixel, and every reading lies on the row its own axis gives it; nothing is drawn
// before the first reading (no ramp up from zero), and each axis is labelled with its unit.
void TestMultiCurvePlot::valuesLandWhereTheirAxesSay()
{
    MultiCurvePlotWindow window;
    window.resize(900, 560);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    PlotWidget *plot = window.plot();
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    plot->setStartTime(start);
    const QList<CJobResultPair> picked{
        pair("RPM", "N_WERT"), pair("COOLANT", "TEMP_WERT"), pair("UBATT", "U_WERT")};
    plot->onSettingsChanged(picked);

    struct Series
    {
        const char *job;
        const char *result;
        const char *unit;
        double (*value)(int);
    };
    const Series series[] = {
        {"RPM", "N_WERT", "1/min", [](int i) { return 800.0 + 60.0 * i; }},
        {"COOLANT", "TEMP_WERT", "°C", [](int i) { return 91.2 - 0.1 * (i % 5); }},
        {"UBATT", "U_WERT", "V", [](int i) { return 14.05 - 0.04 * i; }},
    };
    constexpr int Runs = 40;
    constexpr qint64 FirstAt = 3000;
    for (int i = 0; i < Runs; ++i) {
        for (const Series &s : series) {
            auto job = JobPtr::create("DME", s.job);
            job->lastExecTime = start + FirstAt + 250 * i;
            CJobResult r = result(s.result, CJobResult::FormatReal, s.value(i));
            r.unit = s.unit;
            job->addResult(r);
            JobResultRing::instance().publish(job, 0);
        }
    }
    QTRY_COMPARE(plot->attachedCurves().size(), 3);
    QTRY_VERIFY(plot->curveAt(0)->data()->size() == Runs + 1
        && plot->curveAt(1)->data()->size() == Runs + 1
        && plot->curveAt(2)->data()->size() == Runs + 1);
    plot->redrawAllCurves();
    QTRY_VERIFY(!plot->isRedrawPending());
    plot->replot();
    const QImage image = plot->grab().toImage();
    QVERIFY(image.width() >= plot->width());
    if (qEnvironmentVariableIsSet("MORVA_SCREENSHOT_DIR"))
        window.grab().save(qEnvironmentVariable("MORVA_SCREENSHOT_DIR")
            + QStringLiteral("/multicurve-three-units.png"));

    // The plot was given its space at once.
    QVERIFY2(
        plot->axisRect()->height() >= 150, qPrintable(QString::number(plot->axisRect()->height())));
    const QRect canvas = plot->axisRect()->rect();
    const QColor background = plot->axisRect()->backgroundBrush().color();
    QSet<const QCPAxis *> axes;
    for (const CustomQwtCurve *curve : plot->attachedCurves()) {
        const Series *s = nullptr;
        for (const Series &candidate : series)
            if (curve->resultPair().jobKey == QLatin1String(candidate.job))
                s = &candidate;
        QVERIFY(s);
        const QCPAxis *axis = plot->valueAxisOf(curve);
        axes.insert(axis);
        QVERIFY(axis->visible());
        QCOMPARE(axis->label(), QString::fromUtf8(s->unit));
        const QRgb pen = PlotColours::curveOn(curve->color(), background).rgb();
        for (int i : {2, 13, 27, 38}) {
            const double value = s->value(i);
            QVERIFY(axis->range().contains(value));
            const int column = int(std::lround(plot->xAxis->coordToPixel(curve->data()->x(i + 1))));
            const int row = int(std::lround(axis->coordToPixel(value)));
            QVERIFY(canvas.contains(column, row));
            QVERIFY2(colourNear(image, column, row, 2, pen),
                qPrintable(QStringLiteral("%1 = %2 not at row %3 of column %4; drawn at %5")
                               .arg(curve->title())
                               .arg(value)
                               .arg(row)
                               .arg(column)
                               .arg([&] {
                                   QStringList rows;
                                   for (int y :
                                       rowsOf(image, column, canvas.top(), canvas.bottom(), pen))
                                       rows << QString::number(y);
                                   return rows.join(QLatin1Char(','));
                               }())));
            // Nowhere else in that column: only the segments to the neighbouring readings pass
            // through it, not a line drawn against another axis.
            int low = row;
            int high = row;
            for (int j : {i - 1, i + 1}) {
                const int neighbour = int(std::lround(axis->coordToPixel(s->value(j))));
                low = std::min(low, neighbour);
                high = std::max(high, neighbour);
            }
            for (int y : rowsOf(image, column, canvas.top(), canvas.bottom(), pen))
                QVERIFY2(y >= low - 2 && y <= high + 2,
                    qPrintable(QStringLiteral("%1 also at row %2").arg(curve->title()).arg(y)));
        }
        // Before the first reading the canvas holds nothing of the curve.
        const int firstColumn = int(plot->xAxis->coordToPixel(curve->data()->x(1)));
        for (int column = int(plot->xAxis->coordToPixel(0)) + 2; column < firstColumn - 2;
             column += 3)
            QVERIFY2(rowsOf(image, column, canvas.top(), canvas.bottom(), pen).isEmpty(),
                qPrintable(QStringLiteral("%1 drawn at column %2 before its first reading")
                               .arg(curve->title())
                               .arg(column)));
    }
    QCOMPARE(axes.size(), 3);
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
    QVERIFY2(after.size() < before.size(),
        qPrintable(QStringLiteral("%1..%2 -> %3..%4, rect %5 %6 %7 %8")
                       .arg(before.lower)
                       .arg(before.upper)
                       .arg(after.lower)
                       .arg(after.upper)
                       .arg(window.zoomer1()->zoomRect().left())
                       .arg(window.zoomer1()->zoomRect().top())
                       .arg(window.zoomer1()->zoomRect().width())
                       .arg(window.zoomer1()->zoomRect().height())));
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
    QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    event.accept();
    QCoreApplication::sendEvent(&window, &event);
    QVERIFY(!event.isAccepted());
    QCOMPARE(window.zoomer1()->zoomRect(), QRectF(0, 0, 1000, 100));
}

void TestMultiCurvePlot::closingWhileJobsArrive()
{
    const int cursorsBefore = JobResultRing::instance().liveCursors();
    for (int cycle = 0; cycle < 20; ++cycle) {
        auto *window = new MultiCurvePlotWindow;
        window->plot()->onSettingsChanged({pair("A", "RPM")});
        for (int i = 0; i < 50; ++i)
            JobResultRing::instance().publish(run("A", i), 0);
        QCoreApplication::processEvents();
        delete window;
    }
    QCoreApplication::processEvents();
    // Each window gave its reader of the ring back, and a window opened afterwards takes the next
    // run.
    QCOMPARE(JobResultRing::instance().liveCursors(), cursorsBefore);
    MultiCurvePlotWindow window;
    JobResultRing::instance().publish(run("A", 100), 0);
    QTRY_COMPARE(window.jobNames().size(), 1);
}

void TestMultiCurvePlot::plotTakesTheWindowsWidth_data()
{
    QTest::addColumn<bool>("withCurves");
    QTest::newRow("just opened") << false;
    QTest::newRow("with curves") << true;
}

// In a sub-window of the size the main window opens it at, before any curve is picked and after:
// the curves get the plot's width (an empty legend once held them to a few pixels), and the time
// labels stand apart from each other.
void TestMultiCurvePlot::plotTakesTheWindowsWidth()
{
    QFETCH(bool, withCurves);
    QMdiArea area;
    area.resize(1200, 800);
    auto *window = new MultiCurvePlotWindow;
    QMdiSubWindow *sub = area.addSubWindow(window);
    area.show();
    window->show();
    sub->resize(600, 400);
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    PlotWidget *plot = window->plot();
    if (withCurves) {
        plot->onSettingsChanged({pair("A", "RPM"), pair("A", "TEMP")});
        for (int i = 1; i <= 3; ++i)
            JobResultRing::instance().publish(run("A", i), 0);
        QTRY_VERIFY(plot->curveAt(1) && plot->curveAt(1)->data()->size() > 3);
    }
    QTRY_VERIFY(!plot->isResizing() && !plot->isRedrawPending());
    plot->replot();

    const QRect curves = plot->axisRect()->rect();
    QVERIFY2(curves.width() >= plot->width() * 3 / 4,
        qPrintable(
            QStringLiteral("curves %1 px of a %2 px plot").arg(curves.width()).arg(plot->width())));
    QVERIFY(curves.height() >= plot->height() / 2);

    const QVector<double> ticks = plot->xAxis->tickVector();
    const QVector<QString> labels = plot->xAxis->tickVectorLabels();
    QVERIFY(ticks.size() >= 2);
    const QFontMetrics metrics(plot->xAxis->tickLabelFont());
    double lastRight = -1e9;
    for (int i = 0; i < ticks.size(); ++i) {
        const double centre = plot->xAxis->coordToPixel(ticks.at(i));
        const double half = metrics.horizontalAdvance(labels.at(i)) / 2.0;
        QVERIFY2(centre - half > lastRight,
            qPrintable(QStringLiteral("\"%1\" at %2 px overlaps the label before it")
                           .arg(labels.at(i))
                           .arg(centre)));
        lastRight = centre + half;
    }
    if (qEnvironmentVariableIsSet("MORVA_SCREENSHOT_DIR"))
        sub->grab().save(qEnvironmentVariable("MORVA_SCREENSHOT_DIR")
            + QStringLiteral("/multicurve-opened-%1.png")
                  .arg(withCurves ? QStringLiteral("with-curves") : QStringLiteral("empty")));
}

QTEST_MAIN(TestMultiCurvePlot)
#include "tst_multicurveplot.moc"
