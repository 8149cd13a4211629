// Job plot windows opened and closed over and over while another thread publishes finished jobs
// at 5 kHz: no handler call may reach a window that is going or gone, and nothing leaks a drain.

#include "core/cjob.h"
#include "core/cjobresult.h"
#include "core/jobresultring.h"
#include "plots/ui/plotwindow.h"
#include "plots/ui/resulttableview.h"
#include "plotfixtures.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QThread>

#include <atomic>

namespace {

class Publisher : public QThread
{
public:
    std::atomic<bool> stop{false};
    std::atomic<quint64> published{0};

protected:
    void run() override
    {
        QElapsedTimer clock;
        clock.start();
        while (!stop.load()) {
            // 5 kHz on average: a job every 200 µs, caught up in bursts when the thread was late.
            const quint64 due = quint64(clock.nsecsElapsed() / 200000);
            while (published.load() < due) {
                auto job = JobPtr::create("DME", "J");
                job->lastExecTime = QDateTime::currentMSecsSinceEpoch();
                CJobResult r;
                r.name = "STAT_RPM";
                r.format = CJobResult::FormatReal;
                r.realValue = double(published.load() % 100);
                r.text = QString::number(r.realValue);
                job->addResult(r);
                JobResultRing::instance().publish(job, published.load() % 50 == 0 ? 20 : 0);
                published.fetch_add(1);
            }
            // literal wait: the publisher's pace between two rounds
            QThread::usleep(100);
        }
    }
};

} // namespace

class TestPlotWindowTeardown : public QObject
{
    Q_OBJECT

private slots:
    void openCloseWhilePublishing();
};

void TestPlotWindowTeardown::openCloseWhilePublishing()
{
    plottest::SettingsFolder settings;
    Publisher publisher;
    publisher.start();
    for (int cycle = 0; cycle < 200; ++cycle) {
        QPointer<PlotWindow> window = new PlotWindow(CJob("DME", "J"));
        window->show();
        if (cycle % 10 == 0) {
            // Now and then the window gets as far as plotting before it goes.
            QTRY_COMPARE(window->tableView()->rowCount(), 1);
            QAbstractItemModel *model = window->tableView()->model();
            model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole);
            QCOMPARE(window->plotWidgets().size(), 1);
        }
        QCoreApplication::processEvents();
        if (cycle % 2 == 0) {
            window->close();
            QTRY_VERIFY(window.isNull());
        } else {
            delete window;
        }
    }
    publisher.stop = true;
    publisher.wait();
    QVERIFY(publisher.published.load() > 0);
}

QTEST_MAIN(TestPlotWindowTeardown)
#include "tst_plotwindow_teardown.moc"
