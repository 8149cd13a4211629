// The CSV graph window over its real time plot (offscreen): jobs drawn result by result, the
// scroll bar following the plot's pages, the legend timer's short-log range, a legend entry that
// hides its curve, the zoom mode switching panner and zoomers, and creation by class name.

#include "core/jobmetatypes.h"
#include "plots/customqwtcurve.h"
#include "plots/customqwtcurvedata.h"
#include "plots/plotaxis.h"
#include "plots/plotwidgetdata.h"
#include "plots/ui/csvgraphwindow.h"
#include "plots/ui/plotpanner.h"
#include "plots/ui/plotwidget.h"
#include "plots/ui/zoomer.h"

#include <QScrollBar>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

// Drives a CSVGraphWindow with made-up log rows and reads the state back from its plot, scroll bar
// and zoom tools. Each row is a job with two real results, A and B, and windowWithRows feeds one
// such job per second into the window's slot. The tests then call the window's slots or emit the
// plot's signals directly, so none waits for a timer or a real log. The pending redraw is flushed
// before a window is handed out, because the tests read its state at once.
CJob row(qint64 time, double a, double b)
{
    CJob job("CSV", "LOG");
    job.lastExecTime = time;
    for (auto [name, value] : {std::pair<const char *, double>{"A", a}, {"B", b}}) {
        CJobResult r;
        r.name = name;
        r.format = CJobResult::FormatReal;
        r.realValue = value;
        r.text = QString::number(value);
        job.addResult(r);
    }
    return job;
}

// A window whose plot starts at 0 and has seen rows up to lastMs.
std::unique_ptr<CSVGraphWindow> windowWithRows(qint64 lastMs)
{
    auto window = std::make_unique<CSVGraphWindow>();
    // Set before the first row, so that the row times 0, 1000, 2000 count from the plot's zero.
    window->plot()->setStartTime(0);
    // The end is included: lastMs 4000 gives five rows, with A running from 0 to 4 and B staying
    // at 5.
    for (qint64 t = 0; t <= lastMs; t += 1000)
        window->onJobFinishedSlot(row(t, double(t) / 1000.0, 5.0), 0);
    window->plot()->flushRedraw();
    return window;
}

} // namespace

class TstCSVGraphWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerJobMetaTypes(); }

    void jobsDrawnResultByResult();
    void scrollBarFollowsPages();
    void legendTimerShowsShortLogs_data();
    void legendTimerShowsShortLogs();
    void uncheckedLegendHidesCurve();
    void zoomModeSwitchesTools();
    void createdByName();
};

void TstCSVGraphWindow::jobsDrawnResultByResult()
{
    auto window = windowWithRows(4000);
    QCOMPARE(window->jobCount(), 5);
    // Curves belong to result names, not to rows: five jobs with A and B still make two curves.
    QCOMPARE(window->plot()->data()->curves().size(), 2);
    const CustomQwtCurve *a = window->plot()->curveAt(0);
    QCOMPARE(a->title(), QStringLiteral("A"));
    QCOMPARE(a->data()->lastY(), 4.0);
    // The signal by which a host would feed it reaches the same slot.
    emit window->onJobFinished(row(5000, 5.0, 5.0), 0);
    QCOMPARE(window->plot()->curveAt(0)->data()->lastY(), 5.0);
}

void TstCSVGraphWindow::scrollBarFollowsPages()
{
    // Rows up to 59 s: three pages of 20 s, the plot's scaleMax is 60 000 ms.
    auto window = windowWithRows(59000);
    QCOMPARE(window->plot()->scaleMax(), qint64(60000));
    QCOMPARE(window->plot()->scaleWidth(), 20000);
    window->onScaleChanged(PlotAxis::XBottom, 20000, 40000);
    // The bar counts in pages: 60000 / 20000 gives 3, and the range from 20000 to 40000 is the
    // second page, value 2.
    QCOMPARE(window->scrollBar()->maximum(), 3);
    QCOMPARE(window->scrollBar()->value(), 2);
}

