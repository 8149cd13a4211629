// The line strip window on a real X display (Xvfb, Mesa): strips built from a job, the live feed
// through the process-wide ring and the shared worker thread, the stored-data batch with its
// point limit, the key, mouse and wheel tables, the CSV export of the window's own points, the
// release of retired strips, the cursor shared with the other plots of its time base, and what
// layouts 0, 1 and 2 put on screen with 7 strips and a frozen clock. Set MORVA_SCREENSHOT_DIR to
// keep those frames as linestrip-layout-N.png.

#include "core/appsettings.h"
#include "core/jobresultring.h"
#include "gpu/linestriplayout.h"
#include "gpu/stripresults.h"
#include "gpu/ui/line.h"
#include "gpu/ui/linestripwindow.h"
#include "gpu/ui/unifiedlineplot.h"

#include "gpuwindowtest.h"
#include "linewindowfixture.h"

#include <QDir>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace gpuwindowtest;

namespace {

constexpr qint64 Origin = LineWindowTest::Origin;

CJob messwerte(const char *jobName = "STATUS_MESSWERTE")
{
    CJob job("DME", jobName);
    job.addResult(numeric("STAT_A_WERT", CJobResult::FormatReal, 0));
    job.addResult(unitText("STAT_A_EINH", "rpm"));
    job.addResult(numeric("STAT_B_WERT", CJobResult::FormatInteger, 0));
    return job;
}

// A job of `strips` real results; result k holds a wave of its own at time t (seconds).
CJob wave(int strips, double t)
{
    CJob job("DME", "STATUS_SENSOREN");
    for (int k = 0; k < strips; ++k) {
        const double v = 50.0 + (20.0 + 5.0 * k) * std::sin(t * (0.4 + 0.15 * k) + k)
            + 3.0 * std::sin(t * 4.0 + k);
        job.addResult(numeric(QStringLiteral("STAT_SENSOR_%1_WERT").arg(k + 1).toStdString(),
            CJobResult::FormatReal, v * (k == 3 ? 40.0 : 1.0)));
    }
    job.lastExecTime = Origin + qint64(std::llround(t * 1000.0));
    return job;
}

void sendWheel(QWindow *window, const QPointF &pos, int delta)
{
    gpuwindowtest::sendWheel(window, pos, QPoint(0, delta));
}

} // namespace

class TstLineStripWindowGl : public LineWindowFixture<LineStripWindow>
{
    Q_OBJECT

private slots:
    // Another plot of the same time base points at an instant: each strip shows the cursor there
    // and its value at that instant. Pointing into the strips moves the other's cursor to the
    // instant under the pointer, and a double click freezes it there.
    void sharesTheCursorOfItsTimeBase()
    {
        m_window->setLiveMode(false); // stored data: the view stays where it is put
        m_window->onNewJob(boostJob(1000, "hPa", Origin, 0));
        for (int i = 0; i <= 10; ++i)
            m_window->handleJobResult(
                JobPtr::create(boostJob(1000 + 400 * i, "hPa", Origin, 1000 * i)));
        m_window->setVisibleWindow(0.0f, 12.0f);
        showAndWait();
        UnifiedLinePlot other;
        other.setStartTime(Origin);
        other.resize(800, 600);
        m_window->setTimeBase(QStringLiteral("drive.csv"));
        other.setTimeBase(QStringLiteral("drive.csv"));
        QCOMPARE(m_window->cursorHub(), other.cursorHub());

        other.cursorHub()->point(Origin + 5000, &other);
        QVERIFY(m_window->showsSharedCursor());
        showAndWait();
        const QList<float> values = m_window->cursorValues();
        QCOMPARE(values.size(), 2);
        QVERIFY2(qAbs(values.at(0) - 3000.0f) < 1.0f, qPrintable(QString::number(values.at(0))));
        QVERIFY2(qAbs(values.at(1) - 2000.0f) < 1.0f, qPrintable(QString::number(values.at(1))));

        // A third of the way across the first strip, in the strips' own time.
        const QRect cell = LineStripLayout::compute(800, 600, false).stripRect(0, 2);
        const QPoint at(cell.x() + cell.width() / 3, cell.center().y());
        m_window->setCursorSource([at]() { return at; });
        QMouseEvent move(QEvent::MouseMove, at, m_window->mapToGlobal(at), Qt::NoButton,
            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &move);
        const qint64 instant = m_window->timeAtX(at.x());
        QVERIFY(qAbs(instant - (Origin + 4000)) < 1000); // 12 s wide, a third: about 4 s
        QCOMPARE(other.cursorHub()->time(), instant);
        QVERIFY(other.showsSharedCursor());
        QVERIFY(!m_window->showsSharedCursor());

        QMouseEvent twice(QEvent::MouseButtonDblClick, at, m_window->mapToGlobal(at),
            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &twice);
        QVERIFY(m_window->cursorHub()->isFrozen());
        QCOMPARE(m_window->cursorHub()->time(), instant);
        const QPoint elsewhere(cell.x() + cell.width() * 2 / 3, cell.center().y());
        QMouseEvent away(QEvent::MouseMove, elsewhere, m_window->mapToGlobal(elsewhere),
            Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &away);
        QCOMPARE(other.cursorHub()->time(), instant);
        QCoreApplication::sendEvent(m_window.get(), &twice);
        QVERIFY(!m_window->cursorHub()->isFrozen());
        m_window->setTimeBase(QString());
    }

