// The unified line plot on a real X display (Xvfb, Mesa): lines built from a job (never removed,
// keys shared, colours continued across plots), the live feed through the process-wide ring and
// the shared worker thread, the stored-data batch, the key, wheel and mouse tables, the scroll
// bar, the CSV export of the plot's own lines paired by time, closing, and what NORMALIZED and
// SHARED_SCALE put on screen. Set MORVA_SCREENSHOT_DIR to keep those frames as
// unified-normalized.png and unified-shared.png.

#include "core/appsettings.h"
#include "core/jobresultring.h"
#include "gpu/unifiedlayout.h"
#include "gpu/unifiedlines.h"
#include "gpu/ui/line.h"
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

// Engine speed (real, with its unit result), load (integer) and a word and a text result.
CJob messwerte(const char *jobName = "STATUS_MESSWERTE", double rpm = 800.0, double load = 20.0,
    qint64 at = Origin)
{
    CJob job("DME", jobName);
    job.addResult(numeric("STAT_MOTORDREHZAHL_WERT", CJobResult::FormatReal, rpm));
    CJobResult unit;
    unit.name = "STAT_MOTORDREHZAHL_EINH";
    unit.format = CJobResult::FormatText;
    unit.text = QStringLiteral("1/min");
    job.addResult(unit);
    job.addResult(numeric("STAT_LAST_WERT", CJobResult::FormatInteger, load));
    job.addResult(numeric("STAT_ZAEHLER", CJobResult::FormatWord, 3));
    job.addResult(numeric("JOB_STATUS", CJobResult::FormatText, 0));
    job.lastExecTime = at;
    return job;
}

// Speed swinging between 700 and 6500 and a lambda of about 1: two very different magnitudes.
CJob engine(double t)
{
    CJob job("DME", "STATUS_MOTOR");
    job.addResult(numeric(
        "STAT_DREHZAHL_WERT", CJobResult::FormatReal, 3600.0 + 2900.0 * std::sin(t * 0.35)));
    job.addResult(
        numeric("STAT_LAMBDA_WERT", CJobResult::FormatReal, 1.0 + 0.08 * std::sin(t * 1.3)));
    job.lastExecTime = Origin + qint64(std::llround(t * 1000.0));
    return job;
}

// Topmost and lowest row of the area holding the colour; (-1, -1) when it is absent.
QPair<int, int> rowsOf(const QImage &image, const QRect &area, const QColor &colour)
{
    int top = -1;
    int bottom = -1;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            if (nearColour(image.pixelColor(x, y), colour, 12)) {
                if (top < 0)
                    top = y;
                bottom = y;
                break;
            }
        }
    }
    return {top, bottom};
}

} // namespace

class TstUnifiedLinePlotGl : public LineWindowFixture<UnifiedLinePlot>
{
    Q_OBJECT

private slots:
    // The window open while the user switches to imperial: the boost line keeps its history,
    // restated in psi, labelled so and scaled to it; the rpm line is not touched.
    void unitSwitchRestatesTheLinesItChanges()
    {
        m_window->onNewJob(boostJob(1000, "hPa", Origin, 0));
        for (int i = 0; i < 3; ++i)
            m_window->handleJobResult(
                JobPtr::create(boostJob(1000 + 400 * i, "hPa", Origin, 100 * i)));
        const Line *rpm = m_window->lines().value(QStringLiteral("DREHZAHL")).line.data();
        const CJob imperial = boostJob(1000 * PsiPerHpa, "psi", Origin, 300);
        m_window->onUnitsChanged(imperial); // on the window's thread: restated at once
        m_window->handleJobResult(JobPtr::create(imperial));
        const auto boost = m_window->lines().value(QStringLiteral("LADEDRUCK"));
        QCOMPARE(boost.label, QStringLiteral("LADEDRUCK [psi]"));
        QCOMPARE(boost.unit, QStringLiteral("psi"));
        QCOMPARE(boost.line->points().size(), std::size_t(4));
        for (std::size_t i = 0; i < boost.line->points().size(); ++i)
            QVERIFY(qAbs(boost.line->points()[i].y - float((1000 + 400 * (i % 3)) * PsiPerHpa))
                < 1e-3f);
        QVERIFY(qAbs(boost.maxValue - float(1800 * PsiPerHpa)) < 1e-3f);
        QCOMPARE(m_window->lines().value(QStringLiteral("DREHZAHL")).line.data(), rpm);
    }

