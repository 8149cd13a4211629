// The log viewer's player as a user drives it: the keys and the timeline of a loaded log reach the
// player on its own thread, and the bar shows where it landed, its speed and that what the views
// show is played. Over a real log on disk and the process's ring; the window makes no plots.

#include "core/datareceiver.h"
#include "core/datareceiverjobhandler.h"
#include "core/datareceiverlink.h"
#include "core/jobmetatypes.h"
#include "core/playedpolicy.h"
#include "logging/ui/csvanalysiswindow.h"
#include "logging/ui/logplayerbar.h"
#include "logging/ui/logtimeline.h"
#include "testfolder.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// 50 rows 100 ms apart, one channel; with cutLast a 51st line that a crash cut short.
QByteArray barLogText(bool cutLast = false)
{
    QByteArray text = "time;RPM;SPEED\r\n";
    for (int r = 0; r < 50; ++r)
        text += QByteArray::number(r * 100) + ";" + QByteArray::number(800 + 10 * r) + ";"
            + QByteArray::number(r) + "\r\n";
    if (cutLast)
        text += "5000;1300\r\n";
    return text;
}

// rows rows stepMs apart: the longest texts the bar shows come from a long log of many rows.
QByteArray longLogText(int rows, qint64 stepMs)
{
    QByteArray text = "time;RPM\r\n";
    for (int r = 0; r < rows; ++r)
        text += QByteArray::number(r * stepMs) + ";" + QByteArray::number(800 + r % 5000) + "\r\n";
    return text;
}

// A window fed live that can show a played log instead.
class FedWindow : public QObject, public DataReceiverJobHandler
{
public:
    FedWindow() { setObjectName(QStringLiteral("Gauges of STATUS")); }
    void handleJobResult(JobPtr) override { }
    void onNewJob(const CJob &) override { }
    bool canFollowLogs() const override { return true; }
    QObject *asQObject() override { return this; }
};

struct LoadedLog
{
    TestFolder folder;
    CsvAnalysisWindow window{nullptr};

    explicit LoadedLog(const QByteArray &log = barLogText(), int width = 800)
    {
        folder.write(QStringLiteral("bar.csv"), log);
        QSignalSpy finished(&window, &CsvAnalysisWindow::loadFinished);
        window.resize(width, 400);
        window.show();
        window.loadCsv(folder.filePath(QStringLiteral("bar.csv")));
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(bar());
        // The player has read the log's ends.
        QTRY_VERIFY(!bar()->timeLabel()->text().isEmpty());
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
    LogPlayerBar *bar() const { return window.playerBar(); }
};

} // namespace