    // The window open while the user switches to imperial: the boost strip keeps its history,
    // restated in psi and named so; the rpm strip is not touched.
    void unitSwitchRestatesTheStripsItChanges()
    {
        m_window->onNewJob(boostJob(1000, "hPa", Origin, 0));
        for (int i = 0; i < 3; ++i)
            m_window->handleJobResult(
                JobPtr::create(boostJob(1000 + 400 * i, "hPa", Origin, 100 * i)));
        const Line *rpm = m_window->line(1);
        const CJob imperial = boostJob(1000 * PsiPerHpa, "psi", Origin, 300);
        m_window->onUnitsChanged(imperial); // on the window's thread: restated at once
        m_window->handleJobResult(JobPtr::create(imperial));
        QCOMPARE(m_window->lineNames(),
            (QStringList{QStringLiteral("LADEDRUCK [psi]"), QStringLiteral("DREHZAHL [rpm]")}));
        const LineVertexStore &boost = m_window->line(0)->points();
        QCOMPARE(boost.size(), std::size_t(4));
        for (std::size_t i = 0; i < boost.size(); ++i)
            QVERIFY(qAbs(boost[i].y - float((1000 + 400 * (i % 3)) * PsiPerHpa)) < 1e-3f);
        QVERIFY(m_window->line(0)->yMax < 30.0f);
        QCOMPARE(m_window->line(1), rpm);
    }

    void stripsFromAJob()
    {
        CJob job = messwerte();
        job.addResult(numeric("STAT_TEL", CJobResult::FormatBinary, 0));
        job.addResult(numeric("stat_x_wert", CJobResult::FormatLong, 0));
        m_window->onNewJob(job); // on the window's thread: built at once
        QVERIFY(m_window->isInitialised());
        QCOMPARE(m_window->lineNames(),
            (QStringList{QStringLiteral("A [rpm]"), QStringLiteral("B"), QStringLiteral("x")}));
        QCOMPARE(m_window->line(1)->color(), StripResults::lineColor(1));
        QCOMPARE(m_window->view().paging.totalLines, 3);

        // A job with fewer results rebuilds the strips from scratch and clamps the page.
        m_window->setVisibleWindow(0, 30);
        showAndWait();
        QTest::keyClick(m_window.get(), Qt::Key_F12);
        QTest::keyClick(m_window.get(), Qt::Key_Up);
        QTest::keyClick(m_window.get(), Qt::Key_PageDown);
        CJob smaller("DME", "STATUS_MESSWERTE");
        smaller.addResult(numeric("STAT_A_WERT", CJobResult::FormatReal, 1));
        m_window->onNewJob(smaller);
        QCOMPARE(m_window->lineCount(), 1);
        QCOMPARE(m_window->view().paging.page, 0);
        // The replaced strips give their GL objects back in the next frame.
        QTRY_COMPARE(m_window->retiredLineCount(), 0);
    }

