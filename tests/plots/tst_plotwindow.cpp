// The job plot window fed through the real result ring: table, plots, status line, commands,
// exports and phone-stream lines.

#include "core/appsettings.h"
#include "core/cjob.h"
#include "core/cjobresult.h"
#include "core/jobqueue.h"
#include "core/jobresultring.h"
#include "core/datareceiverlink.h"
#include "core/followingviews.h"
#include "core/playedjob.h"
#include "core/resultlanes.h"
#include "core/datareceiver.h"
#include "core/unitsystem.h"
#include "plots/customqwtcurve.h"
#include "plots/phonestreamsink.h"
#include "plots/plotwindowservices.h"
#include "plots/timecursorhub.h"
#include "plots/ui/curvetracker.h"
#include "plots/ui/plotwidget.h"
#include "plots/ui/plotwidgetcontainer.h"
#include "plots/ui/plotwindow.h"
#include "plots/ui/resulttableview.h"
#include "jobresults.h"
#include "plotfixtures.h"

#include <QComboBox>
#include <QDialog>
#include <QHelpEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QHeaderView>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>

#include <cmath>

namespace {

// Text results read "WBA123" whatever value is passed in. Other formats, binary included, get the
// number through QString::number, which keeps six significant digits by default: 2.5 becomes
// "2.5", while 987654.321 becomes "987654".
CJobResult makeResult(const char *name, int32_t format, double value)
{
    CJobResult r = morvatest::numericResult(name, format, value);
    r.text = format == CJobResult::FormatText ? QStringLiteral("WBA123") : QString::number(value);
    return r;
}

// A run of job J of ECU DME with a text, an int and a real result.
JobPtr run(double value, qint64 at = QDateTime::currentMSecsSinceEpoch(), const char *jobName = "J")
{
    // The default time in the signature is evaluated anew at each call, so runs made without a
    // time carry the moment they were built.
    auto job = JobPtr::create("DME", jobName);
    job->lastExecTime = at;
    job->runningTime = 42;
    // The order of these three calls is the order of the table's rows, which the tests address by
    // number: 0 is STAT_VIN, 1 is STAT_TEMP, 2 is STAT_RPM. STAT_RPM is ten times the value, so
    // run(2) gives STAT_TEMP 2 and STAT_RPM 20 and a curve's numbers show which result they came
    // from.
    job->addResult(makeResult("STAT_VIN", CJobResult::FormatText, 0));
    job->addResult(makeResult("STAT_TEMP", CJobResult::FormatInteger, value));
    job->addResult(makeResult("STAT_RPM", CJobResult::FormatReal, value * 10));
    return job;
}

// Sends the run through the process-wide live ring, as a real source would. The failure tests pass
// a non-zero status and also set errorText on the job.
void publish(const JobPtr &job, int status = 0)
{
    JobResultRing::instance().publish(job, status);
}

// Takes the place of the phone dialog: what the window would stream is kept in order in lines, and
// the handler the window registers is kept in ready, so a test can call it to play a phone that
// has just become ready.
class FakeSink : public PhoneStreamSink
{
public:
    void sendData(const QByteArray &line) override { lines.append(line); }
    void setReadyToStreamHandler(std::function<void()> handler) override
    {
        ready = std::move(handler);
    }
    // The dialog is a member, so it lives and dies with the sink; whoever gets this pointer does
    // not own it.
    QWidget *widget() override { return &dialog; }
    QList<QByteArray> lines;
    std::function<void()> ready;
    QWidget dialog;
};

// Answers the window's requests without an application around it. Docks and the gauge grid are
// refused; the streaming, setup and argument calls count themselves or keep what they made, so a
// test can tell which way the window went.
class FakeServices : public PlotWindowServices
{
public:
    QMdiSubWindow *addSubWindow(QWidget *) override { return nullptr; }
    bool canCreateMultiCurveDockWindow() const override { return false; }
    void createMultiCurveDockWindow(CJob &) override { }
    bool canOpenGaugeGrid() const override { return false; }
    QWidget *openGaugeGrid() override { return nullptr; }
    void openDataLogger() override { ++dataLoggers; }
    bool canCreateStreamingDialog() const override { return streaming; }
    // Hands out the same sink whenever it is asked, so dialogsMade alone tells whether the window
    // asked again or kept the dialog it had.
    PhoneStreamSink *createStreamingDialog(QWidget *) override
    {
        ++dialogsMade;
        return &sink;
    }
    QDialog *openStreamingSetup(QWidget *parent) override
    {
        // Opened with open(), which returns at once, so the test can go on and answer the dialog
        // itself through accept() or reject(). It is deleted on close, which is why setup is a
        // QPointer and turns null by itself.
        setup = new QDialog(parent);
        setup->setAttribute(Qt::WA_DeleteOnClose);
        setup->open();
        return setup;
    }
    QString editJobArgument(QWidget *, const QString &argument) override
    {
        ++edits;
        // A null answer stands for a cancelled edit and returns the argument as it came in. An
        // empty string that is not null would count as an answer and clear the argument.
        return argumentAnswer.isNull() ? argument : argumentAnswer;
    }
    FakeSink sink;
    bool streaming = true;
    QPointer<QDialog> setup;
    int dialogsMade = 0;
    int dataLoggers = 0;
    int edits = 0;
    QString argumentAnswer;
};

bool queued(const CJob &job)
{
    return JobQueue::instance()->getJobs().contains(job);
}

} // namespace