    void linesFromAJob()
    {
        CJob job = messwerte();
        job.addResult(numeric("_TEL_ANTWORT", CJobResult::FormatBinary, 0));
        job.addResult(numeric("STAT_LAST_INFO", CJobResult::FormatInteger, 1));
        job.addResult(numeric("STATUS_X", CJobResult::FormatLong, 5));
        m_window->onNewJob(job); // on the window's thread: built at once
        QCOMPARE(m_window->lines().keys(),
            (QStringList{
                QStringLiteral("LAST"), QStringLiteral("MOTORDREHZAHL"), QStringLiteral("X")}));
        QCOMPARE(m_window->lines().value(QStringLiteral("MOTORDREHZAHL")).label,
            QStringLiteral("MOTORDREHZAHL [1/min]"));
        QCOMPARE(
            m_window->lines().value(QStringLiteral("LAST")).line->name(), QStringLiteral("LAST"));

        // The palette goes on in result order, and a second plot carries on after the first.
        const QColor first = m_window->lines().value(QStringLiteral("MOTORDREHZAHL")).color;
        int k = 0;
        while (UnifiedLines::paletteColor(k) != first)
            ++k;
        QCOMPARE(m_window->lines().value(QStringLiteral("LAST")).color,
            UnifiedLines::paletteColor(k + 1));
        QCOMPARE(
            m_window->lines().value(QStringLiteral("X")).color, UnifiedLines::paletteColor(k + 2));
        UnifiedLinePlot second;
        CJob other("DME", "OTHER");
        other.addResult(numeric("STAT_A_WERT", CJobResult::FormatReal, 1));
        second.onNewJob(other);
        QCOMPARE(
            second.lines().value(QStringLiteral("A")).color, UnifiedLines::paletteColor(k + 3));

        // A later job without X keeps X's line and points; a result that joins adds a line.
        m_window->handleJobResultsBatch({job});
        CJob later = messwerte();
        later.addResult(numeric("STAT_NEU_WERT", CJobResult::FormatReal, 2));
        m_window->onNewJob(later);
        QCOMPARE(m_window->lines().size(), 4);
        QCOMPARE(m_window->lines().value(QStringLiteral("X")).line->pointCount(), std::size_t(1));
    }

    void addingALineTwiceIsRefused()
    {
        m_window->addLine(QStringLiteral("A"), QColor(Qt::red), QStringLiteral("left"));
        m_window->addLine(QStringLiteral("A"), QColor(Qt::blue), QStringLiteral("default"));
        QCOMPARE(m_window->lines().size(), 1);
        QCOMPARE(m_window->lines().value(QStringLiteral("A")).color, QColor(Qt::red));
        QCOMPARE(m_window->lines().value(QStringLiteral("A")).axis, QStringLiteral("default"));
        m_window->removeLine(QStringLiteral("A"));
        m_window->removeLine(QStringLiteral("missing"));
        QVERIFY(m_window->lines().isEmpty());
    }

    void liveFeedThroughTheRing()
    {
        const char *name = "UNIFIED_LIVE_FEED";
        m_window->start();
        m_window->setJob(CJob("DME", name));
        showAndWait();
        auto publish
            = [](const CJob &job) { JobResultRing::instance().publish(JobPtr(new CJob(job)), 0); };
        // The first job of a name describes the lines; it also feeds them.
        publish(messwerte(name, 800, 20, Origin + 500));
        QTRY_COMPARE(m_window->lines().size(), 2);
        QTRY_COMPARE(
            m_window->lines().value(QStringLiteral("LAST")).line->pointCount(), std::size_t(1));
        for (int i = 0; i < 5; ++i)
            publish(messwerte(name, 1000 + 100 * i, 30 + i, Origin + 1000 + 250 * i));
        publish(messwerte("SOMETHING_ELSE", 99, 99, Origin + 1100)); // filtered out by the receiver
        QTRY_COMPARE(m_window->lines().value(QStringLiteral("MOTORDREHZAHL")).line->pointCount(),
            std::size_t(6));
        const LineEntry &rpm = m_window->lines().value(QStringLiteral("MOTORDREHZAHL"));
        QCOMPARE(rpm.line->points().back().x, 2.0f);
        QCOMPARE(rpm.line->points().back().y, 1400.0f);
        QCOMPARE(rpm.minValue, 800.0f);
        QCOMPARE(rpm.maxValue, 1400.0f);
        QCOMPARE(m_window->lines().value(QStringLiteral("LAST")).line->points().back().y, 34.0f);
    }

