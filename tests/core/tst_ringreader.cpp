// One reader of the result stream per played policy, over lanes of the test's own: what each
// policy passes, marks or leaves out of live runs and the rows of two played logs; played traffic
// of several laps never costs a reader of the live runs anything; a reader that holds the played
// lane keeps its rows waiting (and is named as the one behind); a view turned from one base to
// another reads the new base from that moment; losses of either lane are counted apart.

#include "core/playedjob.h"
#include "core/resultlanes.h"
#include "core/ringdrainclock.h"
#include "core/ringreader.h"

#include <QtTest>

#include <memory>
#include <thread>
#include <vector>

namespace {

const QString LogA = QStringLiteral("/logs/a.csv");
const QString LogB = QStringLiteral("/logs/b.db#3");

JobPtr row(const char *name, qint64 time, const QString &timeBase = QString())
{
    JobPtr job = JobPtr::create("DME", name);
    job->lastExecTime = time;
    if (!timeBase.isEmpty())
        PlayedJob::mark(*job, timeBase);
    return job;
}

// What a reader took: "name@time" for a live run, "name@time played" for a played row.
QStringList readAll(RingReader &reader)
{
    QStringList taken;
    reader.drain([&taken](const RingReader::Row &r) {
        taken << QStringLiteral("%1@%2%3")
                     .arg(r.job->getName())
                     .arg(r.job->lastExecTime)
                     .arg(r.played ? QStringLiteral(" played") : QString());
    });
    taken.sort();
    return taken;
}

// Two lanes of the test's own and the readers made over them, subscribed.
struct Lanes
{
    JobResultRing live;
    JobResultRing played;
    std::vector<std::unique_ptr<RingReader>> readers;

    RingReader &reader(PlayedPolicy policy, const QString &name = QStringLiteral("A reader"))
    {
        readers.push_back(std::make_unique<RingReader>(
            std::move(policy), "test", name, QStringLiteral("jobs"), ResultLanes(live, played)));
        readers.back()->subscribe();
        return *readers.back();
    }
};

} // namespace

class TstRingReader : public QObject
{
    Q_OBJECT

private slots:
    void eachPolicyTakesItsRows_data()
    {
        QTest::addColumn<QString>("policy");
        QTest::addColumn<QStringList>("taken");
        // Live runs L@1, L@2; rows of log A: A@10, A@12; of log B: B@11.
        QTest::newRow("leave out: the live runs only") << "leave out" << QStringList{"L@1", "L@2"};
        QTest::newRow("pass marked: all, the played ones said")
            << "pass marked"
            << QStringList{"A@10 played", "A@12 played", "B@11 played", "L@1", "L@2"};
        QTest::newRow("follow live: the live runs only")
            << "follow live" << QStringList{"L@1", "L@2"};
        QTest::newRow("follow a log: its rows only")
            << "follow A" << QStringList{"A@10 played", "A@12 played"};
    }

    void eachPolicyTakesItsRows()
    {
        QFETCH(QString, policy);
        QFETCH(QStringList, taken);
        Lanes lanes;
        JobResultRing &live = lanes.live;
        JobResultRing &played = lanes.played;
        const PlayedPolicy chosen = policy == QLatin1String("leave out") ? PlayedPolicy::leaveOut()
            : policy == QLatin1String("pass marked") ? PlayedPolicy::passMarked()
            : policy == QLatin1String("follow live")
            ? PlayedPolicy::follow(PlayedPolicy::liveBase())
            : PlayedPolicy::follow(LogA);
        RingReader &reader = lanes.reader(chosen);
        live.publish(row("L", 1), 0);
        played.publish(row("A", 10, LogA), 0);
        played.publish(row("B", 11, LogB), 0);
        live.publish(row("L", 2), 0);
        played.publish(row("A", 12, LogA), 0);
        QCOMPARE(readAll(reader), taken);
        QCOMPARE(reader.lost(), quint64(0));
        QCOMPARE(reader.playedLost(), quint64(0));
        // A reader of the live runs never holds a cursor in the played lane, nor the other way.
        QCOMPARE(played.liveCursors(), chosen.takesPlayed() ? 1 : 0);
        QCOMPARE(live.liveCursors(), chosen.takesLive() ? 1 : 0);
    }

    // Three laps of played rows between two live runs: a reader that leaves them out, and a view
    // that follows the live runs, take both runs and count nothing lost.
    void playedLapsNeverCostALiveReader()
    {
        Lanes lanes;
        JobResultRing &live = lanes.live;
        JobResultRing &played = lanes.played;
        RingReader &store = lanes.reader(PlayedPolicy::leaveOut(), QStringLiteral("A store"));
        RingReader &view = lanes.reader(PlayedPolicy::follow(PlayedPolicy::liveBase()));
        live.publish(row("L", 1), 0);
        for (quint64 i = 0; i < 3 * JobResultRing::SlotCount; ++i)
            played.publish(row("A", qint64(i), LogA), 0);
        live.publish(row("L", 2), 0);
        for (RingReader *reader : {&store, &view}) {
            QCOMPARE(readAll(*reader), (QStringList{"L@1", "L@2"}));
            QCOMPARE(reader->lost(), quint64(0));
        }
        QCOMPARE(live.totalSkipped(), quint64(0));
    }