// QTest runs init() before and cleanup() after each test, and again for each data row. A test
// typically opens a window for job J, publishes one run to fill the table, checks rows to get
// plots, then publishes more runs and waits for them with the QTRY macros, because results arrive
// through the event loop.
class TestPlotWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void tableFillsAndACheckedRowPlots();
    void aTallerWindowGivesItsPlotsTheHeight();
    void failedRunShowsItsErrorOnTheNextTick();
    void outageOfTheSourceIsAGap();
    void uiAgeIsCountedIn64Bits();
    void textAndBinaryResultsAreNoCurves();
    void valueColumnShowsWhole();
    void markAllPlotsOnlyNumbersAndUnmarks();
    void markAllHonoursTheFilter();
    void refreshRateFromSettings_data();
    void refreshRateFromSettings();
    void contextMenuRateLeavesComboAndSetting();
    void keys();
    void pauseWithoutPlotsOnlyRequeues();
    void jobParametersCancelledRequeuesUnchanged();
    void streamingSendsColumnsThenValues();
    void csvExportWritesOneFilePerPlot();
    void csvExportIsInTheUsersUnits_data();
    void csvExportIsInTheUsersUnits();
    void closingRemovesTheJobFromTheQueue();
    void playedAndLiveNeverShareACurve();

private:
    PlotWindow *open(const char *jobName = "J");
    void waitForTable(PlotWindow *window, int rows);
    plottest::SettingsFolder *m_settings = nullptr;
    // A QPointer because a closed window deletes itself: it then reads null, and the delete in
    // cleanup() does nothing.
    QPointer<PlotWindow> m_window;
};

void TestPlotWindow::init()
{
    // Made new for each test so that stored settings do not carry over: the refresh rate row
    // "none" needs GraphFps absent, although earlier tests store 20 there. The export tests also
    // use its folder as their current directory.
    m_settings = new plottest::SettingsFolder;
}

void TestPlotWindow::cleanup()
{
    // The unit choice is shared by the whole process. It is put back here rather than at the end
    // of the test that changes it, because a failed check returns from a test at once.
    UnitSystem::setCurrent(UnitSystem::Choice());
    // The window goes first, while the queue and the settings it was working with are still there.
    delete m_window;
    for (const CJob &job : JobQueue::instance()->getJobs())
        JobQueue::instance()->removeJob(job);
    delete m_settings;
    m_settings = nullptr;
}

// Opens and shows the window at a known size. The tests of the refresh rate and of the job
// parameters build theirs directly and leave it hidden.
PlotWindow *TestPlotWindow::open(const char *jobName)
{
    m_window = new PlotWindow(CJob("DME", jobName));
    m_window->resize(900, 600);
    m_window->show();
    return m_window;
}

void TestPlotWindow::waitForTable(PlotWindow *window, int rows)
{
    // Runs the event loop until the count fits or the macro's time is up. The wait is needed
    // because a published run has not reached the table when publish() returns.
    QTRY_COMPARE(window->tableView()->rowCount(), rows);
}