    // Two plots of one log, on time origins a second apart: pointing into one stands the other's
    // cursor on the same instant, and leaving takes it away.
    void sharesTheCursorOfItsTimeBase()
    {
        UnifiedLinePlot other;
        other.setStartTime(Origin + 1000);
        other.setCursorSource([]() { return QPoint(-1, -1); });
        other.resize(800, 600);
        m_window->setTimeBase(QStringLiteral("drive.csv"));
        other.setTimeBase(QStringLiteral("drive.csv"));
        QCOMPARE(m_window->cursorHub(), other.cursorHub());

        const QRect plot = m_window->plotRect();
        const QPoint at(plot.x() + plot.width() / 3, plot.center().y());
        QMouseEvent move(QEvent::MouseMove, at, m_window->mapToGlobal(at), Qt::NoButton,
            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &move);
        const qint64 instant = m_window->timeAtX(at.x());
        QCOMPARE(other.cursorHub()->time(), instant);
        QVERIFY(other.showsSharedCursor());
        QVERIFY(!m_window->showsSharedCursor());
        const QRect otherPlot = other.plotRect();
        const double expected
            = 2.0 * (other.xOfTime(instant) - otherPlot.x()) / otherPlot.width() - 1.0;
        QVERIFY(qAbs(other.cursorFraction() - expected) < 1e-4);
        // The same instant a second later on the other's axis: a third of the way less a second.
        QCOMPARE(other.timeAtX(other.xOfTime(instant)), instant);

        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(m_window.get(), &leave);
        QVERIFY(!other.showsSharedCursor());

        // A double click freezes the cursor on its instant: pointing elsewhere and leaving move
        // nothing until the next double click thaws it.
        QMouseEvent twice(QEvent::MouseButtonDblClick, at, m_window->mapToGlobal(at),
            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &twice);
        QVERIFY(m_window->cursorHub()->isFrozen());
        QCOMPARE(m_window->cursorHub()->time(), instant);
        QVERIFY(other.showsSharedCursor());
        const QPoint elsewhere(plot.x() + plot.width() * 2 / 3, plot.center().y());
        QMouseEvent away(QEvent::MouseMove, elsewhere, m_window->mapToGlobal(elsewhere),
            Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &away);
        QCoreApplication::sendEvent(m_window.get(), &leave);
        QCOMPARE(other.cursorHub()->time(), instant);
        QVERIFY(other.showsSharedCursor());
        QVERIFY(qAbs(other.cursorFraction() - expected) < 1e-4);
        QMouseEvent again(QEvent::MouseButtonDblClick, elsewhere,
            m_window->mapToGlobal(elsewhere), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &again);
        QVERIFY(!m_window->cursorHub()->isFrozen());
        QCoreApplication::sendEvent(m_window.get(), &away);
        QCOMPARE(other.cursorHub()->time(), m_window->timeAtX(elsewhere.x()));
        m_window->setTimeBase(QString());
    }

    void samplesWithoutALineAreDropped()
    {
        // Before onNewJob there is no line: nothing is kept, on either path.
        m_window->handleJobResult(JobPtr(new CJob(messwerte())));
        m_window->handleJobResultsBatch({messwerte()});
        QVERIFY(m_window->lines().isEmpty());
        QVERIFY(!m_window->exportToCsv(m_folder->filePath(QStringLiteral("none.csv"))));
        QVERIFY(!QFile::exists(m_folder->filePath(QStringLiteral("none.csv"))));
    }

    void storedBatch()
    {
        m_window->setLiveMode(false);
        m_window->processor().skipUnitMerge = true;
        CJob first = messwerte();
        first.addResult(numeric("STAT_LAST_INFO", CJobResult::FormatInteger, 77));
        m_window->onNewJob(first);
        QList<CJob> jobs;
        for (int i = 0; i < 100; ++i) {
            CJob j = messwerte("STATUS_MESSWERTE", 1000 + i, i, Origin - 5000 + 100 * i);
            j.addResult(numeric("STAT_LAST_INFO", CJobResult::FormatInteger, 77));
            jobs.append(j);
        }
        m_window->handleJobResultsBatch(jobs);
        const LineEntry &load = m_window->lines().value(QStringLiteral("LAST"));
        QCOMPARE(load.line->pointCount(), std::size_t(100));
        QCOMPARE(load.line->points().front().x, -5.0f); // older than the time origin
        QCOMPARE(load.maxValue, 99.0f); // the info result (77 ... ) fed no line
        QCOMPARE(m_window->lines().size(), 2);
        QCOMPARE(m_window->lines().value(QStringLiteral("MOTORDREHZAHL")).label,
            QStringLiteral("MOTORDREHZAHL"));
        m_window->handleJobResultsBatch({});
        QCOMPARE(load.line->pointCount(), std::size_t(100));
    }