    // A reader that holds the played lane reads the live runs on; the played rows wait for it,
    // and the lane names it as the reader behind.
    void heldPlayedRowsWaitAndTheReaderIsNamed()
    {
        Lanes lanes;
        JobResultRing &live = lanes.live;
        JobResultRing &played = lanes.played;
        RingReader &page
            = lanes.reader(PlayedPolicy::passMarked(), QStringLiteral("The page push"));
        page.holdPlayed(true);
        played.publish(row("A", 10, LogA), 0);
        played.publish(row("A", 11, LogA), 0);
        live.publish(row("L", 1), 0);
        QCOMPARE(readAll(page), QStringList{"L@1"});
        QString slowest;
        QCOMPARE(played.backlog(&slowest), quint64(2));
        QCOMPARE(slowest, QStringLiteral("The page push"));
        page.holdPlayed(false);
        QCOMPARE(readAll(page), (QStringList{"A@10 played", "A@11 played"}));
        QCOMPARE(played.backlog(), quint64(0));
    }

    // A view turned from the live runs to log A and back: it reads what each base publishes from
    // its turn on, never a row of the base it left.
    void aViewTurnedToALogReadsThatLogFromThen()
    {
        Lanes lanes;
        JobResultRing &live = lanes.live;
        JobResultRing &played = lanes.played;
        RingReader &view = lanes.reader(PlayedPolicy::follow(PlayedPolicy::liveBase()));
        live.publish(row("L", 1), 0);
        played.publish(row("A", 10, LogA), 0);
        QCOMPARE(readAll(view), QStringList{"L@1"});

        view.follow(LogA);
        QCOMPARE(view.policy().timeBase(), LogA);
        live.publish(row("L", 2), 0);
        played.publish(row("A", 11, LogA), 0);
        played.publish(row("B", 12, LogB), 0);
        QCOMPARE(readAll(view), QStringList{"A@11 played"});
        QCOMPARE(view.passedOver(), quint64(1));
        QCOMPARE(live.liveCursors(), 0);

        view.follow(PlayedPolicy::liveBase());
        played.publish(row("A", 13, LogA), 0);
        live.publish(row("L", 3), 0);
        QCOMPARE(readAll(view), QStringList{"L@3"});
        QCOMPARE(played.liveCursors(), 0);
    }

    // Live runs lost by a lap come with the next row and count as lost; a follower lapped in the
    // played lane counts those apart, never as lost runs.
    void lossesOfEachLaneAreCountedApart()
    {
        Lanes lanes;
        JobResultRing &live = lanes.live;
        JobResultRing &played = lanes.played;
        RingReader &door = lanes.reader(PlayedPolicy::passMarked());
        const quint64 over = 5;
        for (quint64 i = 0; i < JobResultRing::SlotCount + over; ++i)
            live.publish(row("L", qint64(i)), 0);
        for (quint64 i = 0; i < JobResultRing::SlotCount + 2 * over; ++i)
            played.publish(row("A", qint64(i), LogA), 0);
        quint64 lostBeforeRows = 0;
        int rows = 0;
        door.drain([&](const RingReader::Row &r) {
            lostBeforeRows += r.lost;
            ++rows;
        });
        QCOMPARE(lostBeforeRows, over);
        QCOMPARE(door.lost(), over);
        QCOMPARE(door.playedLost(), 2 * over);
        QCOMPARE(rows, int(2 * JobResultRing::SlotCount));
    }

    // The drain clock of a reader of both lanes sleeps only while both are quiet, and a
    // publication in either wakes it.
    void theDrainSleepsOnBothLanesAndEitherWakesIt()
    {
        Lanes lanes;
        JobResultRing &live = lanes.live;
        JobResultRing &played = lanes.played;
        RingReader &door = lanes.reader(PlayedPolicy::passMarked());
        QStringList taken;
        RingDrainClock clock([&] {
            for (const QString &t : readAll(door))
                taken << t;
        });
        clock.start(door, 2);
        QTRY_VERIFY(!clock.isTicking());
        std::thread([&live] { live.publish(row("L", 1), 0); }).join();
        QTRY_COMPARE(taken, QStringList{"L@1"});
        QTRY_VERIFY(!clock.isTicking());
        std::thread([&played] { played.publish(row("A", 10, LogA), 0); }).join();
        QTRY_COMPARE(taken, (QStringList{"L@1", "A@10 played"}));
        QTRY_VERIFY(!clock.isTicking());
        clock.stop();
    }
};

QTEST_GUILESS_MAIN(TstRingReader)
#include "tst_ringreader.moc"