void TestPlotWindow::tableFillsAndACheckedRowPlots()
{
    PlotWindow *window = open();
    // A job of another name goes through the same ring first; the window was opened for J.
    publish(run(1, QDateTime::currentMSecsSinceEpoch(), "OTHER"));
    publish(run(1));
    waitForTable(window, 3);
    QVERIFY(window->plotWidgets().isEmpty());

    QSignalSpy status(window, &PlotWindow::plotWidgetStatusChanged);
    QAbstractItemModel *model = window->tableView()->model();
    // Checking a row works at once: the plot exists when setData returns, so the checks below need
    // no waiting.
    QVERIFY(model->setData(model->index(2, 0), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(window->plotWidgets().keys(), QStringList{QStringLiteral("STAT_RPM")});
    QCOMPARE(status.size(), 1);
    QCOMPARE(status.at(0).at(2).toString(), QStringLiteral("STAT_RPM"));
    QVERIFY(window->startTime() > 0);

    // The row was checked after run(1), so that run is not in the curve. These add 20, 30 and 40,
    // which with the start sample makes four.
    for (int i = 2; i <= 4; ++i)
        publish(run(i));
    PlotWidget *plot = window->plotWidgets().value(QStringLiteral("STAT_RPM"))->plotWidget();
    QTRY_VERIFY(plot->curveAt(0) && plot->curveAt(0)->data()->size() == 4);
    // The placeholder start sample, then the three runs in order.
    QCOMPARE(plot->curveAt(0)->data()->y(3), 40.0);
    // Realtime: every job shown as it arrives, once the resize of the first showing is over.
    QTRY_VERIFY((publish(run(5)), window->statusText() == QStringLiteral("Status: OK")));
    // The plot grows with the window rather than keeping its least height.
    window->resize(900, 900);
    PlotWidgetContainer *container = window->plotWidgets().value(QStringLiteral("STAT_RPM"));
    // The first layout need not be final, so the height is polled; the message gives the height
    // reached if it never gets there.
    QTRY_VERIFY2(container->height() > 2 * container->minimumHeight(),
        qPrintable(QString::number(container->height())));

    // Unchecking removes the plot; checking again makes a new one.
    QVERIFY(model->setData(model->index(2, 0), Qt::Unchecked, Qt::CheckStateRole));
    QVERIFY(window->plotWidgets().isEmpty());
    // Removing a plot is reported through the same signal as adding one.
    QCOMPARE(status.size(), 2);
}

// Made taller, the window gives every new pixel to its plots; the status line under them keeps
// its height (it once took about half of what the window grew by, and three plots stayed at their
// least height, scrolled, however tall the window was made).
void TestPlotWindow::aTallerWindowGivesItsPlotsTheHeight()
{
    PlotWindow *window = open();
    // The plots are added directly, without a table or any published run, since this test is about
    // layout alone.
    for (const char *name : {"STAT_A", "STAT_B", "STAT_C"}) {
        CJobResult r;
        r.name = name;
        r.format = CJobResult::FormatReal;
        window->addPlotWidget(r);
    }
    const auto *plots = window->findChild<QSplitter *>(QStringLiteral("splitter"));
    const auto *status = window->findChild<QLabel *>(QStringLiteral("lblJobTime"));
    QTRY_VERIFY(window->plotWidgets().first()->height() >= 180);
    // Measured after the wait above: before the first layout has settled these heights would mean
    // nothing to compare with.
    const int plotsBefore = plots->height();
    const int statusBefore = status->height();
    QMap<QString, int> before;
    for (auto it = window->plotWidgets().cbegin(); it != window->plotWidgets().cend(); ++it)
        before.insert(it.key(), it.value()->height());

    window->resize(window->width(), window->height() + 400);
    // Exactly 400 more: if anything stacked with the plots took a single pixel of the growth, this
    // would not hold.
    QTRY_COMPARE(plots->height(), plotsBefore + 400);
    QCOMPARE(status->height(), statusBefore);
    // 400 pixels shared by three plots is about 133 each. Asking for 100 leaves room for rounding
    // and uneven shares, yet still fails if one plot stays at its old height.
    for (auto it = window->plotWidgets().cbegin(); it != window->plotWidgets().cend(); ++it)
        QTRY_VERIFY2(it.value()->height() >= before.value(it.key()) + 100,
            qPrintable(QStringLiteral("%1: %2 px, %3 before")
                           .arg(it.key())
                           .arg(it.value()->height())
                           .arg(before.value(it.key()))));
}

void TestPlotWindow::failedRunShowsItsErrorOnTheNextTick()
{
    // Stored before open() because the window reads the rate while it is built. With a fixed rate
    // the texts come with the timer's tick instead of with each run.
    AppSettings::instance().setValue(SettingsKeys::GraphFps, 20);
    PlotWindow *window = open();
    publish(run(1));
    waitForTable(window, 3);
    QAbstractItemModel *model = window->tableView()->model();
    model->setData(model->index(1, 0), Qt::Checked, Qt::CheckStateRole);
    publish(run(2));
    PlotWidget *plot = window->plotWidgets().value(QStringLiteral("STAT_TEMP"))->plotWidget();
    // There is no curve until the first run after checking has arrived, hence the fallback to 0.
    // The two samples are the start sample and run(2).
    QTRY_COMPARE(plot->curveAt(0) ? plot->curveAt(0)->data()->size() : 0, qint64(2));

    // The failed run still carries its three results, with STAT_TEMP at 3. The checks below show
    // that this value does not get into the curve.
    JobPtr failed = run(3);
    failed->errorText = "IFH-0009: NO RESPONSE FROM CONTROLUNIT";
    failed->runningTime = 1234;
    publish(failed, 20);
    QTRY_COMPARE(
        window->statusText(), QStringLiteral("  Error: IFH-0009: NO RESPONSE FROM CONTROLUNIT"));
    QTRY_COMPARE(window->jobTimeText(), QStringLiteral("Job:  1234 ms"));
    QVERIFY(window->throughputText().endsWith(QStringLiteral(" msg / sec")));
    // No placeholder button beside the rate.
    QVERIFY(window->findChild<QPushButton *>(QStringLiteral("btnThroughPut"))->isHidden());
    // No value of the failed run; its line ends there. The status comes with the window's tick and
    // the curve's point with its own queued call, in either order.
    QTRY_COMPARE(plot->curveAt(0)->data()->size(), qint64(3));
    // By index the curve now holds the start sample, 2 and NaN. The NaN breaks the line, so the
    // run before the failure and the one after it are not joined.
    QVERIFY(std::isnan(plot->curveAt(0)->data()->y(2)));

    // The next run that works says so on its tick: the error does not stay.
    publish(run(4));
    QTRY_COMPARE(window->statusText(), QStringLiteral("Status: OK"));
    QTRY_COMPARE(plot->curveAt(0)->data()->size(), qint64(4));
    QCOMPARE(plot->curveAt(0)->data()->y(3), 4.0);
}

void TestPlotWindow::outageOfTheSourceIsAGap()
{
    PlotWindow *window = open();
    publish(run(1));
    waitForTable(window, 3);
    QAbstractItemModel *model = window->tableView()->model();
    model->setData(model->index(2, 0), Qt::Checked, Qt::CheckStateRole);
    // A fixed time base, so that the place of the gap on the time axis can be checked to the
    // millisecond.
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
    publish(run(2, t0));
    PlotWidget *plot = window->plotWidgets().value(QStringLiteral("STAT_RPM"))->plotWidget();
    QTRY_COMPARE(plot->curveAt(0) ? plot->curveAt(0)->data()->size() : 0, qint64(2));

    // The source's port went away: said at once, and the line ends where it went, however long
    // the outage lasts.
    auto lost = JobPtr::create("DME", "J");
    // Unlike a failed run, this job has no results at all, just a time and an error. The gap's
    // place must therefore come from lastExecTime.
    lost->lastExecTime = t0 + 100;
    lost->errorText = "port lost";
    publish(lost, 349);
    // The same loss is reported twice, yet the curve may grow by one sample only: the size waited
    // for below is 3, not 4.
    publish(lost, 349);
    QTRY_COMPARE(window->statusText(), QStringLiteral("  Error: port lost"));
    // This pointer is used until the end of the test, so the curve must keep the same data object
    // across the outage.
    const CustomQwtCurveData *data = plot->curveAt(0)->data();
    QTRY_COMPARE(data->size(), qint64(3));
    QVERIFY(std::isnan(data->y(2)));
    // The x axis counts milliseconds from the window's start time, not from the epoch.
    QCOMPARE(data->x(2), double(t0 + 100 - window->startTime()));
    // The NaN must leave the curve's maximum alone; it stays at the 20 of run(2).
    QCOMPARE(data->maxY(), 20.0);

    // Back: the line starts again after the gap, and the status says it is well.
    publish(run(3, t0 + 5000));
    QTRY_COMPARE(data->size(), qint64(4));
    QCOMPARE(data->y(3), 30.0);
    QTRY_VERIFY((publish(run(4)), window->statusText() == QStringLiteral("Status: OK")));
}

void TestPlotWindow::uiAgeIsCountedIn64Bits()
{
    AppSettings::instance().setValue(SettingsKeys::GraphFps, 20);
    PlotWindow *window = open();
    auto *ui = window->findChild<QLabel *>(QStringLiteral("lblUI"));
    // A failed run that never got a time: no age, not the clock's low 32 bits.
    JobPtr timeless = run(1);
    // Taking 0 from the current time would give the whole clock as an age; the label has to show a
    // dash instead.
    timeless->lastExecTime = 0;
    timeless->errorText = "IFH-0018: INITIALIZATION ERROR";
    publish(timeless, 20);
    // A failure shows in the status line at once; the age follows at the window's next refresh.
    QTRY_COMPARE(window->statusText(), QStringLiteral("  Error: IFH-0018: INITIALIZATION ERROR"));
    QTRY_COMPARE(ui->text(), QStringLiteral("UI:    - ms"));

    // 40 days ago is more milliseconds than 32 bits hold.
    const qint64 ago = 40LL * 24 * 3600 * 1000;
    // 40 days are 3,456,000,000 ms, above the 2,147,483,647 a signed 32-bit number can hold. Cut
    // to 32 bits, the age would come out as about -838,967,296.
    JobPtr old = run(2, QDateTime::currentMSecsSinceEpoch() - ago);
    old->errorText = "OLD";
    publish(old, 20);
    QTRY_COMPARE(window->statusText(), QStringLiteral("  Error: OLD"));
    QTRY_VERIFY(ui->text() != QStringLiteral("UI:    - ms"));
    // The pattern allows digits only, so an age that wrapped to a negative number would not match
    // at all.
    const QRegularExpressionMatch age
        = QRegularExpression(QStringLiteral("^UI:\\s+(\\d+) ms$")).match(ui->text());
    QVERIFY2(age.hasMatch(), qPrintable(ui->text()));
    // The age can only have grown since the job was built, so ago is the lower bound. The minute
    // above it leaves time for a slow machine.
    QVERIFY(age.captured(1).toLongLong() >= ago);
    QVERIFY(age.captured(1).toLongLong() < ago + 60000);
}

void TestPlotWindow::textAndBinaryResultsAreNoCurves()
{
    PlotWindow *window = open();
    JobPtr first = run(1);
    // Added after the three results of run(), so it becomes row 3.
    first->addResult(makeResult("_TEL_ANTWORT", CJobResult::FormatBinary, 0));
    publish(first);
    waitForTable(window, 4);
    QAbstractItemModel *model = window->tableView()->model();
    // The text row (STAT_VIN) and the binary row offer no check box, and checking them plots nothing.
    for (int row : {0, 3}) {
        QVERIFY(!(model->flags(model->index(row, 0)) & Qt::ItemIsUserCheckable));
        QVERIFY(!model->data(model->index(row, 0), Qt::CheckStateRole).isValid());
        // The flags alone do not protect the model: code may call setData without looking at them,
        // so the call itself must refuse.
        QVERIFY(!model->setData(model->index(row, 0), Qt::Checked, Qt::CheckStateRole));
    }
    QVERIFY(window->plotWidgets().isEmpty());
    // The counter-check: the integer row of the same table can be checked, so the refusals above
    // depend on the format.
    QVERIFY(model->flags(model->index(1, 0)) & Qt::ItemIsUserCheckable);
}

void TestPlotWindow::valueColumnShowsWhole()
{
    PlotWindow *window = open();
    auto job = JobPtr::create("DME", "J");
    job->lastExecTime = QDateTime::currentMSecsSinceEpoch();
    // The names are long on purpose, so that a name column sized to its text would push the value
    // column out of view.
    job->addResult(makeResult("STAT_SEHR_LANGER_NAME_EINES_MESSWERTS_DER_MOTORSTEUERUNG_WERT",
        CJobResult::FormatReal, -12345.678));
    job->addResult(makeResult("STAT_ANDERER_SEHR_LANGER_NAME_FUER_DIE_ABGASTEMPERATUR_WERT",
        CJobResult::FormatReal, 987654.321));
    publish(job);
    waitForTable(window, 2);
    ResultTableView *table = window->tableView();
    QTRY_VERIFY(table->isVisible());
    // The value column lies inside the view and is as wide as its widest text.
    QHeaderView *header = table->horizontalHeader();
    // Column 2 holds the values. Its left edge in the viewport plus its width must not pass the
    // viewport's right edge.
    QTRY_VERIFY2(
        header->sectionViewportPosition(2) + header->sectionSize(2) <= table->viewport()->width(),
        qPrintable(QStringLiteral("%1 + %2 > %3")
                       .arg(header->sectionViewportPosition(2))
                       .arg(header->sectionSize(2))
                       .arg(table->viewport()->width())));
    QVERIFY(header->sectionSize(2)
        > table->fontMetrics().horizontalAdvance(QStringLiteral("987654.321")));
    // The scroll bar's range follows the layout a pass later.
    QTRY_COMPARE(table->horizontalScrollBar()->maximum(), 0);
}

void TestPlotWindow::markAllPlotsOnlyNumbersAndUnmarks()
{
    PlotWindow *window = open();
    publish(run(1));
    waitForTable(window, 3);
    auto *button = window->findChild<QPushButton *>(QStringLiteral("btnMarkAll"));
    button->click();
    // The names come sorted, STAT_RPM before STAT_TEMP, not in table order. STAT_VIN is missing
    // because text cannot be plotted.
    QCOMPARE(window->plotWidgets().keys(),
        (QStringList{QStringLiteral("STAT_RPM"), QStringLiteral("STAT_TEMP")}));
    QCOMPARE(button->text(), QStringLiteral("Unmark"));
    // The same button undoes the marking, and its text tells which of the two the next click will
    // do.
    button->click();
    QVERIFY(window->plotWidgets().isEmpty());
    QCOMPARE(button->text(), QStringLiteral("Mark all"));
}

void TestPlotWindow::markAllHonoursTheFilter()
{
    PlotWindow *window = open();
    publish(run(1));
    waitForTable(window, 3);
    window->findChild<QLineEdit *>(QStringLiteral("txtFilter"))->setText(QStringLiteral("temp"));
    // The view's model is the filtered one, so its row count is that of the visible rows. "temp"
    // finds STAT_TEMP regardless of case.
    QCOMPARE(window->tableView()->model()->rowCount(), 1);
    window->findChild<QPushButton *>(QStringLiteral("btnMarkAll"))->click();
    QCOMPARE(window->plotWidgets().keys(), QStringList{QStringLiteral("STAT_TEMP")});
}

void TestPlotWindow::refreshRateFromSettings_data()
{
    // An invalid QVariant means that nothing is stored at all, which is not the same as storing 0.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("interval");
    QTest::addColumn<QString>("storedAfter");
    // The combo box shows Realtime both here and in the next row, but the timer runs only when
    // "realtime" was actually stored. The window also writes the rate it settled on back to the
    // settings.
    QTest::newRow("none") << QVariant() << "Realtime" << false << 500 << "realtime";
    QTest::newRow("realtime") << QVariant(QStringLiteral("realtime")) << "Realtime" << true << 500
                              << "realtime";
    // The interval is 1000 ms divided by the rate, so 10Hz gives 100 ms.
    QTest::newRow("10") << QVariant(10) << "10Hz" << true << 100 << "10";
    QTest::newRow("0 falls back") << QVariant(0) << "Realtime" << false << 500 << "realtime";
}

void TestPlotWindow::refreshRateFromSettings()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, entry);
    QFETCH(bool, running);
    QFETCH(int, interval);
    QFETCH(QString, storedAfter);
    if (stored.isValid())
        AppSettings::instance().setValue(SettingsKeys::GraphFps, stored);
    // Not shown: a resize would hold the timer back for a moment.
    m_window = new PlotWindow(CJob("DME", "J"));
    QCOMPARE(
        m_window->findChild<QComboBox *>(QStringLiteral("cmbRefreshRate"))->currentText(), entry);
    QCOMPARE(m_window->refreshTimer().isActive(), running);
    QCOMPARE(m_window->refreshTimer().interval(), interval);
    // Building the window is enough to bring the stored value into its final form; nothing has
    // been chosen by hand at this point.
    QCOMPARE(
        AppSettings::instance().value(SettingsKeys::GraphFps, QVariant()).toString(), storedAfter);
}