    void liveFeedThroughTheRing()
    {
        const CJob job = messwerte("LS_LIVE_FEED");
        m_window->start();
        m_window->setJob(job);
        showAndWait();
        auto publish = [](const char *name, double a, qint64 at) {
            JobPtr p(new CJob(messwerte(name)));
            p->results[0].realValue = a;
            p->results[2].intValue = int16_t(a * 2);
            p->lastExecTime = at;
            JobResultRing::instance().publish(p, 0);
        };
        // The first job of a name describes the strips and is drawn on them itself, however the
        // receiver's thread and the window's thread interleave.
        publish("LS_LIVE_FEED", 1.0, Origin + 500);
        QTRY_COMPARE(m_window->lineCount(), 2);
        QTRY_COMPARE(m_window->line(0)->pointCount(), std::size_t(1));
        QTRY_COMPARE(m_window->line(1)->pointCount(), std::size_t(1));
        QCOMPARE(m_window->line(0)->points().front().x, 0.5f);
        QCOMPARE(m_window->line(0)->points().front().y, 1.0f);
        for (int i = 0; i < 5; ++i)
            publish("LS_LIVE_FEED", 10.0 + i, Origin + 1000 + 250 * i);
        publish("SOMETHING_ELSE", 99.0, Origin + 1100); // filtered out by the receiver
        QTRY_COMPARE(m_window->line(0)->pointCount(), std::size_t(6));
        QTRY_COMPARE(m_window->line(1)->pointCount(), std::size_t(6));
        const LineVertexStore &a = m_window->line(0)->points();
        QCOMPARE(a.back().x, 2.0f);
        QCOMPARE(a.back().y, 14.0f);
        QCOMPARE(m_window->line(1)->points().back().y, 28.0f);
        QCOMPARE(m_window->liveFeedStats().jobs, quint64(6));
    }

    // The receiver's thread hands over the describing job and its sample before the window's
    // thread has built a strip: both are taken in that order, the sample is drawn.
    void describingJobDrawnWhenTheWindowIsBehind()
    {
        m_window->start();
        showAndWait();
        CJob job = messwerte("LS_BEHIND");
        job.results[0].realValue = 3.0;
        job.lastExecTime = Origin + 750;
        std::unique_ptr<QThread> receiver(QThread::create([this, job]() {
            m_window->onNewJob(job);
            m_window->handleJobResult(JobPtr(new CJob(job)));
        }));
        receiver->start();
        QVERIFY(receiver->wait()); // no event of the window ran meanwhile
        QCOMPARE(m_window->lineCount(), 0);
        QTRY_COMPARE(m_window->lineCount(), 2);
        QTRY_COMPARE(m_window->line(0)->pointCount(), std::size_t(1));
        QCOMPARE(m_window->line(0)->points().front().y, 3.0f);
        QCOMPARE(m_window->line(0)->points().front().x, 0.75f);
    }

    // A live view following the newest data moves by itself only when its page turns: between
    // frames for new data it asks for none. Out of sight it asks for nothing at all.
    void liveViewDrawsForDataAndItsNextPageOnly()
    {
        m_window->onNewJob(messwerte());
        showAndWait();
        GpuRepaintPacer &pacer = *m_window->pacer();
        QVERIFY(m_window->view().follow);
        QVERIFY(m_window->view().visibleEnd > 21.0f); // the frozen clock stands at 20 s
        // The frame after the shown one is planned for the page's turn, seconds away.
        QVERIFY2(
            pacer.plannedDelayMs() > 1000, qPrintable(QString::number(pacer.plannedDelayMs())));
        const int asked = pacer.framesAsked();
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(pacer.framesAsked(), asked);

        CJob job = messwerte();
        job.lastExecTime = Origin + 19000;
        m_window->handleJobResult(JobPtr(new CJob(job))); // on the window's thread: added at once
        QVERIFY(pacer.framesAsked() > asked || pacer.plannedDelayMs() <= pacer.intervalMs());

        m_window->hide();
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->isExposed(), 20000);
        const int askedShown = pacer.framesAsked();
        job.lastExecTime = Origin + 19500;
        m_window->handleJobResult(JobPtr(new CJob(job)));
        QCOMPARE(pacer.framesAsked(), askedShown);
        QVERIFY(pacer.isHeldWhileHidden());
        // Shown again, what came meanwhile is drawn.
        const int painted = m_window->framesPainted();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(m_window->framesPainted() > painted, 20000);
        QVERIFY(!pacer.isHeldWhileHidden());
    }

    void nothingBeforeTheStripsExist()
    {
        QList<CJob> jobs{wave(2, 0.1), wave(2, 0.2)};
        m_window->handleJobResultsBatch(jobs);
        m_window->handleJobResult(JobPtr(new CJob(wave(2, 0.3))));
        QCOMPARE(m_window->lineCount(), 0);
        QVERIFY(!m_window->isInitialised());
        QVERIFY(!m_window->exportToCsv(m_folder->filePath(QStringLiteral("empty.csv"))));
        QVERIFY(!QFile::exists(m_folder->filePath(QStringLiteral("empty.csv"))));
    }

