// The time plot on screen (offscreen platform): pages that follow the data, span steps, the scroll
// bar of its container, drawing only the curve layer between page changes, the value label, the
// curve tracker under the mouse, the legend check boxes, the history notice, the played mark and
// the teardown.

#include "plots/ui/plotwidget.h"
#include "plots/customqwtcurve.h"
#include "plots/plotaxis.h"
#include "plots/plotcolours.h"
#include "plots/plotwidgetdata.h"
#include "plots/ui/checkablelegenditem.h"
#include "plots/ui/curvetracker.h"
#include "plots/ui/customtimescaledraw.h"
#include "plots/ui/plotlabelitem.h"
#include "plots/ui/plotmagnifier.h"
#include "plots/ui/plotpanner.h"
#include "plots/ui/plotwidgetcontainer.h"
#include "core/jobmetatypes.h"
#include "core/playedjob.h"
#include "plotfixtures.h"

#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

namespace {

// Epoch milliseconds that stand for time zero on the plots here. Jobs are stamped Start + elapsed,
// so the axis values expected below are plain elapsed times: a job at Start + 45000 is drawn at
// 45000.
constexpr qint64 Start = 1700000000000;

// A plot inside a container that is really on screen, for the tests that need layout, mouse
// events, the scroll bar or finished redraws. Tests of paging arithmetic alone build a bare
// PlotWidget instead.
class Fixture
{
public:
    Fixture()
    {
        container.resize(640, 360);
        container.show();
        plot = container.plotWidget();
        QVERIFY(QTest::qWaitForWindowExposed(&container));
        // Showing the container resizes the plot, and flushRedraw() draws nothing while a resize
        // is going on, so the fixture waits for that to end before a test asks for a redraw.
        QTRY_VERIFY(!plot->isResizing());
        // A new plot takes the current clock as its start time, which is later than Start, and
        // jobs older than the start time are dropped. Without this line the jobs made here would
        // leave no curve.
        plot->setStartTime(Start);
        // A new plot does not plot all results. With nothing selected either, no job would make a
        // curve unless this is switched on.
        plot->setPlotAllResults(true);
    }

    // Feeds one job and waits until every new curve is attached.
    void feed(const CJob &job)
    {
        // Results are handed over one at a time, each with the job that carries it, by a direct
        // call. Curves come into being in the data object here, but attaching them to the plot
        // waits for a queued signal.
        for (const CJobResult &r : job.results)
            plot->onJobResultUpdated(r, job, 0);
        // Runs the event loop until the queued signals have been handled. When the job only
        // extends known curves the two counts already match.
        QTRY_COMPARE(plot->attachedCurves().size(), plot->data()->curves().size());
    }

    // redrawCurve() only marks a redraw as pending; flushRedraw() carries it out now and returns
    // whether it drew. Feed a job first: without a curve curveAt(0) is null, and a null request is
    // ignored.
    void redraw()
    {
        plot->redrawCurve(plot->curveAt(0));
        QVERIFY(plot->flushRedraw());
    }

    PlotWidgetContainer container;
    // Borrowed from the container, which hands it out in the constructor; the fixture never
    // deletes it.
    PlotWidget *plot = nullptr;
};

// Job name and result name are fixed, so repeated calls extend one and the same curve. Its display
// title drops the prefix and suffix of the result name, which is why labels are searched for
// "RPM".
CJob rpmJob(qint64 elapsed, const QString &value)
{
    return plottest::job("J", Start + elapsed, {{"STAT_RPM_WERT", value}});
}

// Both bounds as one value, so that a single QCOMPARE checks lower and upper together. Pairs are
// compared exactly, without the tolerance QCOMPARE allows for a lone double.
QPair<double, double> range(QCPAxis *axis)
{
    return {axis->range().lower, axis->range().upper};
}

} // namespace

class TestPlotWidget : public QObject
{
    Q_OBJECT

private slots:
    // Done once before all tests, because queued signals and QSignalSpy can carry only types that
    // Qt's meta-type system knows.
    void initTestCase() { registerJobMetaTypes(); }
    // Runs before every test and every data row, so each starts with a settings folder of its own.
    // A test's plots are local to its function and are gone before cleanup() releases the folder.
    void init() { m_settings.reset(new plottest::SettingsFolder); }
    void cleanup() { m_settings.reset(); }

    void newPlotShowsTwentySeconds()
    {
        // Clock readings on either side of the constructor bracket the start time the plot took
        // for itself, so the check further down needs no tolerance.
        const qint64 madeFrom = QDateTime::currentMSecsSinceEpoch();
        PlotWidget plot;
        const qint64 madeTo = QDateTime::currentMSecsSinceEpoch();
        QCOMPARE(range(plot.xAxis), qMakePair(0.0, 20000.0));
        QCOMPARE(plot.scaleWidth(), 20000);
        QCOMPARE(plot.scaleMax(), 20000);
        QVERIFY(plot.isFollowing());
        QVERIFY(plot.isLeftAxisAutoScale());
        QVERIFY(!plot.data()->plotAllResults());
        QVERIFY(dynamic_cast<CustomTimeScaleDraw *>(plot.xAxis->ticker().data()));
        QCOMPARE(CustomTimeScaleDraw::label(0), QStringLiteral(" 0:00"));
        QCOMPARE(CustomTimeScaleDraw::label(20000), QStringLiteral(" 0:20"));
        QCOMPARE(plot.axisRect()->backgroundBrush().color(), QColor(Qt::black));
        QVERIFY(plot.data()->startTime() >= madeFrom && plot.data()->startTime() <= madeTo);
        QVERIFY(!plot.ownThread());
        QVERIFY(plot.curveLayer()->mode() == QCPLayer::lmBuffered);
    }