void TestPlotWindow::contextMenuRateLeavesComboAndSetting()
{
    AppSettings::instance().setValue(SettingsKeys::GraphFps, 5);
    m_window = new PlotWindow(CJob("DME", "J"));
    // Entries are named by their text, so these strings must match the menu's own.
    m_window->runContextMenuEntry(QStringLiteral("20Hz"));
    // 1000 / 20 = 50 ms. The menu changes the rate of this window alone: the combo box and the
    // stored setting below stay at 5.
    QCOMPARE(m_window->refreshTimer().interval(), 50);
    QVERIFY(m_window->refreshTimer().isActive());
    QVERIFY(!m_window->isRealtime());
    QCOMPARE(m_window->findChild<QComboBox *>(QStringLiteral("cmbRefreshRate"))->currentText(),
        QStringLiteral("5Hz"));
    QCOMPARE(AppSettings::instance().value(SettingsKeys::GraphFps, QVariant()).toInt(), 5);
    m_window->runContextMenuEntry(QStringLiteral("Realtime"));
    QVERIFY(m_window->isRealtime());
    QVERIFY(m_window->refreshTimer().isActive());

    // The menu offers what the window acts on.
    QScopedPointer<QMenu> menu(m_window->createContextMenu(nullptr));
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << action->text();
    QCOMPARE(texts,
        (QStringList{"Job parameters", "Reset graph", "Screenshot", "Save CSV", "Select All",
            "Display refresh speed"}));
    // Each entry a key runs names that key: F1 resets the graph here, as R does.
    QStringList keys;
    // PortableText keeps the key names the same on every platform and in every language, so they
    // can be compared as plain strings.
    for (QAction *action : menu->actions())
        keys << action->shortcut().toString(QKeySequence::PortableText);
    QCOMPARE(keys, (QStringList{"", "F1", "Ctrl+E", "Ctrl+S", "", ""}));
}