private:
    // Three strips with a limit of limit points each; returns count jobs for them, 0.1 s apart.
    QList<CJob> startThreeStrips(int limit, int count)
    {
        m_window->processor().skipUnitMerge = true;
        m_window->setMaxPointsPerStrip(limit);
        m_window->onNewJob(wave(3, 0.0));
        QList<CJob> jobs;
        for (int i = 0; i < count; ++i)
            jobs.append(wave(3, i * 0.1));
        return jobs;
    }

private slots:
    void storedBatchKeepsItsWholeHistoryWithinTheLimit()
    {
        // A recorded run: past the limit every strip keeps all of it at a coarser detail.
        m_window->setLiveMode(false);
        const QList<CJob> jobs = startThreeStrips(100, 250);
        for (int from = 0; from < 250; from += 50)
            m_window->handleJobResultsBatch(jobs.mid(from, 50));
        for (int k = 0; k < 3; ++k) {
            QVERIFY(m_window->line(k)->pointCount() <= std::size_t(100));
            QVERIFY(m_window->line(k)->pointCount() >= std::size_t(25));
            QCOMPARE(m_window->line(k)->points().front().x, 0.0f);
            QCOMPARE(m_window->line(k)->points().back().x, 24.9f);
        }
        QCOMPARE(m_window->droppedPoints(), qint64(0));

        // All strips of a recorded run share one budget of points besides their own limit.
        m_window->setRecordedRunPoints(90);
        m_window->handleJobResultsBatch({wave(3, 25.0)});
        for (int k = 0; k < 3; ++k) {
            QVERIFY(m_window->line(k)->pointCount() <= std::size_t(30));
            QCOMPARE(m_window->line(k)->points().front().x, 0.0f);
            QCOMPARE(m_window->line(k)->points().back().x, 25.0f);
        }
    }

    void batchKeepsTheNewestPointsWithinTheLimit()
    {
        m_window->handleJobResultsBatch(startThreeStrips(100, 250));
        for (int k = 0; k < 3; ++k) {
            QCOMPARE(m_window->line(k)->pointCount(), std::size_t(90));
            QCOMPARE(m_window->line(k)->points().back().x, 24.9f);
        }
        QCOMPARE(m_window->droppedPoints(), qint64(3 * 160));

        // Live points beyond the limit push the oldest out too, once per tenth of the limit.
        for (int i = 250; i < 262; ++i)
            m_window->handleJobResult(JobPtr(new CJob(wave(3, i * 0.1))));
        QCOMPARE(m_window->line(0)->pointCount(), std::size_t(91));
        QCOMPARE(m_window->droppedPoints(), qint64(3 * 171));

        // The count is on screen, in the status box.
        m_window->setVisibleWindow(0, 30);
        showAndWait();
        const QImage shot = frame();
        const LineStripLayout layout = LineStripLayout::compute(800, 600, true);
        QVERIFY(countColour(
                    shot, QRect(layout.plot.right() - 420, 20, 420, 30), QColor(255, 160, 0), 60)
            > 20);
    }

    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("follow");
        QTest::addColumn<float>("start");
        QTest::addColumn<float>("end");
        QTest::addColumn<bool>("followAfter");
        QTest::addColumn<float>("startAfter");
        QTest::addColumn<float>("endAfter");
        const int none = Qt::NoModifier;
        QTest::newRow("R") << int(Qt::Key_R) << none << true << false << 100.0f << 110.0f << false
                           << 0.0f << 30.0f;
        QTest::newRow("plus") << int(Qt::Key_Plus) << none << true << false << 10.0f << 40.0f
                              << false << 15.0f << 35.0f;
        QTest::newRow("equal") << int(Qt::Key_Equal) << none << true << false << 10.0f << 40.0f
                               << false << 15.0f << 35.0f;
        QTest::newRow("minus") << int(Qt::Key_Minus) << none << true << false << 10.0f << 40.0f
                               << false << 2.5f << 47.5f;
        QTest::newRow("underscore keeps following")
            << int(Qt::Key_Underscore) << none << true << true << 10.0f << 40.0f << true << 2.5f
            << 47.5f;
        QTest::newRow("left") << int(Qt::Key_Left) << none << true << true << 10.0f << 40.0f
                              << false << 2.5f << 32.5f;
        QTest::newRow("shift left") << int(Qt::Key_Left) << int(Qt::ShiftModifier) << true << true
                                    << 10.0f << 40.0f << false << -20.0f << 10.0f;
        QTest::newRow("right") << int(Qt::Key_Right) << none << true << false << 10.0f << 40.0f
                               << false << 17.5f << 47.5f;
        // The frozen clock stands 100 s after the origin for the F rows.
        QTest::newRow("F on") << int(Qt::Key_F) << none << true << false << 0.0f << 30.0f << true
                              << 100.0f << 130.0f;
        QTest::newRow("F off") << int(Qt::Key_F) << none << true << true << 100.0f << 130.0f
                               << false << 100.0f << 130.0f;
        QTest::newRow("F on stored data")
            << int(Qt::Key_F) << none << false << false << 0.0f << 30.0f << false << 0.0f << 30.0f;
        QTest::newRow("unused key")
            << int(Qt::Key_Q) << none << true << false << 10.0f << 40.0f << false << 10.0f << 40.0f;
    }

    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, live);
        QFETCH(bool, follow);
        QFETCH(float, start);
        QFETCH(float, end);
        m_now = Origin + 100000;
        m_window->setLiveMode(live);
        m_window->onNewJob(wave(2, 0.0));
        m_window->setVisibleWindow(start, end);
        if (m_window->isFollowing() != follow)
            QTest::keyClick(m_window.get(), Qt::Key_F);
        m_window->setVisibleWindow(start, end);
        QCOMPARE(m_window->isFollowing(), follow);
        QTest::keyClick(m_window.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTEST(m_window->isFollowing(), "followAfter");
        QTEST(m_window->view().visibleStart, "startAfter");
        QTEST(m_window->view().visibleEnd, "endAfter");
    }

    void switchKeys()
    {
        m_window->onNewJob(wave(2, 0.0));
        QVERIFY(m_window->isScrollBarVisible());
        QTest::keyClick(m_window.get(), Qt::Key_S);
        QVERIFY(!m_window->isScrollBarVisible());
        QTest::keyClick(m_window.get(), Qt::Key_D);
        QVERIFY(m_window->isDebugOverlayOn());
        QTest::keyClick(m_window.get(), Qt::Key_I);
        QVERIFY(m_window->isInfoLegendOn());
        QTest::keyClick(m_window.get(), Qt::Key_D);
        QVERIFY(!m_window->isDebugOverlayOn());
    }

    void translateKeyIsStoredAndRelabels()
    {
        m_window->onNewJob(messwerte());
        QCOMPARE(m_window->line(0)->name(), QStringLiteral("A [rpm]"));
        QTest::keyClick(m_window.get(), Qt::Key_T);
        QVERIFY(m_window->isTranslating());
        QCOMPARE(
            AppSettings::instance().value(SettingsKeys::PlotWindowTranslate, false).toInt(), 1);
        // No catalogue here: the raw result names stand.
        QCOMPARE(m_window->line(0)->name(), QStringLiteral("STAT_A_WERT [rpm]"));
        QTest::keyClick(m_window.get(), Qt::Key_T);
        QCOMPARE(AppSettings::instance().value(SettingsKeys::PlotWindowTranslate, true).toInt(), 0);
        QCOMPARE(m_window->line(0)->name(), QStringLiteral("A [rpm]"));
        // A new window reads the stored choice.
        QTest::keyClick(m_window.get(), Qt::Key_T);
        LineStripWindow other;
        QVERIFY(other.isTranslating());
    }

    void pagingKeys_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("perPage");
        QTest::addColumn<int>("gridPerPage");
        const int f12 = Qt::Key_F12;
        QTest::newRow("F12 once") << QList<int>{f12} << 1 << 0 << 3 << 3;
        QTest::newRow("F12 twice") << QList<int>{f12, f12} << 2 << 0 << 3 << 3;
        QTest::newRow("F12 three times") << QList<int>{f12, f12, f12} << 0 << 0 << 3 << 3;
        QTest::newRow("page down past the end")
            << QList<int>{f12, Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageDown} << 1 << 2 << 3
            << 3;
        QTest::newRow("page up at the start")
            << QList<int>{f12, Qt::Key_PageUp} << 1 << 0 << 3 << 3;
        QTest::newRow("paging keys ignored in layout 0")
            << QList<int>{int(Qt::Key_PageDown), int(Qt::Key_Up)} << 0 << 0 << 3 << 3;
        QTest::newRow("up in the list") << QList<int>{f12, Qt::Key_Up} << 1 << 0 << 4 << 3;
        QTest::newRow("up stops at all strips")
            << QList<int>{f12, Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Up} << 1 << 0
            << 7 << 3;
        QTest::newRow("down in the grid")
            << QList<int>{f12, f12, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down} << 2 << 0 << 3 << 1;
    }

    void pagingKeys()
    {
        QFETCH(QList<int>, keys);
        m_window->onNewJob(wave(7, 0.0));
        for (int key : keys)
            QTest::keyClick(m_window.get(), Qt::Key(key));
        const StripPaging &paging = m_window->view().paging;
        QTEST(paging.layout, "layout");
        QTEST(paging.page, "page");
        QTEST(paging.linesPerPage, "perPage");
        QTEST(paging.gridLinesPerPage, "gridPerPage");
    }

    void wheel_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<int>("delta");
        QTest::addColumn<float>("start");
        QTest::addColumn<float>("end");
        // 800 x 600: the plot is 720 pixels wide.
        QTest::newRow("up at the middle") << 360.0 << 120 << 15.0f << 35.0f;
        QTest::newRow("down at the left edge") << 0.0 << -120 << 10.0f << 55.0f;
        QTest::newRow("down over the value column") << 780.0 << -120 << -5.0f << 40.0f;
        QTest::newRow("a fine touchpad step counts as up") << 360.0 << 1 << 15.0f << 35.0f;
        QTest::newRow("no vertical delta zooms out") << 360.0 << 0 << 2.5f << 47.5f;
    }

    void wheel()
    {
        QFETCH(double, x);
        QFETCH(int, delta);
        m_window->onNewJob(wave(2, 0.0));
        m_window->setVisibleWindow(10, 40);
        sendWheel(m_window.get(), QPointF(x, 200), delta);
        QTEST(m_window->view().visibleStart, "start");
        QTEST(m_window->view().visibleEnd, "end");
    }

    void mouse_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<float>("start");
        QTest::addColumn<float>("end");
        QTest::addColumn<float>("scale");
        QTest::addColumn<bool>("follow");
        QTest::newRow("left drag right moves the content right")
            << int(Qt::LeftButton) << QPoint(300, 200) << QPoint(372, 200) << 7.0f << 37.0f << 1.0f
            << false;
        QTest::newRow("left drag left") << int(Qt::LeftButton) << QPoint(300, 200)
                                        << QPoint(228, 260) << 13.0f << 43.0f << 1.0f << false;
        QTest::newRow("right drag right grows the scale")
            << int(Qt::RightButton) << QPoint(300, 200) << QPoint(310, 200) << 10.0f << 40.0f
            << 1.01f << true;
        QTest::newRow("right drag left shrinks it")
            << int(Qt::RightButton) << QPoint(300, 200) << QPoint(250, 200) << 10.0f << 40.0f
            << 0.99f << true;
        QTest::newRow("straight down keeps it")
            << int(Qt::RightButton) << QPoint(300, 200) << QPoint(300, 400) << 10.0f << 40.0f
            << 1.0f << true;
    }

    void mouse()
    {
        QFETCH(int, button);
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QFETCH(float, scale);
        m_window->onNewJob(wave(2, 0.0));
        m_window->setVisibleWindow(10, 40);
        QVERIFY(m_window->isFollowing());
        const Qt::MouseButton b = Qt::MouseButton(button);
        sendMouse(m_window.get(), QEvent::MouseButtonPress, from, b, b);
        sendMouse(m_window.get(), QEvent::MouseMove, to, Qt::NoButton, b);
        sendMouse(m_window.get(), QEvent::MouseButtonRelease, to, b, Qt::NoButton);
        QTEST(m_window->view().visibleStart, "start");
        QTEST(m_window->view().visibleEnd, "end");
        QVERIFY(qAbs(m_window->view().scale - scale) < 1e-5f);
        QTEST(m_window->isFollowing(), "follow");
        // The debug overlay's cursor: x across the plot, y up the window.
        QCOMPARE(m_window->view().cursorX,
            float((2.0 * to.x() / 720.0 - 1.0) / m_window->view().scaleX));
    }

    void scrollBarDragShowsThatPart()
    {
        m_window->onNewJob(wave(2, 0.0));
        QList<CJob> jobs;
        for (int i = 0; i <= 1200; ++i)
            jobs.append(wave(2, i * 0.1)); // 120 s of data
        m_window->handleJobResultsBatch(jobs);
        m_window->setVisibleWindow(0, 30);
        QTest::keyClick(m_window.get(), Qt::Key_F); // follow off, the window stays
        m_window->setVisibleWindow(0, 30);
        showAndWait();
        const LineStripLayout layout = LineStripLayout::compute(800, 600, true);
        // Range 0..120 on a 790 pixel bar: the handle covers the first quarter.
        const QPoint onHandle(layout.scrollBar.x() + 40, layout.scrollBar.center().y());
        sendMouse(
            m_window.get(), QEvent::MouseButtonPress, onHandle, Qt::LeftButton, Qt::LeftButton);
        sendMouse(m_window.get(), QEvent::MouseMove, onHandle + QPoint(395, 0), Qt::NoButton,
            Qt::LeftButton);
        sendMouse(m_window.get(), QEvent::MouseButtonRelease, onHandle + QPoint(395, 0),
            Qt::LeftButton, Qt::NoButton);
        // Half the bar to the right is 60 s later; the width stays.
        QVERIFY2(qAbs(m_window->view().visibleStart - 60.0f) < 0.5f,
            qPrintable(QString::number(m_window->view().visibleStart)));
        QVERIFY(qAbs(m_window->view().visibleWidth() - 30.0f) < 1e-3f);
        QVERIFY(!m_window->isFollowing());
    }

    void csvOfTheWindowsOwnPoints()
    {
        m_window->onNewJob(messwerte());
        // Two jobs feed both strips; the third lacks B, so strip B has one point less.
        CJob j1 = messwerte();
        j1.results[0].realValue = 800;
        j1.results[2].intValue = 12;
        j1.lastExecTime = Origin + 1000;
        CJob j2 = j1;
        j2.results[0].realValue = 812.5;
        j2.results[2].intValue = -4;
        j2.lastExecTime = Origin + 1250;
        CJob j3 = j2;
        j3.results[0].realValue = 830;
        j3.removeResult(2);
        j3.lastExecTime = Origin + 1500;
        m_window->handleJobResultsBatch({j1, j2, j3});
        const QString path = m_folder->filePath(QStringLiteral("job_linestrip.csv"));
        QVERIFY(m_window->exportToCsv(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(),
            QByteArray("time_s,STAT_A_WERT [rpm],STAT_B_WERT\n"
                       "1,800,12\n"
                       "1.25,812.5,-4\n"
                       "1.5,830,\n"));
        QVERIFY(!m_window->exportToCsv(m_folder->path())); // a folder cannot be written
    }

    void closingRetiresTheStrips()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*(context|QOpenGL).*")));
        m_window->onNewJob(wave(3, 0.0));
        m_window->handleJobResultsBatch({wave(3, 0.1), wave(3, 0.2)});
        showAndWait();
        QVERIFY(m_window->line(0)->isInitialized());
        m_window->close();
        // The strips are retired and, as the surface goes with the close, released at once.
        QCOMPARE(m_window->lineCount(), 0);
        QCOMPARE(m_window->retiredLineCount(), 0);

        // Shown again, it draws with a new context.
        m_window->onNewJob(wave(2, 0.0));
        m_window->handleJobResultsBatch({wave(2, 0.1), wave(2, 0.2)});
        showAndWait();
        QVERIFY(m_window->line(1)->isInitialized());
        // Stored data is drawn from memory: nothing of it waits for the new context.
        QVERIFY(m_window->line(1)->drawsFromMemory());
        QCOMPARE(m_window->line(1)->pointCount(), std::size_t(2));
        QVERIFY(!m_window->line(1)->isDirty());
    }

    void aNewSurfaceKeepsThePoints()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*(context|QOpenGL).*")));
        m_window->onNewJob(wave(2, 0.0));
        m_window->handleJobResultsBatch({wave(2, 0.1), wave(2, 0.2), wave(2, 0.3)});
        showAndWait();
        m_window->destroy(); // as a host does that recreates its native window
        QCOMPARE(m_window->line(0)->pointCount(), std::size_t(3));
        QVERIFY(!m_window->line(0)->isInitialized());
        showAndWait();
        QVERIFY(m_window->line(0)->isInitialized());
        QVERIFY(m_window->line(0)->drawsFromMemory());
        QCOMPARE(m_window->line(0)->pointCount(), std::size_t(3));
        QCOMPARE(m_window->lineCount(), 2);
    }

    void layoutScreenshots_data()
    {
        QTest::addColumn<int>("layout");
        QTest::newRow("layout 0") << 0;
        QTest::newRow("layout 1") << 1;
        QTest::newRow("layout 2") << 2;
    }

    void layoutScreenshots()
    {
        QFETCH(int, layout);
        m_window->resize(1000, 700);
        m_now = Origin + 20000; // the frozen clock: 20 s of data, following, window [0, 30]
        m_window->setCursorSource([]() { return QPoint(420, 160); });
        CJob job = wave(7, 0.0);
        job.results[3].unit = "mbar";
        m_window->onNewJob(job);
        QList<CJob> jobs;
        for (int i = 0; i <= 200; ++i) {
            CJob j = wave(7, i * 0.1);
            jobs.append(j);
        }
        m_window->handleJobResultsBatch(jobs);
        for (int i = 0; i < layout; ++i)
            QTest::keyClick(m_window.get(), Qt::Key_F12);
        if (layout == 0)
            QTest::keyClick(m_window.get(), Qt::Key_I);
        if (layout == 1)
            QTest::keyClick(m_window.get(), Qt::Key_PageDown);
        showAndWait();
        const QImage shot = frame();
        QCOMPARE(shot.size(), QSize(1000, 700));
        if (qEnvironmentVariableIsSet("MORVA_SCREENSHOT_DIR")) {
            const QString dir = qEnvironmentVariable("MORVA_SCREENSHOT_DIR");
            QDir().mkpath(dir);
            QVERIFY(shot.save(
                QDir(dir).filePath(QStringLiteral("linestrip-layout-%1.png").arg(layout))));
        }

        const LineStripLayout rects = LineStripLayout::compute(1000, 700, true);
        const StripPaging &paging = m_window->view().paging;
        const int rows = paging.rowCount();
        QCOMPARE(rows, layout == 0 ? 7 : 3);
        // Every strip on the page draws its line in its own colour inside its own cell, over the
        // time range with data (0..20 s of the 30 s window).
        for (int i = 0; i < paging.linesOnPage(); ++i) {
            const QRect cell = rects.stripRect(i, rows);
            const QColor colour = StripResults::lineColor(paging.firstLine() + i);
            const int inset = LineStripLayout::lineInset(layout);
            const QRect withData(
                cell.x() + inset, cell.y() + 2, (cell.width() - inset) * 2 / 3, cell.height() - 4);
            QVERIFY2(countColour(shot, withData, colour, 12) > 30,
                qPrintable(QStringLiteral("strip %1").arg(i)));
            // Nothing of the line right of the newest point.
            const QRect future(cell.x() + inset + (cell.width() - inset) * 3 / 4, cell.y() + 2,
                (cell.width() - inset) / 5, cell.height() - 4);
            QCOMPARE(countColour(shot, future, colour, 12), 0);
            // In layout 2 the line also covers the value axis column.
            const int inAxisColumn = countColour(
                shot, QRect(cell.x() + 1, cell.y() + 2, 68, cell.height() - 4), colour, 12);
            if (layout == 2)
                QVERIFY(inAxisColumn > 5);
            else
                QCOMPARE(inAxisColumn, 0);
        }
        // The time axis labels sit below the plot except in the grid.
        const int axisText = countColour(shot,
            QRect(rects.timeAxis.x(), rects.timeAxis.y() + 12, rects.timeAxis.width(), 18),
            QColor(255, 255, 255), 40);
        if (layout == 2)
            QCOMPARE(axisText, 0);
        else
            QVERIFY(axisText > 20);
        // The status: FOLLOW in green, or the page label in yellow.
        const QRect status(rects.statusBox.x() - 250, 14, 400, 24);
        if (layout == 0)
            QVERIFY(countColour(shot, status, QColor(0, 200, 0), 60) > 10);
        else
            QVERIFY(countColour(shot, status, QColor(200, 200, 0), 60) > 10);
        // The red cursor marker runs down the whole window.
        QVERIFY(countColour(shot, QRect(420, 0, 1, 700), QColor(255, 0, 0), 40) > 500);
    }
};

QTEST_MAIN(TstLineStripWindowGl)
#include "tst_linestripwindow_gl.moc"