    void ownThreadRunsUntilTheDataObjectGoes()
    {
        // The second argument asks for a thread of its own. Qt aborts the program when a QThread
        // is destroyed while still running, so coming back from the delete is itself part of the
        // test.
        auto *plot = new PlotWidget(nullptr, true);
        QVERIFY(plot->ownThread());
        QVERIFY(plot->ownThread()->isRunning());
        // The data object stays in the caller's thread even though the plot has started another
        // one.
        QVERIFY(plot->data()->thread() == QThread::currentThread());
        delete plot; // waits for the thread to finish
    }

    void followingPlotTurnsThePage()
    {
        Fixture f;
        QSignalSpy scale(f.plot, &PlotWidget::scaleChanged);
        // Pages are 20000 wide and start at multiples of that width. 45000 / 20000 gives two full
        // pages, so the plot shows the third, 40000 to 60000. The scroll bar counts from 1 and
        // therefore stands at 3 of 3.
        f.feed(rpmJob(45000, QStringLiteral("812.5")));
        f.redraw();
        QCOMPARE(range(f.plot->xAxis), qMakePair(40000.0, 60000.0));
        QCOMPARE(f.plot->scaleMax(), 60000);
        QVERIFY(!scale.isEmpty());
        QCOMPARE(scale.last().at(0).toInt(), int(PlotAxis::XBottom));
        QCOMPARE(scale.last().at(1).toDouble(), 40000.0);
        QCOMPARE(scale.last().at(2).toDouble(), 60000.0);
        QCOMPARE(f.container.scrollBar()->maximum(), 3);
        QCOMPARE(f.container.scrollBar()->value(), 3);
        QVERIFY(f.plot->isFollowing());
    }

    void plotThatDoesNotFollowStillReportsPages()
    {
        Fixture f;
        f.feed(rpmJob(45000, QStringLiteral("1")));
        f.redraw();
        // Page 2 of 3 is 20000 to 40000. Moving to a page other than the last one stops the plot
        // from following the data.
        f.container.scrollBar()->setValue(2);
        QVERIFY(!f.plot->isFollowing());
        QCOMPARE(range(f.plot->xAxis), qMakePair(20000.0, 40000.0));

        // Made after the scroll bar was moved, so it records only what the next job causes. 65000
        // opens the page 60000 to 80000: the signal names that page and the scroll bar gains a
        // fourth step, while the axis and the bar's value stay where the user left them.
        QSignalSpy scale(f.plot, &PlotWidget::scaleChanged);
        f.feed(rpmJob(65000, QStringLiteral("2")));
        f.redraw();
        QCOMPARE(range(f.plot->xAxis), qMakePair(20000.0, 40000.0));
        QCOMPARE(scale.count(), 1);
        QCOMPARE(scale.at(0).at(1).toDouble(), 60000.0);
        QCOMPARE(f.container.scrollBar()->maximum(), 4);
        QCOMPARE(f.container.scrollBar()->value(), 2);

        // Choosing the last page makes the plot follow again; no separate call is needed.
        f.container.scrollBar()->setValue(4);
        QVERIFY(f.plot->isFollowing());
        QCOMPARE(range(f.plot->xAxis), qMakePair(60000.0, 80000.0));
    }

    void sliderPagesDoNotReport()
    {
        PlotWidget plot;
        // Moves the data's time without any job, so nothing has turned the page yet. The two span
        // steps, 20000 to 25000 and back, make the plot work out the page that holds 45000.
        plot.data()->setLastElapsedF(45000);
        plot.zoomOut();
        plot.zoomIn(); // back to 20000 wide, scaleMax 60000
        QCOMPARE(plot.scaleMax(), 60000);
        QSignalSpy scale(&plot, &PlotWidget::scaleChanged);
        plot.onSliderValueChanged(2);
        QCOMPARE(range(plot.xAxis), qMakePair(20000.0, 40000.0));
        QVERIFY(!plot.isFollowing());
        plot.onSliderValueChanged(3);
        QVERIFY(plot.isFollowing());
        // Neither slider move sent scaleChanged, although the first one changed the axis range. A
        // page turned by data or by a span step does send it.
        QCOMPARE(scale.count(), 0);
    }

    void spanStepsRepage()
    {
        PlotWidget plot;
        plot.data()->setLastElapsedF(45000);
        QSignalSpy scale(&plot, &PlotWidget::scaleChanged);
        // The step goes from 20000 down to 15000 and pages anew around the last time. 45000 /
        // 15000 is exactly 3, and a time on a page border belongs to the page that begins there:
        // 45000 to 60000.
        plot.zoomIn();
        QCOMPARE(plot.scaleWidth(), 15000);
        QCOMPARE(range(plot.xAxis), qMakePair(45000.0, 60000.0));
        QCOMPARE(scale.count(), 1);
        // More steps than it takes to reach the narrowest width, to show that the width stops at
        // 100 instead of falling to zero. One step out then gives 200, and since 45000 is a
        // multiple of 200 the page starts right there.
        for (int i = 0; i < 30; ++i)
            plot.zoomIn();
        QCOMPARE(plot.scaleWidth(), 100);
        plot.zoomOut();
        QCOMPARE(plot.scaleWidth(), 200);
        QCOMPARE(range(plot.xAxis), qMakePair(45000.0, 45200.0));

        // On the value side the step called in takes the next wider span, whereas zoomIn() narrows
        // the time span. The right axis always starts at 0 here and ends at the span, and one step
        // back restores the old span exactly.
        const int ySpan = plot.ySpan();
        plot.yZoomIn();
        QCOMPARE(plot.ySpan(), PlotPaging::widerSpan(ySpan));
        QCOMPARE(range(plot.yAxis2), qMakePair(0.0, double(plot.ySpan())));
        plot.yZoomOut();
        QCOMPARE(plot.ySpan(), ySpan);
    }