void TestPlotWindow::keys()
{
    PlotWindow *window = open();
    CJob job("DME", "J");
    // The test puts the job in the queue itself, to see the pause take it out and the resume bring
    // it back.
    JobQueue::instance()->addJob(job);
    publish(run(1));
    waitForTable(window, 3);
    window->findChild<QPushButton *>(QStringLiteral("btnMarkAll"))->click();
    publish(run(2));
    PlotWidget *plot = window->plotWidgets().value(QStringLiteral("STAT_RPM"))->plotWidget();
    QTRY_VERIFY(plot->curveAt(0) && plot->curveAt(0)->data()->size() == 2);

    // Ctrl+Shift+S is not an export.
    const QString folder = m_settings->folder().path();
    // Exports go to the current directory, so it is moved to the test's own folder while an export
    // key is tried and then moved back.
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(folder);
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QDir(folder).entryList({QStringLiteral("*.csv")}).size(), 0);
    QDir::setCurrent(cwd);

    // Pausing takes effect within the key press: the flag, the status text, the queue and the
    // curve's colour are checked without waiting.
    QTest::keyClick(window, Qt::Key_Space);
    QVERIFY(window->isPaused());
    QCOMPARE(window->statusText(), QStringLiteral("Paused"));
    QVERIFY(!queued(job));
    QCOMPARE(plot->curveAt(0)->color(), QColor(Qt::gray));
    QTest::keyClick(window, Qt::Key_Space);
    QVERIFY(!window->isPaused());
    QVERIFY(queued(job));
    QCOMPARE(plot->curveAt(0)->color(), QColor(Qt::blue));

    // Shift+R resets the plots: the curves go and start again.
    QTest::keyClick(window, Qt::Key_R, Qt::ShiftModifier);
    // The plot widget itself survives the reset, so the pointer is still good; its curve is gone
    // until the next run arrives.
    QVERIFY(!plot->curveAt(0));
}