    void pointsBeyondTheLimitDropTheOldest()
    {
        // The limit comes from the settings, like the line strip's.
        QCOMPARE(
            m_window->maxPointsPerLine(), SettingsKeys::PlotWindowUnifiedMaxPoints.defaultValue);
        m_window->setMaxPointsPerLine(100);
        m_window->onNewJob(messwerte());
        QList<CJob> jobs;
        for (int i = 0; i < 250; ++i)
            jobs.append(messwerte("STATUS_MESSWERTE", 1000 + i, i, Origin + 100 * i));
        m_window->handleJobResultsBatch(jobs);
        for (const LineEntry &entry : m_window->lines()) {
            QCOMPARE(entry.line->pointCount(), std::size_t(90));
            QCOMPARE(entry.line->points().back().x, 24.9f);
        }
        QCOMPARE(m_window->droppedPoints(), qint64(2 * 160));

        // Live samples push the oldest out too, a tenth of the limit at a time.
        for (int i = 250; i < 262; ++i)
            m_window->handleJobResult(
                JobPtr(new CJob(messwerte("STATUS_MESSWERTE", 1000 + i, i, Origin + 100 * i))));
        QCOMPARE(
            m_window->lines().value(QStringLiteral("LAST")).line->pointCount(), std::size_t(91));
        QCOMPARE(m_window->droppedPoints(), qint64(2 * 171));

        // The count is on screen, under the status box.
        m_window->setVisibleWindow(0, 30);
        showAndWait();
        const QImage shot = frame();
        const UnifiedLayout layout = UnifiedLayout::compute(800, 600, true, true);
        const QRect box(layout.statusBox.right() - 420, layout.statusBox.top(), 420, 60);
        QVERIFY(countColour(shot, box, QColor(255, 160, 0), 60) > 20);
    }

    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("follow");
        QTest::addColumn<bool>("followAfter");
        QTest::addColumn<float>("startAfter");
        QTest::addColumn<float>("endAfter");
        const int none = Qt::NoModifier;
        // The view is [10, 40] and the frozen clock stands at 100 s.
        QTest::newRow("R") << int(Qt::Key_R) << none << true << false << false << 0.0f << 30.0f;
        QTest::newRow("plus") << int(Qt::Key_Plus) << none << true << false << false << 11.363636f
                              << 38.636364f;
        QTest::newRow("equal") << int(Qt::Key_Equal) << none << true << false << false << 11.363636f
                               << 38.636364f;
        QTest::newRow("minus keeps following")
            << int(Qt::Key_Minus) << none << true << true << true << 8.5f << 41.5f;
        QTest::newRow("underscore")
            << int(Qt::Key_Underscore) << none << true << false << false << 8.5f << 41.5f;
        QTest::newRow("right") << int(Qt::Key_Right) << none << true << false << false << 17.5f
                               << 47.5f;
        QTest::newRow("shift right") << int(Qt::Key_Right) << int(Qt::ShiftModifier) << true
                                     << false << false << 40.0f << 70.0f;
        QTest::newRow("left keeps following")
            << int(Qt::Key_Left) << none << true << true << true << 2.5f << 32.5f;
        QTest::newRow("F on") << int(Qt::Key_F) << none << true << false << true << 100.0f
                              << 130.0f;
        QTest::newRow("F off") << int(Qt::Key_F) << none << true << true << false << 10.0f << 40.0f;
        QTest::newRow("F with stored data")
            << int(Qt::Key_F) << none << false << false << false << 10.0f << 40.0f;
        QTest::newRow("unused key")
            << int(Qt::Key_Q) << none << true << false << false << 10.0f << 40.0f;
    }

    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, live);
        QFETCH(bool, follow);
        m_now = Origin + 100000;
        m_window->setLiveMode(live);
        m_window->onNewJob(engine(0));
        if (m_window->isFollowing() != follow)
            QTest::keyClick(m_window.get(), Qt::Key_F);
        QCOMPARE(m_window->isFollowing(), follow);
        m_window->setVisibleWindow(10, 40);
        QTest::keyClick(m_window.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTEST(m_window->isFollowing(), "followAfter");
        QFETCH(float, startAfter);
        QFETCH(float, endAfter);
        QVERIFY2(std::fabs(m_window->view().viewStart - startAfter) < 1e-4f,
            qPrintable(QString::number(double(m_window->view().viewStart))));
        QVERIFY2(std::fabs(m_window->view().viewEnd - endAfter) < 1e-4f,
            qPrintable(QString::number(double(m_window->view().viewEnd))));
    }

    // Live data is followed from the start: once the clock passes the window's end the window
    // moves on, without F; stored data stays where it is.
    void liveDataIsFollowedByDefault()
    {
        QVERIFY(m_window->isFollowing());
        m_window->onNewJob(engine(0));
        m_now = Origin + 100000;
        showAndWait();
        QVERIFY2(m_window->view().viewStart >= 70.0f,
            qPrintable(QString::number(double(m_window->view().viewStart))));
        m_window->setLiveMode(false);
        QVERIFY(!m_window->isFollowing());
        m_window->setLiveMode(true);
        QVERIFY(m_window->isFollowing());
    }

    void switchKeys()
    {
        m_window->onNewJob(engine(0));
        QCOMPARE(m_window->yAxisMode(), int(NORMALIZED));
        QTest::keyClick(m_window.get(), Qt::Key_M);
        QCOMPARE(m_window->yAxisMode(), int(SHARED_SCALE));
        QTest::keyClick(m_window.get(), Qt::Key_M);
        QCOMPARE(m_window->yAxisMode(), int(NORMALIZED));
        QVERIFY(m_window->isScrollBarShown());
        QTest::keyClick(m_window.get(), Qt::Key_S);
        QVERIFY(!m_window->isScrollBarShown());
        QTest::keyClick(m_window.get(), Qt::Key_D);
        QVERIFY(m_window->isDebugInfoShown());
        // Without the scroll bar the plot grows by its 25 pixels.
        QCOMPARE(m_window->plotRect().height(), 600 - 30 - 10);
    }

    void sharedRangeWidensOnlyWhileShared()
    {
        m_window->onNewJob(engine(0));
        m_window->handleJobResultsBatch({engine(1)});
        QCOMPARE(m_window->yAxis().maxValue, 1.0f); // NORMALIZED: the shared range is left alone
        QTest::keyClick(m_window.get(), Qt::Key_M);
        m_window->handleJobResult(JobPtr(new CJob(engine(2))));
        QCOMPARE(m_window->yAxis().minValue, 0.0f);
        QCOMPARE(m_window->yAxis().maxValue, float(3600.0 + 2900.0 * std::sin(2 * 0.35)));
    }

    void translateKeyIsStoredAndRelabels()
    {
        m_window->onNewJob(messwerte());
        QTest::keyClick(m_window.get(), Qt::Key_T);
        QVERIFY(m_window->isTranslating());
        QCOMPARE(
            AppSettings::instance().value(SettingsKeys::PlotWindowTranslate, false).toInt(), 1);
        QTest::keyClick(m_window.get(), Qt::Key_T);
        QCOMPARE(AppSettings::instance().value(SettingsKeys::PlotWindowTranslate, true).toInt(), 0);
        QCOMPARE(m_window->lines().value(QStringLiteral("MOTORDREHZAHL")).label,
            QStringLiteral("MOTORDREHZAHL [1/min]"));
        QTest::keyClick(m_window.get(), Qt::Key_T);
        UnifiedLinePlot other; // reads the stored choice
        QVERIFY(other.isTranslating());
    }

    void wheel_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<int>("delta");
        QTest::addColumn<float>("start");
        QTest::addColumn<float>("end");
        // 800 x 600: the plot runs from x 50, 700 pixels wide; the view is [10, 43].
        QTest::newRow("up at the left edge keeps the start") << 50.0 << 120 << 10.0f << 40.0f;
        QTest::newRow("down at the right edge keeps the end") << 790.0 << -120 << 6.7f << 43.0f;
        QTest::newRow("a fine touchpad step counts as up") << 400.0 << 1 << 11.5f << 41.5f;
        QTest::newRow("only a horizontal delta zooms out") << 400.0 << 0 << 8.35f << 44.65f;
    }

    void wheel()
    {
        QFETCH(double, x);
        QFETCH(int, delta);
        QFETCH(float, start);
        QFETCH(float, end);
        m_window->onNewJob(engine(0));
        m_window->setVisibleWindow(10, 43);
        sendWheel(m_window.get(), QPointF(x, 200), delta ? QPoint(0, delta) : QPoint(120, 0));
        QVERIFY(std::fabs(m_window->view().viewStart - start) < 1e-4f);
        QVERIFY(std::fabs(m_window->view().viewEnd - end) < 1e-4f);
    }

    void dragAndScrollBar()
    {
        m_now = Origin + 20000; // following, but the present stays inside [0, 30]
        m_window->onNewJob(engine(0));
        QList<CJob> jobs;
        for (int i = 0; i <= 1200; ++i)
            jobs.append(engine(i * 0.1)); // 120 s of data
        m_window->handleJobResultsBatch(jobs);
        // Live data is followed from the start.
        QVERIFY(m_window->isFollowing());
        m_window->setVisibleWindow(0, 30);
        showAndWait();

        // Dragging the plot 70 pixels right shows 3 s earlier and keeps following.
        sendMouse(m_window.get(), QEvent::MouseButtonPress, QPointF(400, 200), Qt::LeftButton,
            Qt::LeftButton);
        sendMouse(
            m_window.get(), QEvent::MouseMove, QPointF(470, 260), Qt::NoButton, Qt::LeftButton);
        sendMouse(m_window.get(), QEvent::MouseButtonRelease, QPointF(470, 260), Qt::LeftButton,
            Qt::NoButton);
        QCOMPARE(m_window->view().viewStart, -3.0f);
        QVERIFY(m_window->isFollowing());
        QCOMPARE(m_window->view().cursorX, float(2.0 * 420.0 / 700.0 - 1.0));

        // The scroll bar's range is 0..120 on 790 pixels; its handle sits at the left.
        m_window->setVisibleWindow(0, 30);
        showAndWait();
        const UnifiedLayout layout = UnifiedLayout::compute(800, 600, true, true);
        const QPointF onHandle(layout.scrollBar.x() + 40, layout.scrollBar.center().y());
        sendMouse(
            m_window.get(), QEvent::MouseButtonPress, onHandle, Qt::LeftButton, Qt::LeftButton);
        sendMouse(m_window.get(), QEvent::MouseMove, onHandle + QPointF(395, 0), Qt::NoButton,
            Qt::LeftButton);
        sendMouse(m_window.get(), QEvent::MouseButtonRelease, onHandle + QPointF(395, 0),
            Qt::LeftButton, Qt::NoButton);
        QVERIFY2(std::fabs(m_window->view().viewStart - 60.0f) < 0.5f,
            qPrintable(QString::number(double(m_window->view().viewStart))));
        QVERIFY(std::fabs(m_window->view().span() - 30.0f) < 1e-3f);
        QVERIFY(!m_window->isFollowing()); // any use of the scroll bar stops following
        QCOMPARE(m_window->view().dataMaxTime, 120.0f);

        // A press on the bar outside its handle drags the plot instead.
        const QPointF offHandle(layout.scrollBar.right() - 20, layout.scrollBar.center().y());
        const float before = m_window->view().viewStart;
        sendMouse(
            m_window.get(), QEvent::MouseButtonPress, offHandle, Qt::LeftButton, Qt::LeftButton);
        sendMouse(m_window.get(), QEvent::MouseMove, offHandle - QPointF(70, 0), Qt::NoButton,
            Qt::LeftButton);
        sendMouse(m_window.get(), QEvent::MouseButtonRelease, offHandle - QPointF(70, 0),
            Qt::LeftButton, Qt::NoButton);
        QVERIFY(std::fabs(m_window->view().viewStart - (before + 3.0f)) < 1e-3f);
    }

    // A line created later than the others, and a result missing from one job, line up with the
    // others by time in the file.
    void csvPairsTheLinesByTime()
    {
        CJob a("DME", "STATUS_MOTOR");
        a.addResult(numeric("STAT_DREHZAHL_WERT", CJobResult::FormatReal, 800));
        a.addResult(numeric("STAT_TEMP_WERT", CJobResult::FormatInteger, 87));
        a.lastExecTime = Origin + 1000;
        m_window->onNewJob(a);
        m_window->handleJobResult(JobPtr(new CJob(a)));
        CJob b = a;
        b.results[0].realValue = 812.5;
        b.removeResult(1); // the temperature is missing from this run
        b.lastExecTime = Origin + 1250;
        m_window->handleJobResult(JobPtr(new CJob(b)));
        CJob c = a;
        c.results[0].realValue = 830;
        c.results[1].intValue = 88;
        c.addResult(numeric("STAT_LAST_WERT", CJobResult::FormatReal, 35.5)); // a new result
        c.lastExecTime = Origin + 1500;
        m_window->onNewJob(c);
        m_window->handleJobResult(JobPtr(new CJob(c)));

        const QString path = m_folder->filePath(QStringLiteral("job_unified.csv"));
        QVERIFY(m_window->exportToCsv(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(),
            QByteArray("time_s,DREHZAHL,LAST,TEMP\n"
                       "1,800,,87\n"
                       "1.25,812.5,,\n"
                       "1.5,830,35.5,88\n"));
        QVERIFY(!m_window->exportToCsv(m_folder->path())); // a folder cannot be written
    }

    // The lines' values are in the user's unit system: each column of the file names its unit.
    void csvNamesTheUnits()
    {
        CJob job("DME", "STATUS_LADEDRUCK");
        job.addResult(numeric("STAT_LADEDRUCK_WERT", CJobResult::FormatReal, 1013));
        job.addResult(unitText("STAT_LADEDRUCK_EINH", "hPa"));
        job.addResult(numeric("STAT_ZAEHLER", CJobResult::FormatInteger, 3));
        job.lastExecTime = Origin + 1000;
        m_window->onNewJob(job);
        m_window->handleJobResult(JobPtr(new CJob(job)));

        const QString path = m_folder->filePath(QStringLiteral("units_unified.csv"));
        QVERIFY(m_window->exportToCsv(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readLine(), QByteArray("time_s,LADEDRUCK [hPa],ZAEHLER\n"));
    }

    void oneValueAxisPerUnit_data()
    {
        // The units of the lines A, B, C and D ("" for none) and the value axes drawn.
        QTest::addColumn<QStringList>("units");
        QTest::addColumn<QStringList>("axes");
        QTest::newRow("two units, two lines of one")
            << QStringList{QStringLiteral("hPa"), QStringLiteral("hPa"), QStringLiteral("°C"), {}}
            << QStringList{QStringLiteral("hPa"), QStringLiteral("°C")};
        QTest::newRow("three units and a line without")
            << QStringList{QStringLiteral("hPa"), QStringLiteral("km/h"), QStringLiteral("°C"), {}}
            << QStringList{QStringLiteral("hPa"), QStringLiteral("km/h"), QStringLiteral("°C")};
        QTest::newRow("no unit: the first line's own scale")
            << QStringList{{}, {}, {}, {}} << QStringList{QStringLiteral("A")};
    }

    // Each unit its own axis right of the plot, named by the unit, with the numbers of the range
    // every line of that unit is drawn to.
    void oneValueAxisPerUnit()
    {
        QFETCH(QStringList, units);
        QFETCH(QStringList, axes);
        const QStringList keys{
            QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")};
        const auto run = [&](int n) {
            const double values[]
                = {n < 10 ? 1000.0 : 1200.0, 1010.0 + 5 * n, 80.0 + n / 2, double(n)};
            CJob job("DME", "STATUS_LADEDRUCK");
            for (int k = 0; k < keys.size(); ++k) {
                const std::string name = "STAT_" + keys.at(k).toStdString();
                job.addResult(numeric(name + "_WERT", CJobResult::FormatReal, values[k]));
                if (!units.at(k).isEmpty())
                    job.addResult(unitText(name + "_EINH", units.at(k).toUtf8().constData()));
            }
            job.lastExecTime = Origin + 100 * (n + 1);
            return job;
        };
        m_now = Origin + 2500; // the 2 s of data in the [0, 3] window
        m_window->onNewJob(run(0));
        QList<CJob> jobs;
        for (int n = 0; n < 20; ++n)
            jobs.append(run(n));
        m_window->handleJobResultsBatch(jobs);
        m_window->setVisibleWindow(0, 3);

        // Every line of a unit is on its unit's axis, drawn to that axis's range.
        const QList<UnifiedLinePlot::ValueScale> scales = m_window->valueScales();
        QStringList names;
        for (const UnifiedLinePlot::ValueScale &scale : scales) {
            names.append(scale.name);
            QVERIFY(scale.range.first < scale.range.second);
            for (const QString &key : scale.keys)
                QCOMPARE(m_window->drawnRange(key), scale.range);
        }
        QCOMPARE(names, axes);
        for (int k = 0; k < keys.size(); ++k) {
            if (units.at(k).isEmpty())
                continue;
            const qsizetype axis = names.indexOf(units.at(k));
            QVERIFY(axis >= 0);
            QVERIFY2(scales.at(axis).keys.contains(keys.at(k)), qPrintable(keys.at(k)));
        }

        // Drawn side by side right of the plot, each labelled with numbers of its range.
        showAndWait();
        if (qEnvironmentVariableIsSet("MORVA_SCREENSHOT_DIR")) {
            const QString dir = qEnvironmentVariable("MORVA_SCREENSHOT_DIR");
            QDir().mkpath(dir);
            QVERIFY(frame().save(
                QDir(dir).filePath(QStringLiteral("unified-units-%1.png").arg(axes.size()))));
        }
        const QRect plot = m_window->plotRect();
        QCOMPARE(m_window->width() - (plot.x() + plot.width()),
            int(axes.size()) * UnifiedLayout::ValueAxisWidth);
        QStringList drawn;
        for (const GpuLineWindow::DrawnAxis &axis : m_window->drawnAxes()) {
            if (axis.kind != GpuLineWindow::DrawnAxis::Value)
                continue;
            drawn.append(axis.name);
            const auto [low, high] = scales.at(drawn.size() - 1).range;
            const double slack = (high - low) * 0.01;
            QVERIFY2(axis.labels.size() >= 2, qPrintable(axis.name));
            for (const QString &label : axis.labels) {
                bool ok = false;
                const double value = label.toDouble(&ok);
                QVERIFY2(ok && value >= low - slack && value <= high + slack,
                    qPrintable(axis.name + QLatin1String(": ") + label));
            }
        }
        QCOMPARE(drawn, axes);
    }

    void closingReleasesTheLines()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*(context|QOpenGL).*")));
        m_window->onNewJob(engine(0));
        m_window->handleJobResultsBatch({engine(0.1), engine(0.2)});
        showAndWait();
        const UnifiedLinePlot::LinePtr line
            = m_window->lines().value(QStringLiteral("DREHZAHL")).line;
        QVERIFY(line->isInitialized());
        m_window->close();
        QVERIFY(m_window->lines().isEmpty());
        QCOMPARE(m_window->retiredLineCount(), 0);
        QVERIFY(!line->isInitialized());

        // Shown again, it draws with a new context.
        m_window->onNewJob(engine(0));
        m_window->handleJobResultsBatch({engine(0.1), engine(0.2)});
        showAndWait();
        // Stored data is drawn from memory: nothing of it waits for the new context.
        const UnifiedLinePlot::LinePtr lambda
            = m_window->lines().value(QStringLiteral("LAMBDA")).line;
        QVERIFY(lambda->isInitialized());
        QVERIFY(lambda->drawsFromMemory());
        QCOMPARE(lambda->pointCount(), std::size_t(2));
    }

    void modeScreenshots_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("normalized") << int(NORMALIZED);
        QTest::newRow("shared") << int(SHARED_SCALE);
    }

    void modeScreenshots()
    {
        QFETCH(int, mode);
        m_window->resize(1000, 640);
        m_now = Origin + 25000; // 25 s of data in the [0, 30] window
        m_window->setCursorSource([]() { return QPoint(520, 200); });
        m_window->onNewJob(engine(0));
        if (mode == SHARED_SCALE)
            QTest::keyClick(m_window.get(), Qt::Key_M);
        QList<CJob> jobs;
        for (int i = 0; i <= 250; ++i)
            jobs.append(engine(i * 0.1));
        m_window->handleJobResultsBatch(jobs);
        QVERIFY(m_window->isFollowing());
        m_window->setVisibleWindow(0, 30);
        showAndWait();
        const QImage shot = frame();
        QCOMPARE(shot.size(), QSize(1000, 640));
        if (qEnvironmentVariableIsSet("MORVA_SCREENSHOT_DIR")) {
            const QString dir = qEnvironmentVariable("MORVA_SCREENSHOT_DIR");
            QDir().mkpath(dir);
            const QString name = mode == SHARED_SCALE ? QStringLiteral("unified-shared.png")
                                                      : QStringLiteral("unified-normalized.png");
            QVERIFY(shot.save(QDir(dir).filePath(name)));
        }

        const QRect plot = m_window->plotRect();
        // Right of the legend box, over the 25 s with data.
        const QRect withData(plot.x() + 300, plot.y(), plot.width() * 25 / 30 - 300, plot.height());
        const QColor rpmColour = m_window->lines().value(QStringLiteral("DREHZAHL")).color;
        const QColor lambdaColour = m_window->lines().value(QStringLiteral("LAMBDA")).color;
        const auto [rpmTop, rpmBottom] = rowsOf(shot, withData, rpmColour);
        const auto [lambdaTop, lambdaBottom] = rowsOf(shot, withData, lambdaColour);
        QVERIFY(rpmTop >= 0 && lambdaTop >= 0);
        // The speed spans most of the height in both modes.
        QVERIFY2(rpmBottom - rpmTop > plot.height() * 3 / 5,
            qPrintable(QStringLiteral("%1..%2").arg(rpmTop).arg(rpmBottom)));
        if (mode == NORMALIZED) {
            // The lambda's own range: it too swings over most of the height.
            QVERIFY2(lambdaBottom - lambdaTop > plot.height() / 2,
                qPrintable(QStringLiteral("%1..%2").arg(lambdaTop).arg(lambdaBottom)));
        } else {
            // On the speed's range a lambda of about 1 is a flat line at the bottom.
            QVERIFY2(lambdaBottom - lambdaTop <= 2,
                qPrintable(QStringLiteral("%1..%2").arg(lambdaTop).arg(lambdaBottom)));
            QVERIFY2(lambdaTop > plot.y() + plot.height() * 9 / 10,
                qPrintable(QString::number(lambdaTop)));
        }
        // Nothing of the lines right of the newest sample.
        const QRect future(
            plot.x() + plot.width() * 26 / 30, plot.y(), plot.width() * 3 / 30, plot.height());
        QCOMPARE(countColour(shot, future, rpmColour, 12), 0);
        // The legend's swatches, FOLLOW in green at the top right, the red cursor line.
        QVERIFY(countColour(shot, QRect(10, 16, 30, 6), rpmColour, 12) > 30);
        QVERIFY(countColour(shot, QRect(10, 36, 30, 6), lambdaColour, 12) > 30);
        QVERIFY(
            countColour(shot, QRect(plot.right() - 160, 10, 160, 30), QColor(0, 200, 0), 60) > 10);
        QVERIFY(countColour(shot, QRect(520, 0, 1, 640), QColor(255, 0, 0), 40) > 500);
        // Axis labels below the plot.
        QVERIFY(countColour(shot, QRect(plot.x(), plot.bottom() + 12, plot.width(), 18),
                    QColor(255, 255, 255), 40)
            > 20);
    }

private:
    using LineEntry = UnifiedLinePlot::LineEntry;
};

QTEST_MAIN(TstUnifiedLinePlotGl)
#include "tst_unifiedlineplot_gl.moc"