    void wheelSteps()
    {
        Fixture f;
        const QPoint centre = f.plot->axisRect()->rect().center();
        // An angle delta of 120 is one notch of an ordinary mouse wheel. The event is placed at
        // the centre of the curve area and sent directly, so it has been handled when sendEvent()
        // returns. Away from the user widens the time span, towards the user narrows it.
        QWheelEvent away(centre, f.plot->mapToGlobal(centre), QPoint(), QPoint(0, 120),
            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(f.plot, &away);
        QCOMPARE(f.plot->scaleWidth(), 25000);
        QWheelEvent toward(centre, f.plot->mapToGlobal(centre), QPoint(), QPoint(0, -120),
            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(f.plot, &toward);
        QCOMPARE(f.plot->scaleWidth(), 20000);
        // Read after the two plain notches, so that the factor below measures the shifted notch
        // alone.
        const auto yBefore = range(f.plot->yAxis);
        // With Shift held the same notch does two things: the time span still steps from 20000 to
        // 15000, and the value axis shrinks to 0.9 of its size. Changing the value axis by hand
        // also ends its automatic scaling.
        QWheelEvent shifted(centre, f.plot->mapToGlobal(centre), QPoint(), QPoint(0, -120),
            Qt::NoButton, Qt::ShiftModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(f.plot, &shifted);
        QCOMPARE(f.plot->scaleWidth(), 15000);
        // The magnifier narrowed the value axis by its wheel factor, about the centre.
        QCOMPARE(f.plot->yAxis->range().size(), (yBefore.second - yBefore.first) * 0.9);
        QVERIFY(!f.plot->isLeftAxisAutoScale());
    }

    // In each row one factor is 1.0, so the row also proves that the other axis keeps its size.
    // The directions differ between the pairs: the lower key widens time but narrows values.
    void keysRescaleOneAxis_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<double>("xFactor");
        QTest::addColumn<double>("yFactor");
        QTest::newRow("1 wider time") << int(Qt::Key_1) << 1.1 << 1.0;
        QTest::newRow("2 narrower time") << int(Qt::Key_2) << 0.9 << 1.0;
        QTest::newRow("3 narrower values") << int(Qt::Key_3) << 1.0 << 0.9;
        QTest::newRow("4 wider values") << int(Qt::Key_4) << 1.0 << 1.1;
    }

    void keysRescaleOneAxis()
    {
        QFETCH(int, key);
        QFETCH(double, xFactor);
        QFETCH(double, yFactor);
        PlotWidget plot;
        const QCPRange x = plot.xAxis->range();
        const QCPRange y = plot.yAxis->range();
        QSignalSpy scale(&plot, &PlotWidget::scaleChanged);
        // The range is scaled about its centre and not paged. Key 1 turns 0 to 20000 into -1000 to
        // 21000: the size is 22000, the centre is still 10000, and scaleWidth() takes over the new
        // size.
        QTest::keyClick(&plot, Qt::Key(key));
        QCOMPARE(plot.xAxis->range().size(), x.size() * xFactor);
        QCOMPARE(plot.xAxis->range().center(), x.center());
        QCOMPARE(plot.yAxis->range().size(), y.size() * yFactor);
        QCOMPARE(plot.scaleWidth(), int(x.size() * xFactor));
        // The value keys report as well, once and for the time axis, even though that axis did not
        // change.
        QCOMPARE(scale.count(), 1);
        QCOMPARE(scale.at(0).at(0).toInt(), int(PlotAxis::XBottom));
        // A key acts on one axis, but afterwards the magnifier must have both enabled again, or
        // the next key or wheel notch could miss one.
        QVERIFY(plot.magnifier()->isAxisEnabled(PlotAxis::YLeft));
        QVERIFY(plot.magnifier()->isAxisEnabled(PlotAxis::XBottom));
    }

    void rubberBandZoomSetsTheWidth()
    {
        PlotWidget plot;
        plot.data()->setLastElapsedF(12000);
        QSignalSpy scale(&plot, &PlotWidget::scaleChanged);
        // The axis shows just what was selected, 1000 to 6000, and the selection's width of 5000
        // becomes the page width. scaleMax() goes by the data instead: 12000 lies on the page
        // 10000 to 15000, hence 15000.
        plot.zoomed(QRectF(QPointF(1000, 0), QPointF(6000, 5)));
        QCOMPARE(plot.scaleWidth(), 5000);
        QCOMPARE(plot.scaleMax(), 15000);
        QCOMPARE(range(plot.xAxis), qMakePair(1000.0, 6000.0));
        QCOMPARE(scale.count(), 1);
    }

    void pannerNeedsCtrl()
    {
        Fixture f;
        const QCPRange before = f.plot->xAxis->range();
        const QPoint from = f.plot->axisRect()->rect().center();
        const QPoint to = from + QPoint(100, 0);
        // The same drag without Ctrl comes first as a counter-check; it must leave the time axis
        // untouched.
        QTest::mousePress(f.plot, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(f.plot, to);
        QTest::mouseRelease(f.plot, Qt::LeftButton, Qt::NoModifier, to);
        QCOMPARE(f.plot->xAxis->range(), before);

        QSignalSpy panned(f.plot->panner(), &PlotPanner::panned);
        QTest::mousePress(f.plot, Qt::LeftButton, Qt::ControlModifier, from);
        // Built by hand because QTest::mouseMove() has no arguments for buttons or modifiers, and
        // the panner is to see a move with the left button and Ctrl held.
        QMouseEvent move(QEvent::MouseMove, to, f.plot->mapToGlobal(to), Qt::NoButton,
            Qt::LeftButton, Qt::ControlModifier);
        QCoreApplication::sendEvent(f.plot, &move);
        QTest::mouseRelease(f.plot, Qt::LeftButton, Qt::ControlModifier, to);
        // Press, move and release together make one panned signal, which carries the distance in
        // pixels. The range is shifted, so its size stays the same.
        QCOMPARE(panned.count(), 1);
        QCOMPARE(panned.at(0).at(0).toInt(), 100);
        // Dragging right shows earlier times.
        QVERIFY(f.plot->xAxis->range().lower < before.lower);
        QCOMPARE(f.plot->xAxis->range().size(), before.size());
    }

    void curveAtIsInKeyOrder()
    {
        Fixture f;
        // B is given first on purpose: curveAt() must still put A at index 0. An index past the
        // end or below zero yields null, so callers can test the result instead of checking the
        // count beforehand.
        f.feed(plottest::job(
            "J", Start + 10, {{"B", QStringLiteral("1")}, {"A", QStringLiteral("2")}}));
        QCOMPARE(f.plot->curveAt(0)->resultPair().resultName, std::string("A"));
        QCOMPARE(f.plot->curveAt(1)->resultPair().resultName, std::string("B"));
        QVERIFY(!f.plot->curveAt(2));
        QVERIFY(!f.plot->curveAt(5));
        QVERIFY(!f.plot->curveAt(-1));
        // The tracker reads them in the order they were attached.
        QCOMPARE(f.plot->attachedCurves().size(), 2);
    }

    void newSamplesRedrawOnlyTheCurveLayer()
    {
        Fixture f;
        f.feed(rpmJob(100, QStringLiteral("850")));
        f.redraw();
        QVERIFY(f.plot->curveAt(0));
        // Read after the first redraw, so that a full replot needed to bring the new curve on
        // screen is not counted.
        const quint64 fullBefore = f.plot->fullReplots();
        QSignalSpy redrawn(f.plot, &PlotWidget::redrawn);
        // Times run to 100 + 50 × 100 = 5100 and values stay between 850 and 856. Both fit the
        // first page and the value scale of 0 to 1000, so nothing but the curve layer has to be
        // drawn.
        for (int i = 1; i <= 50; ++i) {
            f.feed(rpmJob(100 + i * 100, QString::number(850 + i % 7)));
            f.redraw();
        }
        QCOMPARE(f.plot->fullReplots(), fullBefore);
        QCOMPARE(redrawn.count(), 50);
        QCOMPARE(redrawn.last().at(0).toBool(), false);
        QCPGraph *graph = f.plot->graph(0);
        // Every reading; the placeholder the curve starts with is no reading and is not drawn.
        QCOMPARE(graph->dataCount(), int(f.plot->curveAt(0)->data()->size()) - 1);
        QVERIFY(graph->data()->constBegin()->key > 0.0);
        // The placeholder counts as dealt with here although the graph leaves it out. Both numbers
        // are 52: the placeholder, the first reading and the fifty of the loop. The graph holds
        // 51.
        QCOMPARE(f.plot->curveAt(0)->data()->drawnCount(), f.plot->curveAt(0)->data()->size());
        QCOMPARE(range(f.plot->yAxis), qMakePair(0.0, 1000.0));

        // A value beyond the scale, and a new page, replot everything.
        f.feed(rpmJob(5200, QStringLiteral("1500")));
        f.redraw();
        QCOMPARE(f.plot->fullReplots(), fullBefore + 1);
        QCOMPARE(range(f.plot->yAxis), qMakePair(0.0, 1600.0));
        f.feed(rpmJob(25000, QStringLiteral("900")));
        f.redraw();
        QCOMPARE(f.plot->fullReplots(), fullBefore + 2);
    }

    void redrawRequestsCoalesce()
    {
        Fixture f;
        f.feed(rpmJob(100, QStringLiteral("1")));
        QSignalSpy redrawn(f.plot, &PlotWidget::redrawn);
        for (int i = 0; i < 20; ++i) {
            const CJob job = rpmJob(200 + i, QString::number(i));
            // Called directly rather than through feed(), which may run the event loop. All twenty
            // requests must be made before the loop gets a turn, or some of them could be drawn
            // separately.
            f.plot->onJobResultUpdated(job.results.front(), job, 0);
            f.plot->redrawCurve(f.plot->curveAt(0));
        }
        QVERIFY(f.plot->isRedrawPending());
        // Waiting lets the event loop run the pending redraw. A single redraw then holds
        // everything: the first reading and the twenty from the loop.
        QTRY_COMPARE(redrawn.count(), 1);
        QVERIFY(!f.plot->isRedrawPending());
        QCOMPARE(f.plot->graph(0)->dataCount(), 21); // the placeholder is not drawn
        f.plot->redrawCurve(nullptr);
        QVERIFY(!f.plot->isRedrawPending());
    }

    void nothingIsDrawnWhileResizing()
    {
        Fixture f;
        f.feed(rpmJob(100, QStringLiteral("1")));
        f.container.resize(700, 400);
        // The plot notices the new size only once events are handled. The request made in this
        // state has to be refused by flushRedraw(), not drawn at a size about to change.
        QTRY_VERIFY(f.plot->isResizing());
        f.plot->redrawAllCurves();
        QVERIFY(!f.plot->flushRedraw());
        QTRY_VERIFY(!f.plot->isResizing());
        QCOMPARE(f.plot->viewport(), f.plot->rect());
        // The reading is on the graph although the test made no second request after the resize
        // ended.
        QCOMPARE(f.plot->graph(0)->dataCount(), 1);
    }

    void factorsScaleTheDrawingNotTheData()
    {
        Fixture f;
        // The larger maximum sets the common scale: A peaks at 10 and B at 5, so B gets the factor
        // 10 / 5 = 2.
        f.feed(plottest::job(
            "J", Start + 10, {{"A", QStringLiteral("10")}, {"B", QStringLiteral("5")}}));
        f.plot->redrawAllCurves();
        QVERIFY(f.plot->flushRedraw());
        CustomQwtCurve *b = f.plot->curveAt(1);
        QCOMPARE(b->data()->yFactor(), 2.0);
        QCPGraph *graphB = nullptr;
        // Searched by title because curveAt() counts in key order, which need not be the order of
        // the graphs.
        for (int i = 0; i < f.plot->graphCount(); ++i)
            if (f.plot->graph(i)->name() == b->title())
                graphB = f.plot->graph(i);
        QVERIFY(graphB);
        // The factor is applied by giving B a hidden axis with half the range, not by changing its
        // numbers. The graph thus still holds the raw 5, which lands at the height of a 10 on the
        // left axis.
        QCOMPARE(graphB->valueAxis()->range().upper, f.plot->yAxis->range().upper / 2.0);
        QCOMPARE(graphB->data()->at(0)->value, 5.0);
        QVERIFY(!graphB->valueAxis()->visible());
        // Drawn at 5 × 2 = 10: the same pixel row as A's 10.
        QCOMPARE(graphB->valueAxis()->coordToPixel(5.0), f.plot->yAxis->coordToPixel(10.0));
    }

    void valueLabelShowsEachCurvesLastValue()
    {
        Fixture f;
        f.feed(plottest::job("J", Start + 10, {{"STAT_RPM_WERT", QStringLiteral("812.5")}}));
        QCOMPARE(f.plot->valueLabel()->html(), f.plot->valueLabelText());
        // The label uses the short title and two decimals, so 812.5 reads 812.50.
        QVERIFY(f.plot->valueLabelText().contains(QStringLiteral("RPM: 812.50")));
        // One curve: its own colour, never black on the black canvas.
        QVERIFY(f.plot->valueLabelText().contains(QColor(Qt::red).name()));
        // Every redraw brings the label to the newest value, not the one of the curve's first sample.
        // (a few times a second; a value that came between is shown by a redraw of its own).
        f.feed(rpmJob(20, QStringLiteral("900")));
        f.redraw();
        QTRY_VERIFY2(f.plot->valueLabel()->html().contains(QStringLiteral("RPM: 900.00")),
            qPrintable(f.plot->valueLabel()->html()));
        f.feed(rpmJob(30, QStringLiteral("6300")));
        f.redraw();
        QTRY_VERIFY(f.plot->valueLabel()->html().contains(QStringLiteral("RPM: 6300.00")));
        // Hiding a curve takes its line out of the label at once, which is why this is checked
        // without waiting.
        f.plot->showCurve(f.plot->curveAt(0), false);
        QVERIFY(!f.plot->valueLabel()->html().contains(QStringLiteral("RPM")));
        QVERIFY(!f.plot->graph(0)->visible());
    }

    void valueLabelStaysAboveTheCurves_data()
    {
        QTest::addColumn<int>("curves");
        QTest::newRow("one curve") << 1;
        QTest::newRow("three curves") << 3;
    }

    // The newest values are drawn at the top right, where the label once sat over them: it has a
    // band of its own above the curves, as high as its lines, on the curves' background.
    void valueLabelStaysAboveTheCurves()
    {
        QFETCH(int, curves);
        Fixture f;
        const char *names[] = {"A", "B", "C"};
        for (int step = 1; step <= 3; ++step) {
            QList<QPair<const char *, QString>> values;
            // All curves get the same values, rising to 300 at the last step, so every one of them
            // ends high on the right. More curves also mean more label lines and a taller band.
            for (int c = 0; c < curves; ++c)
                values.append({names[c], QString::number(100 * step)});
            f.feed(plottest::job("J", Start + 100 * step, values));
        }
        f.plot->redrawAllCurves();
        QVERIFY(f.plot->flushRedraw());
        // The rectangle stays empty until the label has been painted, so its position can be
        // judged only after that.
        QTRY_VERIFY(!f.plot->valueLabel()->lastRect().isEmpty());
        const QRectF label = f.plot->valueLabel()->lastRect();
        const QRect curvesArea = f.plot->axisRect()->rect();
        // Screen y grows downwards: the label is above the curves when its bottom is no greater
        // than the top of their area. A top below zero would mean that it is cut off.
        QVERIFY2(label.bottom() <= curvesArea.top() && label.top() >= 0,
            qPrintable(QStringLiteral("label %1,%2 %3x%4 over the curves from y %5")
                           .arg(label.x())
                           .arg(label.y())
                           .arg(label.width())
                           .arg(label.height())
                           .arg(curvesArea.top())));
        // The top margin is held at the height of the band, so the layout cannot let the curves
        // grow into it.
        QCOMPARE(f.plot->axisRect()->minimumMargins().top(), f.plot->valueLabel()->bandHeight());
    }

    void curvesAndNumbersStayReadable()
    {
        Fixture f;
        // Dark blue on the black canvas is drawn lifted to a readable blue; the curve keeps its colour.
        f.feed(rpmJob(10, QStringLiteral("1")));
        f.plot->curveAt(0)->setColor(QColor(Qt::darkBlue));
        const QColor canvas = f.plot->axisRect()->backgroundBrush().color();
        QCOMPARE(canvas, QColor(Qt::black));
        const QColor drawn = f.plot->graph(0)->pen().color();
        QVERIFY2(PlotColours::contrastRatio(drawn, canvas) >= 3.0, qPrintable(drawn.name()));
        // Lifting has to keep the hue: blue must remain the strongest channel. Only the drawn pen
        // and the label text change, while the curve goes on reporting the dark blue it was given.
        QVERIFY(drawn.blue() > drawn.red() && drawn.blue() > drawn.green());
        QCOMPARE(f.plot->curveAt(0)->color(), QColor(Qt::darkBlue));
        QVERIFY(!f.plot->valueLabelText().contains(QColor(Qt::darkBlue).name()));

        // A light theme's dark text under a style sheet that darkens the plot: light numbers.
        QPalette light = f.plot->palette();
        // Text and window colour are both very dark and close to each other. Numbers painted in
        // the theme's own text colour would hardly show, so the axes have to choose another one.
        light.setColor(QPalette::Window, QColor(0x1a, 0x1d, 0x24));
        light.setColor(QPalette::WindowText, QColor(0x2b, 0x2e, 0x36));
        f.plot->setPalette(light);
        QVERIFY(
            PlotColours::contrastRatio(f.plot->xAxis->tickLabelColor(), QColor(0x1a, 0x1d, 0x24))
            >= 4.5);
        QVERIFY(
            PlotColours::contrastRatio(f.plot->yAxis->tickLabelColor(), QColor(0x1a, 0x1d, 0x24))
            >= 4.5);
        // The same text on a light background stays as the theme has it.
        light.setColor(QPalette::Window, QColor(0xee, 0xef, 0xf2));
        f.plot->setPalette(light);
        QCOMPARE(f.plot->xAxis->tickLabelColor(), QColor(0x2b, 0x2e, 0x36));
    }

    void recolouringReachesTheGraph()
    {
        Fixture f;
        f.feed(rpmJob(10, QStringLiteral("1")));
        // No redraw is asked for: setting the colour reaches the pen and the label text directly.
        // Yellow already stands out on black, so it is used unchanged, unlike the dark blue above.
        f.plot->curveAt(0)->setColor(QColor(Qt::yellow));
        QCOMPARE(f.plot->graph(0)->pen().color(), QColor(Qt::yellow));
        QCOMPARE(f.plot->graph(0)->pen().width(), 1);
        QVERIFY(f.plot->valueLabelText().contains(QColor(Qt::yellow).name()));
    }

    void settingsSelectWhatIsPlotted()
    {
        Fixture f;
        // The fixture plots everything; with that left on, A would get a curve as well and the
        // selection would prove nothing.
        f.plot->setPlotAllResults(false);
        f.plot->onSettingsChanged({plottest::key("J", "B")});
        QCOMPARE(f.plot->selectedPairs(), QList<CJobResultPair>{plottest::key("J", "B")});
        f.feed(plottest::job(
            "J", Start + 10, {{"A", QStringLiteral("1")}, {"B", QStringLiteral("2")}}));
        QCOMPARE(f.plot->attachedCurves().size(), 1);
        QCOMPARE(f.plot->curveAt(0)->resultPair().resultName, std::string("B"));
    }

    void trackerCoalescesMoves()
    {
        Fixture f;
        f.plot->setAxisScale(PlotAxis::XBottom, 0, 1000);
        f.feed(plottest::job("J", Start + 1000, {{"STAT_X_WERT", QStringLiteral("100")}}));
        f.redraw();
        // Set once more after the redraw, so that the range is certain when pixels are converted
        // to times below. The replot applies it before the mouse moves.
        f.plot->setAxisScale(PlotAxis::XBottom, 0, 1000);
        f.plot->replot();
        QSignalSpy value(f.plot->curveTracker(), &CurveTracker::mouseValueChanged);
        const QRect area = f.plot->axisRect()->rect();
        int lastPixel = 0;
        // Ten positions five pixels apart, starting a quarter of the way across. They are sent
        // without a turn of the event loop, so the label must still be empty afterwards, and the
        // one update that follows has to use the last position.
        for (int i = 0; i < 10; ++i) {
            lastPixel = area.left() + area.width() / 4 + i * 5;
            const QPoint pos(lastPixel, area.center().y());
            QMouseEvent move(QEvent::MouseMove, pos, f.plot->mapToGlobal(pos), Qt::NoButton,
                Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(f.plot, &move);
        }
        QVERIFY(f.plot->curveTracker()->label()->html().isEmpty());
        QTRY_COMPARE(value.count(), 1);
        const double x = f.plot->xAxis->pixelToCoord(lastPixel);
        QCOMPARE(f.plot->curveTracker()->lastPosition().x(), x);
        QCOMPARE(value.at(0).at(0).toString(), QStringLiteral("STAT_X_WERT"));
        // The row at or before the pointer: the curve's first sample (0, 0), not a point of the
        // line from it to (1000, 100), which no row holds.
        QVERIFY(x > 0 && x < 1000);
        QCOMPARE(value.at(0).at(1).toString(), QStringLiteral("0"));
        QCOMPARE(value.at(0).at(2).toString(), QString());
        // The container shows the value in its header as well. This curve has no unit, so the
        // number stands alone.
        QCOMPARE(f.container.valueLabel()->text(), QStringLiteral("0"));
        QVERIFY(f.plot->curveTracker()->label()->html().contains(QColor(Qt::red).name()));
        // Ten moves made one update, and nothing further is on its way.
        QVERIFY(!f.plot->curveTracker()->isUpdatePending());
        QCOMPARE(value.count(), 1);
    }

    void trackerIgnoresTheMarginsAndHiddenCurves()
    {
        Fixture f;
        f.feed(plottest::job("J", Start + 1000, {{"R", QStringLiteral("100")}}));
        f.redraw();
        f.plot->showCurve(f.plot->curveAt(0), false);
        QSignalSpy value(f.plot->curveTracker(), &CurveTracker::mouseValueChanged);
        // The tracker is called directly, which saves waiting for its delayed update. The only
        // curve is hidden, so there is no row to report: no signal goes out and the label stays
        // empty.
        f.plot->curveTracker()->onMoved(QPointF(500, 0));
        f.plot->curveTracker()->updateTrackerDisplay();
        QCOMPARE(value.count(), 0);
        QVERIFY(f.plot->curveTracker()->label()->html().isEmpty());
    }

    void containerHeader()
    {
        Fixture f;
        // Without a display name the header shows the full result name, whereas the curve title
        // cuts it down to X. The third argument of key() in the next pair is a display name and
        // takes its place.
        f.container.setResultPair(plottest::key("J", "STAT_X_WERT"));
        QCOMPARE(f.container.nameLabel()->text(), QStringLiteral("STAT_X_WERT"));
        QCOMPARE(CustomQwtCurve::titleFor(f.container.resultPair()), QStringLiteral("X"));
        f.container.setResultPair(plottest::key("J", "STAT_X_WERT", "Ladedruck"));
        QCOMPARE(f.container.nameLabel()->text(), QStringLiteral("Ladedruck"));
        f.container.onMouseValueChanged(
            QStringLiteral("R"), QStringLiteral("12.3"), QStringLiteral("rpm"));
        // Two spaces separate value and unit. With an empty unit they are left out too, so the
        // text has no trailing blanks.
        QCOMPARE(f.container.valueLabel()->text(), QStringLiteral("12.3  rpm"));
        f.container.onMouseValueChanged(QStringLiteral("R"), QStringLiteral("12.3"), QString());
        QCOMPARE(f.container.valueLabel()->text(), QStringLiteral("12.3"));
        QCOMPARE(f.container.scrollBar()->minimum(), 1);
    }

    void legendCheckBoxes()
    {
        Fixture f;
        f.plot->setLegendShown(true);
        f.feed(plottest::job(
            "J", Start + 10, {{"A", QStringLiteral("1")}, {"B", QStringLiteral("2")}}));
        // Lays out the legend, so that the item has a real rectangle for the click below to hit.
        f.plot->replot();
        CustomQwtCurve *a = f.plot->curveAt(0);
        CheckableLegendItem *item = f.plot->legendItem(a);
        QVERIFY(item);
        QVERIFY(item->isChecked());
        QVERIFY(f.plot->legend->visible());
        QCOMPARE(f.plot->legend->itemCount(), 2);

        QSignalSpy checked(f.plot, &PlotWidget::legendChecked);
        QTest::mouseClick(f.plot, Qt::LeftButton, Qt::NoModifier, item->outerRect().center());
        QCOMPARE(checked.count(), 1);
        QCOMPARE(checked.at(0).at(0).value<CustomQwtCurve *>(), a);
        QCOMPARE(checked.at(0).at(1).toBool(), false);
        QVERIFY(!item->isChecked());
        QVERIFY(a->isVisible()); // the owner decides

        f.plot->showCurve(a, false);
        QVERIFY(!item->isChecked());
        // Checks every box from code without sending legendChecked: the count stays at 1, the one
        // from the click. An owner that reacts to the signal is therefore not called back.
        f.plot->setLegendsChecked();
        QVERIFY(item->isChecked());
        QCOMPARE(checked.count(), 1);

        // Switching the legend off removes its items rather than hiding them, so a pointer from
        // legendItem() must not be used afterwards.
        f.plot->setLegendShown(false);
        QVERIFY(!f.plot->legendItem(a));
        QCOMPARE(f.plot->legend->itemCount(), 0);
    }

    void historyLimitShowsTheDroppedCount()
    {
        Fixture f;
        f.plot->data()->setCurveCapacity(5);
        // Twelve readings and the placeholder make 13 samples, of which 5 are kept, so 8 are
        // dropped. The oldest one left is the eighth reading, at 80. Redrawing in every round
        // means the graph also has to drop points it has already drawn.
        for (int i = 1; i <= 12; ++i) {
            f.feed(rpmJob(i * 10, QString::number(i)));
            f.redraw();
        }
        QCOMPARE(f.plot->graph(0)->dataCount(), 5);
        QCOMPARE(f.plot->graph(0)->data()->constBegin()->key, 80.0);
        QCOMPARE(f.plot->data()->droppedSamples(), 8);
        QVERIFY(f.plot->droppedNotice().startsWith(QStringLiteral("8 older samples dropped")));
    }

    void playedMarkFollowsTheValues_data()
    {
        QTest::addColumn<bool>("played");
        QTest::newRow("played") << true;
        QTest::newRow("live") << false;
    }

    // Played values put "PLAYED" in amber over the top-left corner of the curves; live values
    // that follow take it away.
    void playedMarkFollowsTheValues()
    {
        QFETCH(bool, played);
        // Share of the area's pixels that are amber, from 0 to 1. Each channel is tested against a
        // range rather than one exact colour, because text edges are blended. The area is clipped
        // to the image, and an empty one gives 0 instead of a division by zero.
        const auto amber = [](const QImage &image, const QRectF &area) {
            int n = 0;
            const QRect r = area.toAlignedRect() & image.rect();
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    n += c.red() > 230 && c.green() > 150 && c.green() < 200 && c.blue() < 40;
                }
            return r.isEmpty() ? 0.0 : double(n) / double(r.width() * r.height());
        };
        Fixture f;
        f.feed(rpmJob(10, QStringLiteral("800")));
        QVERIFY(f.plot->playedLabel()->html().isEmpty());
        CJob row = rpmJob(20, QStringLiteral("800"));
        if (played)
            PlayedJob::mark(row, QStringLiteral("/logs/drive.csv"));
        f.feed(row);
        QCOMPARE(f.plot->playedMark().isShown(), played);
        QCOMPARE(f.plot->playedLabel()->html(), played ? QStringLiteral("PLAYED") : QString());
        if (!played)
            return;
        QTRY_VERIFY(!f.plot->playedLabel()->lastRect().isEmpty());
        const QRectF mark = f.plot->playedLabel()->lastRect();
        QVERIFY(f.plot->axisRect()->rect().contains(mark.toRect()));
        // lastRect() is in widget coordinates but the grabbed image is in device pixels. On a
        // screen with a ratio of 2, a mark 10 wide covers 20 pixels, so the rectangle must be
        // scaled before pixels are counted.
        const qreal dpr = f.plot->devicePixelRatioF();
        const QRectF markPixels(mark.topLeft() * dpr, mark.size() * dpr);
        QVERIFY(amber(f.plot->grab().toImage(), markPixels) > 0.3);

        f.feed(rpmJob(30, QStringLiteral("800")));
        QVERIFY(f.plot->playedLabel()->html().isEmpty());
        // Looks at the place where the mark was, with the rectangle saved earlier, since the label
        // itself is empty now.
        QVERIFY(amber(f.plot->grab().toImage(), markPixels) < 0.05);
    }

    void resetDropsCurvesAnnouncedButNotAttached()
    {
        Fixture f;
        const CJob job = rpmJob(100, QStringLiteral("1"));
        // feed() would wait until the curve is attached. This direct call leaves the queued signal
        // undelivered, so the reset comes in between; when the signal arrives, the plot must
        // recognise the curve as gone and not touch it.
        f.plot->onJobResultUpdated(job.results.front(), job, 0);
        f.plot->resetCurves(); // the queued curveAdded still names the deleted curve
        QCoreApplication::processEvents();
        QCOMPARE(f.plot->attachedCurves().size(), 0);
        QCOMPARE(f.plot->graphCount(), 0);
        QCOMPARE(range(f.plot->xAxis), qMakePair(0.0, 20000.0));
        QVERIFY(f.plot->isLeftAxisAutoScale());
    }

    void resetStartsOver()
    {
        Fixture f;
        f.feed(rpmJob(45000, QStringLiteral("1")));
        f.redraw();
        // Moves the width away from its default, so that the 20000 checked below can come only
        // from the reset.
        f.plot->zoomIn();
        f.plot->resetCurves();
        QCOMPARE(f.plot->data()->curves().size(), 0);
        QCOMPARE(f.plot->scaleWidth(), 20000);
        QCOMPARE(f.plot->scaleMax(), 20000);
        QCOMPARE(f.plot->data()->lastElapsedF(), 0.0);
        // A reset takes the current clock as the new start time. Jobs stamped near Start would
        // from then on be dropped as too old.
        QVERIFY(f.plot->data()->startTime() > Start);
        QCOMPARE(f.container.scrollBar()->maximum(), 1);
    }

private:
    std::unique_ptr<plottest::SettingsFolder> m_settings;
};

QTEST_MAIN(TestPlotWidget)
#include "tst_plotwidget.moc"