void TestPlotWindow::pauseWithoutPlotsOnlyRequeues()
{
    PlotWindow *window = open();
    CJob job("DME", "J");
    QTest::keyClick(window, Qt::Key_Space);
    // Without results or plots there is nothing to grey out, yet the key must still switch between
    // paused and running. The job was never queued by the test, so it is the second press that
    // adds it.
    QVERIFY(!queued(job));
    QTest::keyClick(window, Qt::Key_Space);
    QVERIFY(queued(job));
}

void TestPlotWindow::jobParametersCancelledRequeuesUnchanged()
{
    FakeServices services;
    CJob job("DME", "J");
    job.argument = "ARG1";
    m_window = new PlotWindow(job);
    m_window->setServices(&services);
    JobQueue::instance()->addJob(job);
    // Attached after addJob(), so the spy counts only what the window does to the queue.
    QSignalSpy events(JobQueue::instance(), &JobQueue::statusChanged);
    m_window->runContextMenuEntry(QStringLiteral("Job parameters"));
    QCOMPARE(services.edits, 1);
    // Even a cancelled edit takes the job out and puts it back, in that order. Only the argument
    // tells the two cases apart.
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.at(0).at(0).value<JobQueue::Event>(), JobQueue::JobRemoved);
    QCOMPARE(events.at(1).at(0).value<JobQueue::Event>(), JobQueue::JobAdded);
    QCOMPARE(m_window->job().argument, std::string("ARG1"));
    QCOMPARE(JobQueue::instance()->getJob(JobQueue::getKey(job)).argument, std::string("ARG1"));

    services.argumentAnswer = QStringLiteral("ARG2");
    m_window->runContextMenuEntry(QStringLiteral("Job parameters"));
    QCOMPARE(m_window->job().argument, std::string("ARG2"));
    // The key is made from the local job, which still says ARG1, and it finds the queued job with
    // ARG2: the key does not depend on the argument.
    QCOMPARE(JobQueue::instance()->getJob(JobQueue::getKey(job)).argument, std::string("ARG2"));
}

void TestPlotWindow::streamingSendsColumnsThenValues()
{
    FakeServices services;
    PlotWindow *window = open();
    auto *button = window->findChild<QPushButton *>(QStringLiteral("btnStreaming"));
    // Without services there is nowhere to stream to.
    QVERIFY(button->isHidden());
    // The relay not set up: the button stays usable and says what a click does, which opens the
    // relay's setup instead of the dialog.
    services.streaming = false;
    window->setServices(&services);
    QVERIFY(!button->isHidden());
    QVERIFY(button->isEnabled());
    QVERIFY2(
        button->toolTip().contains(QStringLiteral("needs a relay")), qPrintable(button->toolTip()));
    button->click();
    QVERIFY(services.setup);
    QCOMPARE(services.dialogsMade, 0);
    // Rejecting the setup must end there, without going on to the streaming dialog.
    services.setup->reject();
    QCOMPARE(services.dialogsMade, 0);
    // Set up from the menu meanwhile: the tip is read again when it is about to show.
    services.streaming = true;
    // Sent by hand, so the tip is refreshed without a mouse hovering over the button or a delay to
    // wait for.
    QHelpEvent tip(QEvent::ToolTip, QPoint(2, 2), button->mapToGlobal(QPoint(2, 2)));
    QCoreApplication::sendEvent(button, &tip);
    QVERIFY2(button->toolTip().contains(QStringLiteral("QR code")), qPrintable(button->toolTip()));
    // Set up through the click: accepting the setup goes on to the dialog.
    services.streaming = false;
    button->click();
    QVERIFY(services.setup);
    services.streaming = true;
    // The relay counts as set up by the time the setup is accepted, so the click that opened the
    // setup now ends in the dialog.
    services.setup->accept();
    QCOMPARE(services.dialogsMade, 1);
    QVERIFY(services.sink.dialog.isVisible());
    services.sink.dialog.hide();
    button->click();
    // The slot is called by its name as a string, so the compiler would not notice if it were
    // renamed. Repeated calls must neither make a second dialog nor hide the one already showing.
    QMetaObject::invokeMethod(window, "on_btnStreaming_clicked");
    QMetaObject::invokeMethod(window, "on_btnStreaming_clicked");
    QCOMPARE(services.dialogsMade, 1);
    QVERIFY(services.sink.dialog.isVisible());

    publish(run(1));
    publish(run(2));
    // One line describing the columns, then one line of values for each of the two runs.
    QTRY_COMPARE(services.sink.lines.size(), 3);
    QVERIFY(
        services.sink.lines.at(0).startsWith("{\"_type\":\"meta\",\"columns\":[{\"displayname\""));
    QVERIFY(services.sink.lines.at(1).startsWith("{\"timestamp\":"));
    QVERIFY(services.sink.lines.at(2).contains("{\"name\":\"STAT_RPM\",\"value\":20}"));

    services.sink.ready();
    publish(run(3));
    QTRY_COMPARE(services.sink.lines.size(), 5);
    QVERIFY(services.sink.lines.at(3).startsWith("{\"_type\":\"meta\""));
    QVERIFY(services.sink.lines.at(4).contains("{\"name\":\"STAT_TEMP\",\"value\":3}"));
}