void TstCSVGraphWindow::legendTimerShowsShortLogs_data()
{
    QTest::addColumn<qint64>("lastMs");
    QTest::addColumn<bool>("rangeSet");

    // The plot's scaleMax grows in whole pages of 20 s, so 4 s of rows fill one page and 45 s take
    // three.
    QTest::newRow("short log") << qint64(4000) << true; // scaleMax 20 000
    QTest::newRow("three pages") << qint64(45000) << false; // scaleMax 60 000
}

void TstCSVGraphWindow::legendTimerShowsShortLogs()
{
    QFETCH(qint64, lastMs);
    QFETCH(bool, rangeSet);
    auto window = windowWithRows(lastMs);
    // A range that differs from both outcomes' full scale, so the checks below can tell whether
    // the timer slot touched the axis.
    window->plot()->setAxisScale(PlotAxis::XBottom, 100, 200);
    window->onLegendTimer();
    const QCPRange x = window->plot()->plotAxis(PlotAxis::XBottom)->range();
    // A log of one page is shown in full, from 0 to scaleMax; with three pages the range chosen
    // before must survive.
    if (rangeSet) {
        QCOMPARE(x.lower, 0.0);
        QCOMPARE(x.upper, double(window->plot()->scaleMax()));
    } else {
        QCOMPARE(x.lower, 100.0);
        QCOMPARE(x.upper, 200.0);
    }
}

void TstCSVGraphWindow::uncheckedLegendHidesCurve()
{
    auto window = windowWithRows(3000);
    CustomQwtCurve *b = window->plot()->curveAt(1);
    QVERIFY(window->plot()->isLeftAxisAutoScale());
    // Emitted on the plot rather than called on the window, so the connection between the two is
    // tested as well.
    emit window->plot()->legendChecked(b, false);
    QVERIFY(!b->isVisible());
    // Hiding a curve also switches the left axis's autoscale off.
    QVERIFY(!window->plot()->isLeftAxisAutoScale());
    emit window->plot()->legendChecked(b, true);
    QVERIFY(b->isVisible());
}

void TstCSVGraphWindow::zoomModeSwitchesTools()
{
    auto window = windowWithRows(3000);
    QVERIFY(!window->plot()->panner()->isEnabled());
    // Found by object name, so renaming the button in the window breaks this lookup.
    auto *button = window->findChild<QToolButton *>(QStringLiteral("btnZoomMode"));
    QVERIFY(button);
    button->toggle();
    QVERIFY(window->plot()->panner()->isEnabled());
    QVERIFY(window->zoomer(0)->isEnabled());
    QVERIFY(window->zoomer(1)->isEnabled());
    // Entering zoom mode takes the visible x range as the zoomer's base, the view that zooming
    // starts from.
    const QCPRange x = window->plot()->plotAxis(PlotAxis::XBottom)->range();
    QCOMPARE(window->zoomer(0)->zoomBase().left(), x.lower);
    QCOMPARE(window->zoomer(0)->zoomBase().width(), x.size());
    button->toggle();
    QVERIFY(!window->plot()->panner()->isEnabled());
    QVERIFY(!window->zoomer(0)->isEnabled());
}

void TstCSVGraphWindow::createdByName()
{
    const QMetaType type = QMetaType::fromName("CSVGraphWindow*");
    QVERIFY(type.isValid());
    // newInstance finds only constructors known to the meta-object system, so the window's
    // constructor taking a QWidget pointer must stay invokable. Without a match it returns null
    // and the cast below fails. With no parent given, the unique_ptr is the sole owner.
    std::unique_ptr<QObject> made(type.metaObject()->newInstance(Q_ARG(QWidget *, nullptr)));
    QVERIFY(qobject_cast<CSVGraphWindow *>(made.get()));
}

QTEST_MAIN(TstCSVGraphWindow)
#include "tst_csvgraphwindow.moc"