class TstLogPlayerBar : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerJobMetaTypes(); }

    void keysMoveThePlayer_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("row");
        QTest::newRow("right is the first row") << QList<int>{Qt::Key_Right} << 0;
        QTest::newRow("right twice") << QList<int>{Qt::Key_Right, Qt::Key_Right} << 1;
        QTest::newRow("shift right steps ten")
            << QList<int>{Qt::Key_Right, (Qt::SHIFT | Qt::Key_Right).toCombined()} << 10;
        QTest::newRow("left steps back") << QList<int>{Qt::Key_End, Qt::Key_Left} << 48;
        QTest::newRow("shift left steps ten back")
            << QList<int>{Qt::Key_End, (Qt::SHIFT | Qt::Key_Left).toCombined()} << 39;
        QTest::newRow("end") << QList<int>{Qt::Key_End} << 49;
        QTest::newRow("home") << QList<int>{Qt::Key_End, Qt::Key_Home} << 0;
    }

    void keysMoveThePlayer()
    {
        QFETCH(QList<int>, keys);
        QFETCH(int, row);
        LoadedLog log;
        for (const int key : keys) {
            QTest::keyClick(&log.window, Qt::Key(key & ~Qt::KeyboardModifierMask),
                Qt::KeyboardModifiers(key & Qt::KeyboardModifierMask));
        }
        QTRY_COMPARE(log.bar()->row(), row);
        QCOMPARE(log.bar()->time(), qint64(row) * 100);
        QCOMPARE(log.bar()->stateLabel()->text(), QStringLiteral("PLAYED, paused"));
    }

    void spacePlaysAndSaysPlayed()
    {
        LoadedLog log;
        QCOMPARE(log.bar()->stateLabel()->text(), QStringLiteral("Player ready"));
        QTest::keyClick(&log.window, Qt::Key_Up);
        QTRY_COMPARE(log.bar()->speedBox()->currentText(), QStringLiteral("2×"));
        QTest::keyClick(&log.window, Qt::Key_Space);
        QTRY_VERIFY(log.bar()->isPlaying());
        QCOMPARE(log.bar()->stateLabel()->text(), QStringLiteral("PLAYED 2×"));
        QTest::keyClick(&log.window, Qt::Key_Space);
        QTRY_VERIFY(!log.bar()->isPlaying());
        QCOMPARE(log.bar()->stateLabel()->text(), QStringLiteral("PLAYED, paused"));
        QTest::keyClick(&log.window, Qt::Key_Down);
        QTest::keyClick(&log.window, Qt::Key_Down);
        QTRY_COMPARE(log.bar()->speedBox()->currentText(), QStringLiteral("½×"));
    }

    void aClickOnTheTimelineScrubs()
    {
        LoadedLog log;
        LogTimeline *timeline = log.bar()->timeline();
        QCOMPARE(timeline->pointCount(), std::size_t(50));
        const int x = timeline->xOf(2500);
        QTest::mouseClick(
            timeline, Qt::LeftButton, Qt::NoModifier, QPoint(x, timeline->height() / 2));
        QTRY_COMPARE(log.bar()->row(), timeline->timeAt(x) / 100);
        QCOMPARE(timeline->cursorTime(), log.bar()->time());
    }

    // Home is the first row at 0:00.000, End the last row with its time, also when a crash cut
    // the log's last line short (that line is no row to land on).
    void homeAndEndSayTheEnds_data()
    {
        QTest::addColumn<bool>("cutLast");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("label");
        const QString home = QStringLiteral("0:00.000 / 0:04.900, row 1 of 50");
        const QString end = QStringLiteral("0:04.900 / 0:04.900, row 50 of 50");
        QTest::newRow("home") << false << QList<int>{Qt::Key_Home} << home;
        QTest::newRow("end") << false << QList<int>{Qt::Key_End} << end;
        QTest::newRow("end, then home") << false << QList<int>{Qt::Key_End, Qt::Key_Home} << home;
        QTest::newRow("end of a log cut short") << true << QList<int>{Qt::Key_End} << end;
        QTest::newRow("home of a log cut short") << true << QList<int>{Qt::Key_Home} << home;
    }

    void homeAndEndSayTheEnds()
    {
        QFETCH(bool, cutLast);
        QFETCH(QList<int>, keys);
        QFETCH(QString, label);
        LoadedLog log(barLogText(cutLast));
        for (const int key : keys)
            QTest::keyClick(&log.window, Qt::Key(key));
        QTRY_COMPARE(log.bar()->timeLabel()->text(), label);
    }

    // The bar's "Views" menu lists the windows that can show the log; a checked one follows the
    // log, an unchecked one the live runs, and every one follows the live runs again once the
    // log's bar is gone.
    void theViewsMenuTurnsWindowsToTheLog()
    {
        FedWindow fed;
        DataReceiverLink link(fed);
        link.start(50);
        QString base;
        {
            LoadedLog log;
            base = log.bar()->timeBase();
            QCOMPARE(base, log.folder.filePath(QStringLiteral("bar.csv")));
            QMenu *menu = log.bar()->viewsMenu();
            emit menu->aboutToShow();
            QAction *entry = nullptr;
            for (QAction *action : menu->actions()) {
                if (action->text() == QStringLiteral("Gauges of STATUS"))
                    entry = action;
            }
            QVERIFY(entry);
            QVERIFY(entry->isCheckable() && !entry->isChecked());
            entry->trigger();
            QCOMPARE(link.timeBase(), base);
            QTRY_COMPARE(link.receiver()->timeBase(), base);
            emit menu->aboutToShow();
            bool checked = false;
            for (QAction *action : menu->actions())
                checked = checked || (action->text() == fed.objectName() && action->isChecked());
            QVERIFY(checked);
        }
        QCOMPARE(link.timeBase(), PlayedPolicy::liveBase());
        link.shutdown();
    }

    void aShiftDragMarksTheLoop()
    {
        LoadedLog log;
        LogTimeline *timeline = log.bar()->timeline();
        const int y = timeline->height() / 2;
        QTest::mousePress(
            timeline, Qt::LeftButton, Qt::ShiftModifier, QPoint(timeline->xOf(1000), y));
        QTest::mouseMove(timeline, QPoint(timeline->xOf(2000), y));
        QTest::mouseRelease(
            timeline, Qt::LeftButton, Qt::ShiftModifier, QPoint(timeline->xOf(2000), y));
        auto *loopText = log.bar()->findChild<QLabel *>(QStringLiteral("playerLoopText"));
        QVERIFY(loopText);
        QTRY_VERIFY(loopText->text().startsWith(QStringLiteral("Loop 0:01")));
        QTest::keyClick(&log.window, Qt::Key_L);
        QTRY_VERIFY(loopText->text().isEmpty());
    }

    // In a window 640 pixels wide every text of the bar shows whole and none covers another, with
    // the longest a log makes: over two hours and a hundred thousand rows, a loop across it.
    void textsFitANarrowWindow_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<qint64>("stepMs");
        QTest::newRow("50 rows") << 50 << qint64(100);
        QTest::newRow("two hours, 100000 rows") << 100000 << qint64(80);
    }
    void textsFitANarrowWindow()
    {
        QFETCH(int, rows);
        QFETCH(qint64, stepMs);
        LoadedLog log(longLogText(rows, stepMs), 640);
        LogPlayerBar *bar = log.bar();
        QTest::keyClick(&log.window, Qt::Key_End);
        QTRY_COMPARE(bar->row(), rows - 1);
        QTest::keyClick(&log.window, Qt::Key_BracketRight);
        auto *loopText = bar->findChild<QLabel *>(QStringLiteral("playerLoopText"));
        QVERIFY(loopText);
        QTRY_VERIFY(!loopText->text().isEmpty());
        QTRY_VERIFY(!bar->stateLabel()->text().isEmpty());
        QApplication::processEvents();
        QVERIFY2(log.window.width() <= 640, qPrintable(QString::number(log.window.width())));
        QVERIFY2(bar->minimumSizeHint().width() <= bar->width(),
            qPrintable(QStringLiteral("the bar needs %1 of %2")
                           .arg(bar->minimumSizeHint().width())
                           .arg(bar->width())));
        const QList<QLabel *> texts{bar->timeLabel(), loopText, bar->stateLabel()};
        for (int i = 0; i < texts.size(); ++i) {
            QLabel *label = texts.at(i);
            QVERIFY2(label->width() >= label->sizeHint().width(),
                qPrintable(QStringLiteral("\"%1\" cut to %2 of %3 pixels")
                               .arg(label->text())
                               .arg(label->width())
                               .arg(label->sizeHint().width())));
            QVERIFY(bar->rect().contains(label->geometry()));
            for (int j = i + 1; j < texts.size(); ++j)
                QVERIFY2(!label->geometry().intersects(texts.at(j)->geometry()),
                    qPrintable(QStringLiteral("\"%1\" covers \"%2\"")
                                   .arg(label->text(), texts.at(j)->text())));
        }
    }

    // A log of many more rows than the timeline keeps: the envelope halves as it grows, within
    // MaxPoints, and still spans the log from its first row to its last, with its one high spike
    // and its one low dip.
    void aLongLogKeepsItsEnvelopeWithinItsPoints()
    {
        LogTimeline timeline;
        constexpr int Rows = 300000;
        constexpr int Spike = 123457;
        constexpr int Dip = 234567;
        for (int first = 0; first < Rows; first += 4000) {
            RecordedRows rows;
            CJob shape("DME", "ROW");
            CJobResult rpm;
            rpm.name = "STAT_RPM";
            rpm.format = CJobResult::FormatReal;
            shape.addResult(rpm);
            rows.reset(shape, {true}, 4000);
            for (int r = first; r < first + 4000 && r < Rows; ++r) {
                rows.times.push_back(1000 + qint64(r) * 10);
                rows.columns[0].push_back(r == Spike ? 9000.0 : r == Dip ? -500.0 : r % 97);
            }
            timeline.addRows(rows);
            QVERIFY(timeline.pointCount() <= LogTimeline::MaxPoints);
        }
        const LineVertexStore &points = timeline.points();
        QVERIFY(points.size() > LogTimeline::MaxPoints / 4);
        QCOMPARE(points.front().x, 0.0f);
        QCOMPARE(points.back().x, float((Rows - 1) * 10) / 1000.0f);
        float low = points.front().y;
        float high = points.front().y;
        for (const LineVertex &v : points) {
            low = std::min(low, v.y);
            high = std::max(high, v.y);
        }
        QCOMPARE(high, 9000.0f);
        QCOMPARE(low, -500.0f);
    }
};

QTEST_MAIN(TstLogPlayerBar)
#include "tst_logplayerbar.moc"