void TestPlotWindow::csvExportWritesOneFilePerPlot()
{
    PlotWindow *window = open();
    publish(run(1));
    waitForTable(window, 3);
    window->findChild<QPushButton *>(QStringLiteral("btnMarkAll"))->click();
    // The value has a fraction, but STAT_RPM becomes 25, which is what the exported line must end
    // with.
    publish(run(2.5));
    PlotWidget *plot = window->plotWidgets().value(QStringLiteral("STAT_RPM"))->plotWidget();
    QTRY_VERIFY(plot->curveAt(0) && plot->curveAt(0)->data()->size() == 2);

    const QString cwd = QDir::currentPath();
    QDir folder(m_settings->folder().path());
    QDir::setCurrent(folder.path());
    QVERIFY(window->saveCsv());
    QVERIFY(window->saveScreenshot());
    QDir::setCurrent(cwd);
    const QStringList csv = folder.entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
    QCOMPARE(csv.size(), 2);
    QVERIFY(csv.at(0).endsWith(QStringLiteral("_J_STAT_RPM.csv")));
    QFile rpm(folder.filePath(csv.at(0)));
    QVERIFY(rpm.open(QIODevice::ReadOnly));
    // Splitting a file that ends in a newline leaves an empty last piece, so header and one sample
    // count as three.
    const QList<QByteArray> lines = rpm.readAll().split('\n');
    // Header and the one measured sample; the placeholder start sample is not data.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QByteArray("Time;STAT_RPM"));
    QVERIFY(lines.at(1).endsWith(";25"));
    QCOMPARE(folder.entryList({QStringLiteral("J_*.png")}).size(), 1);

    // A folder that is gone cannot be written: the failure is shown, not swallowed.
    folder.mkdir(QStringLiteral("gone"));
    // The folder is entered first and then removed, so the export's file has nowhere to go.
    QDir::setCurrent(folder.filePath(QStringLiteral("gone")));
    QDir(folder.filePath(QStringLiteral("gone"))).removeRecursively();
    // The result is checked after the directory is restored, since a failed check would return
    // from the test while still inside the removed folder.
    const bool written = window->saveCsv();
    QDir::setCurrent(cwd);
    QVERIFY(!written);
    QVERIFY(window->statusText().startsWith(QStringLiteral("  Error: CSV export to ")));
}

void TestPlotWindow::csvExportIsInTheUsersUnits_data()
{
    QTest::addColumn<int>("system");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<double>("value");
    QTest::newRow("as measured") << int(UnitSystem::System::AsMeasured)
                                 << QByteArray("Time;STAT_SPEED [km/h]") << 100.0;
    // 100 km/h times 0.621371 is 62.1371 mph.
    QTest::newRow("imperial") << int(UnitSystem::System::Imperial)
                              << QByteArray("Time;STAT_SPEED [mph]") << 62.1371;
}

// The plot shows a speed in the user's units; its export holds the same numbers and says which
// unit they are in.
void TestPlotWindow::csvExportIsInTheUsersUnits()
{
    QFETCH(int, system);
    QFETCH(QByteArray, header);
    QFETCH(double, value);
    UnitSystem::Choice choice;
    // The table carries the system as a plain int, so it is turned back into the enum here.
    choice.system = UnitSystem::System(system);
    UnitSystem::setCurrent(choice);
    const auto speed = [](double kmh) {
        auto job = JobPtr::create("DME", "J");
        job->lastExecTime = QDateTime::currentMSecsSinceEpoch();
        CJobResult result = makeResult("STAT_SPEED", CJobResult::FormatReal, kmh);
        // The unit on the result is what the conversion starts from; without it the number could
        // not be taken as a speed.
        result.unit = "km/h";
        job->addResult(result);
        return job;
    };
    PlotWindow *window = open();
    // This run only fills the table so that there is a row to mark. The sample exported later is
    // the 100 published after that.
    publish(speed(50));
    waitForTable(window, 1);
    window->findChild<QPushButton *>(QStringLiteral("btnMarkAll"))->click();
    publish(speed(100));
    PlotWidget *plot = window->plotWidgets().value(QStringLiteral("STAT_SPEED"))->plotWidget();
    QTRY_VERIFY(plot->curveAt(0) && plot->curveAt(0)->data()->size() == 2);

    const QString cwd = QDir::currentPath();
    const QDir folder(m_settings->folder().path());
    QDir::setCurrent(folder.path());
    const bool written = window->saveCsv();
    QDir::setCurrent(cwd);
    QVERIFY(written);
    const QStringList csv = folder.entryList({QStringLiteral("*.csv")}, QDir::Files);
    QCOMPARE(csv.size(), 1);
    QFile file(folder.filePath(csv.first()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), header);
    // Takes the field after the semicolon and turns a decimal comma into a point, so the number
    // parses with either separator.
    const double exported = lines.at(1).split(';').value(1).replace(',', '.').toDouble();
    QVERIFY2(std::abs(exported - value) < 1e-3, lines.at(1).constData());
}

void TestPlotWindow::closingRemovesTheJobFromTheQueue()
{
    PlotWindow *window = open();
    CJob job("DME", "J");
    JobQueue::instance()->addJob(job);
    // Declared before the close, because the signal comes during close() and is checked straight
    // after it.
    QSignalSpy closed(window, &PlotWindow::closed);
    publish(run(1));
    waitForTable(window, 3);
    window->findChild<QPushButton *>(QStringLiteral("btnMarkAll"))->click();
    QVERIFY(window->close());
    QCOMPARE(closed.size(), 1);
    QVERIFY(!queued(job));
    // The window deletes itself after closing, but through the event loop, so its pointer has to
    // be waited for.
    QTRY_VERIFY(m_window.isNull());
}

// The last test's body stands below this line. It still runs, because QTest goes by the slots
// declared in the class and not by where they are defined.
QTEST_MAIN(TestPlotWindow)

namespace {

// The values a curve holds, its placeholder start sample (0 at 0) left out, in order.
QList<double> curveValues(PlotWidget *plot)
{
    QList<double> values;
    CustomQwtCurve *curve = plot->curveAt(0);
    // A plot without a curve gives an empty list, so callers can poll while the curve is being
    // taken away and made again.
    for (qint64 i = 0; curve && i < curve->data()->size(); ++i) {
        // Left out only at index 0 and only when both coordinates are zero; a curve that starts
        // with a real sample keeps it.
        if (i == 0 && curve->data()->x(0) == 0.0 && curve->data()->y(0) == 0.0)
            continue;
        values << curve->data()->y(i);
    }
    return values;
}

// Finds the link through which the window receives its results, by searching the registered views.
// Returns null if the window is not among them; the link stays the property of its owner.
DataReceiverLink *linkOf(QObject *window)
{
    for (const FollowingViews::View &view : FollowingViews::instance().views()) {
        if (view.window == window)
            return view.link;
    }
    return nullptr;
}

} // namespace

// One result run live beside the rows of a drive a day old played from a log: the window follows
// the live runs and its curve never holds a played value; turned to the log, its curve starts over
// and holds the log's values only, marked played; turned back, the live ones only again.
void TestPlotWindow::playedAndLiveNeverShareACurve()
{
    // Serves as the name of the time base; the rows themselves are made up by playedRun below.
    const QString log = QStringLiteral("/logs/drive.csv");
    JobResultRing &played = *ResultLanes::process().played();
    const auto playedRun = [&](double value, qint64 at) {
        JobPtr job = run(value, at);
        // Marked before it is published, so that receivers see at once which log the run belongs
        // to.
        PlayedJob::mark(*job, log);
        played.publish(job, 0);
    };
    const qint64 dayAgo = QDateTime::currentMSecsSinceEpoch() - 24 * 3600 * 1000;
    PlotWindow *window = open();
    publish(run(1));
    waitForTable(window, 3);
    QAbstractItemModel *model = window->tableView()->model();
    QVERIFY(model->setData(model->index(2, 0), Qt::Checked, Qt::CheckStateRole));
    PlotWidget *plot = window->plotWidgets().value(QStringLiteral("STAT_RPM"))->plotWidget();
    // Live 20, played 500, live 30: if the played run leaked in, 500 would stand between the other
    // two.
    publish(run(2));
    playedRun(50, dayAgo);
    publish(run(3));
    QTRY_COMPARE(curveValues(plot), (QList<double>{20, 30}));
    QVERIFY(!plot->playedMark().isShown());

    DataReceiverLink *link = linkOf(window);
    QVERIFY(link);
    // From here the window follows the log. The live values 20 and 30 must go, and the 40 of
    // run(4) must not come in, which leaves 600 and 700.
    FollowingViews::instance().follow(link, log);
    QCOMPARE(link->timeBase(), log);
    playedRun(60, dayAgo + 100);
    publish(run(4));
    playedRun(70, dayAgo + 200);
    QTRY_COMPARE(curveValues(plot), (QList<double>{600, 700}));
    QTRY_VERIFY(plot->playedMark().isShown());
    // The shared time cursor has to change its time base along with the curve, or it would compare
    // live times with times a day old.
    QCOMPARE(plot->curveTracker()->cursorHub()->timeBase(), log);

    // Back to live, the curve starts over once more: 600 and 700 go, the played 800 is ignored,
    // and the 50 of run(5) stands alone.
    FollowingViews::instance().follow(link, PlayedPolicy::liveBase());
    playedRun(80, dayAgo + 300);
    publish(run(5));
    QTRY_COMPARE(curveValues(plot), (QList<double>{50}));
    QTRY_VERIFY(!plot->playedMark().isShown());
}

#include "tst_plotwindow.moc"
