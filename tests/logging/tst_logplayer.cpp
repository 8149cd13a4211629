// A log player over a real CSV log on disk and over a real day file's stored run, publishing into
// a played lane of its own that real data receivers (what every plot, gauge and page is fed by),
// turned to the log, drain on the shared worker thread. Time runs on the fake clock: a case says when it looks, never how long
// it waits. Each case checks what every view shows at its instant against the row the log holds
// for that instant, for each kind of log.

#include "core/datareceiver.h"
#include "core/datareceiverjobhandler.h"
#include "core/jobresultring.h"
#include "core/resultlanes.h"
#include "core/ringreader.h"
#include "core/sharedworkerthread.h"
#include "fakeclock.h"
#include "logging/csvplayedlog.h"
#include "logging/logplayer.h"
#include "core/playedjob.h"
#include "logging/sessiondatabase.h"
#include "logging/storedrunplayedlog.h"
#include "testfolder.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

namespace {

// 20 rows 100 ms apart: row r at r * 100 ms with RPM 800 + 10 r and SPEED r; row 7's line is cut
// short, as a crash leaves a line, and cannot be read.
constexpr int Rows = 20;
constexpr int BadRow = 7;

QByteArray logText()
{
    QByteArray text = "time;RPM;SPEED\r\n";
    for (int r = 0; r < Rows; ++r) {
        if (r == BadRow)
            text += QByteArray::number(r * 100) + ";" + QByteArray::number(800 + 10 * r) + "\r\n";
        else
            text += QByteArray::number(r * 100) + ";" + QByteArray::number(800 + 10 * r) + ";"
                + QByteArray::number(r) + "\r\n";
    }
    return text;
}

// The same drive as a stored run of a day file (run 1): its executions numbered as the writer
// numbers them, between those of another run of the day (run 2) that must not be played; row 7's
// values were cut short.
constexpr int PlayedRun = 1;

bool writeDayFile(const QString &path, QString *error)
{
    const QString name = QStringLiteral("logplayer-dayfile");
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery query(db);
        for (const QString &sql : SessionDatabase::schemaStatements())
            ok = ok && query.exec(sql);
        ok = ok
            && query.exec(QStringLiteral(
                "INSERT INTO jobs (id, prgName, name, displayname, startTime, endTime, "
                "runningTime, virtualName) VALUES (1, 'DUMMYECU', 'DUMMYJOB', '', 0, 1900, 1900, "
                "''), (2, 'DUMMYECU', 'OTHERJOB', '', 0, 1900, 1900, '')"))
            && query.exec(QStringLiteral(
                "INSERT INTO result_definitions (jobId, idx, name, unit) VALUES (1, 0, 'RPM', "
                "'1/min'), (1, 1, 'SPEED', 'km/h'), (2, 0, 'RPM', '1/min')"));
        ok = ok && query.prepare(QLatin1String(SessionDatabase::InsertExecution));
        for (int r = 0; ok && r < Rows; ++r) {
            const QByteArray rpm = QByteArray::number(800 + 10 * r);
            for (const int run : {PlayedRun, 2}) {
                query.addBindValue(run);
                query.addBindValue(10 + 2 * r + (run == PlayedRun ? 0 : 1));
                query.addBindValue(r * 100 + (run == PlayedRun ? 0 : 50));
                if (run != PlayedRun)
                    query.addBindValue(QStringLiteral("[99999]"));
                else if (r == BadRow)
                    query.addBindValue(QString::fromLatin1("[" + rpm + ","));
                else
                    query.addBindValue(
                        QString::fromLatin1("[" + rpm + "," + QByteArray::number(r) + "]"));
                ok = query.exec();
            }
        }
        if (!ok && error)
            *error = query.lastError().text() + db.lastError().text();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// The kinds of log a case is played from.
enum class Source { Csv, StoredRun, StoredRunInSmallBlocks };

// What a view shows: the last job it was handed.
class View : public QObject, public DataReceiverJobHandler
{
public:
    void handleJobResult(JobPtr job) override
    {
        QMutexLocker locker(&m_mutex);
        m_last = job;
        m_times.append(job->lastExecTime);
        ++m_count;
    }
    void onNewJob(const CJob &) override { }
    QObject *asQObject() override { return this; }

    JobPtr last() const
    {
        QMutexLocker locker(&m_mutex);
        return m_last;
    }
    // The times of every job handed over, in order.
    QList<qint64> times() const
    {
        QMutexLocker locker(&m_mutex);
        return m_times;
    }

private:
    mutable QMutex m_mutex;
    JobPtr m_last;
    QList<qint64> m_times;
    int m_count = 0;
};

struct Feed
{
    View view;
    std::unique_ptr<DataReceiver> receiver;

    // A view turned to the log of timeBase.
    Feed(ResultLanes lanes, CJob *filter, const QString &timeBase)
    {
        receiver = std::make_unique<DataReceiver>(view);
        receiver->setStopped(false);
        receiver->setJob(filter);
        receiver->setLanes(lanes);
        receiver->setTimeBase(timeBase);
        receiver->moveToThread(sharedWorkerThread());
        receiver->startRingDrain(5);
    }
    ~Feed()
    {
        receiver->stopRingDrain();
        receiver->setStopped(true);
    }
    // What was published has reached the view when this returns.
    void drainNow()
    {
        QMetaObject::invokeMethod(
            receiver.get(), [this] { receiver->drainRingBuffer(); }, Qt::BlockingQueuedConnection);
    }
};

struct Bench
{
    TestFolder folder;
    FakeClock clock;
    JobResultRing live;
    JobResultRing ring; // the played lane
    CJob playedJob{"DUMMYECU", "DUMMYJOB"};
    std::unique_ptr<LogPlayer> player;
    // A gauge of the one job, and a page that shows every job, both turned to the log.
    std::unique_ptr<Feed> gaugeFeed;
    std::unique_ptr<Feed> pageFeed;
    Feed &gauge() { return *gaugeFeed; }
    Feed &page() { return *pageFeed; }

    explicit Bench(Source source)
    {
        std::unique_ptr<PlayedLog> log;
        if (source == Source::Csv) {
            folder.write(QStringLiteral("drive.csv"), logText());
            log = std::make_unique<CsvPlayedLog>(folder.filePath(QStringLiteral("drive.csv")));
        } else {
            const QString dayFile = folder.filePath(QStringLiteral("2026_01_02.db"));
            QString error;
            if (!writeDayFile(dayFile, &error))
                qFatal("cannot write the day file: %s", qPrintable(error));
            // Blocks of three rows, two of them kept: nearly every row goes back to the file.
            log = source == Source::StoredRun
                ? std::make_unique<StoredRunPlayedLog>(dayFile, PlayedRun)
                : std::make_unique<StoredRunPlayedLog>(dayFile, PlayedRun, 3, 2);
        }
        player = std::make_unique<LogPlayer>(std::move(log));
        player->setRing(&ring);
        player->setClock([this] { return clock.pausedMs(); });
        gaugeFeed = std::make_unique<Feed>(ResultLanes(live, ring), &playedJob, player->timeBase());
        pageFeed = std::make_unique<Feed>(ResultLanes(live, ring), nullptr, player->timeBase());
        player->open();
    }
    // Moves the clock on by ms and lets the player's tick see it.
    void advance(int ms)
    {
        clock.pause(ms);
        player->tick();
    }
};

} // namespace

Q_DECLARE_METATYPE(Source)

class TstLogPlayer : public QObject
{
    Q_OBJECT

private:
    // Every view shows row: its values, its time and the played mark.
    static void checkViews(Bench &bench, int row)
    {
        QCOMPARE(bench.player->row(), row);
        for (Feed *feed : {&bench.gauge(), &bench.page()}) {
            feed->drainNow();
            const JobPtr job = feed->view.last();
            QVERIFY(job);
            QCOMPARE(job->getName(), QStringLiteral("DUMMYJOB"));
            QCOMPARE(job->lastExecTime, qint64(row) * 100);
            QCOMPARE(job->getResultCount(), 2);
            QCOMPARE(job->resultAt(0).realValue, double(800 + 10 * row));
            QCOMPARE(job->resultAt(1).realValue, double(row));
            QVERIFY(PlayedJob::isPlayed(*job));
            QCOMPARE(PlayedJob::timeBase(*job), bench.player->timeBase());
            QCOMPARE(job->requestorId, std::string(PlayedJob::Caller));
        }
    }

private slots:
    // Every case is played from each kind of log.
    void initTestCase_data()
    {
        QTest::addColumn<Source>("source");
        QTest::newRow("csv") << Source::Csv;
        QTest::newRow("stored run") << Source::StoredRun;
        QTest::newRow("stored run in small blocks") << Source::StoredRunInSmallBlocks;
    }

    void opensWithoutPublishing()
    {
        QFETCH_GLOBAL(Source, source);
        Bench bench(source);
        QCOMPARE(bench.player->rowCount(), Rows);
        QCOMPARE(bench.player->firstTime(), 0);
        QCOMPARE(bench.player->lastTime(), qint64(Rows - 1) * 100);
        QCOMPARE(bench.player->row(), -1);
        // Opening a log must not move the views of a drive under way.
        QCOMPARE(bench.ring.head(), quint64(0));
    }

    void playsAtSpeed_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<QList<int>>("clockMs");
        QTest::addColumn<QList<int>>("rows");
        // At 10× the clock's 10 ms are a row's 100 ms of the log.
        QTest::newRow("10x on rows and between")
            << 10.0 << QList<int>{0, 30, 25, 100} << QList<int>{0, 3, 5, 15};
        QTest::newRow("10x over the unreadable row")
            << 10.0 << QList<int>{65, 10, 10} << QList<int>{6, 6, 8};
        QTest::newRow("10x to the end") << 10.0 << QList<int>{150, 500} << QList<int>{15, 19};
        QTest::newRow("quarter speed") << 0.25 << QList<int>{0, 399, 1} << QList<int>{0, 0, 1};
        QTest::newRow("20x") << 20.0 << QList<int>{5, 50} << QList<int>{1, 11};
    }

    void playsAtSpeed()
    {
        QFETCH(double, speed);
        QFETCH(QList<int>, clockMs);
        QFETCH(QList<int>, rows);
        QFETCH_GLOBAL(Source, source);
        Bench bench(source);
        QSignalSpy ended(bench.player.get(), &LogPlayer::ended);
        bench.player->setSpeed(speed);
        bench.player->play();
        for (qsizetype i = 0; i < clockMs.size(); ++i) {
            bench.advance(clockMs.at(i));
            checkViews(bench, rows.at(i));
            if (QTest::currentTestFailed())
                return;
        }
        // Played to the last row, the player stops there.
        QCOMPARE(ended.count(), rows.last() == Rows - 1 ? 1 : 0);
        QCOMPARE(bench.player->isPlaying(), rows.last() != Rows - 1);
    }

    // Each command is one word, "clock" followed by the milliseconds the clock moves on; the
    // player lands on the row asked for and every view shows it.
    void landsOnTheRowAsked_data()
    {
        QTest::addColumn<QString>("commands");
        QTest::addColumn<int>("row");
        QTest::newRow("pause holds the row") << "play clock:40 pause clock:300" << 4;
        QTest::newRow("step on") << "play clock:40 step:1" << 5;
        QTest::newRow("step back") << "play clock:40 step:-3" << 1;
        QTest::newRow("step pauses") << "play clock:40 step:1 clock:200" << 5;
        QTest::newRow("step over the unreadable row") << "seek:600 step:1" << 8;
        QTest::newRow("step back over it") << "seek:800 step:-1" << 6;
        QTest::newRow("first step is the first row") << "step:1" << 0;
        QTest::newRow("step past the end") << "seek:1800 step:5" << 19;
        QTest::newRow("step before the start") << "seek:200 step:-9" << 0;
        QTest::newRow("scrub on a row") << "seek:1200" << 12;
        QTest::newRow("scrub between rows") << "seek:1299" << 12;
        QTest::newRow("scrub onto the unreadable row") << "seek:750" << 6;
        QTest::newRow("scrub before the log") << "seek:-500" << 0;
        QTest::newRow("scrub past the log") << "seek:99999" << 19;
        QTest::newRow("scrub while playing goes on from there")
            << "play clock:10 seek:1000 clock:20" << 12;
        QTest::newRow("speed change keeps the played time")
            << "play clock:20 speed:20 clock:10" << 4;
        QTest::newRow("loop wraps to its start") << "loop:500:900 play clock:30 clock:20" << 5;
        QTest::newRow("loop plays within") << "loop:500:900 play clock:30" << 8;
        QTest::newRow("play after the end starts again") << "seek:1900 play clock:10" << 1;
    }

    void landsOnTheRowAsked()
    {
        QFETCH(QString, commands);
        QFETCH(int, row);
        QFETCH_GLOBAL(Source, source);
        Bench bench(source);
        bench.player->setSpeed(10.0);
        for (const QString &command : commands.split(QLatin1Char(' '))) {
            const QStringList part = command.split(QLatin1Char(':'));
            const QString word = part.first();
            if (word == QLatin1String("play"))
                bench.player->play();
            else if (word == QLatin1String("pause"))
                bench.player->pause();
            else if (word == QLatin1String("clock"))
                bench.advance(part.at(1).toInt());
            else if (word == QLatin1String("step"))
                bench.player->step(part.at(1).toInt());
            else if (word == QLatin1String("seek"))
                bench.player->seekTime(part.at(1).toLongLong());
            else if (word == QLatin1String("speed"))
                bench.player->setSpeed(part.at(1).toDouble());
            else if (word == QLatin1String("loop"))
                bench.player->setLoop(part.at(1).toLongLong(), part.at(2).toLongLong());
            else
                QFAIL(qPrintable(QStringLiteral("unknown command %1").arg(command)));
        }
        checkViews(bench, row);
    }

    // A page that takes the played rows holds its place (its clients are behind): the player
    // publishes what there is room for, says it is slowed and for whom, and goes on from the
    // last row it published once the page reads again: every row reaches the views, in order.
    void waitsForItsSlowestFollowerAndDropsNothing()
    {
        QFETCH_GLOBAL(Source, source);
        Bench bench(source);
        RingReader page(PlayedPolicy::passMarked(), "test", QStringLiteral("a slow page"),
            QStringLiteral("jobs"), ResultLanes(bench.live, bench.ring));
        page.subscribe();
        page.holdPlayed(true);
        // Another log's rows the page has not taken yet: room for three rows of this one.
        for (quint64 i = 0; i + 3 < LogPlayer::MaxBacklog; ++i) {
            JobPtr other = JobPtr::create("OTHERECU", "OTHERJOB");
            PlayedJob::mark(*other, QStringLiteral("/logs/other.csv"));
            bench.ring.publish(other, 0);
        }
        QSignalSpy slowed(bench.player.get(), &LogPlayer::slowed);
        bench.player->setSpeed(20.0);
        bench.player->play();
        bench.advance(100); // 2 s of the log are due: rows 0 to 19
        QCOMPARE(bench.player->row(), 2);
        QVERIFY(bench.player->isSlowed());
        QVERIFY(!slowed.isEmpty());
        QCOMPARE(slowed.last().at(0).toBool(), true);
        QCOMPARE(slowed.last().at(1).toString(), QStringLiteral("a slow page"));
        bench.advance(100); // still held: nothing more, nothing skipped
        QCOMPARE(bench.player->row(), 2);

        page.holdPlayed(false);
        page.drain([](const RingReader::Row &) {});
        // The views have passed the other log's rows over too: nothing is behind any more.
        bench.gauge().drainNow();
        bench.page().drainNow();
        bench.advance(10); // 200 ms of the log on from row 2
        QCOMPARE(bench.player->row(), 4);
        QVERIFY(!bench.player->isSlowed());
        QCOMPARE(slowed.last().at(0).toBool(), false);
        bench.advance(1000);
        QCOMPARE(bench.player->row(), Rows - 1);
        page.drain([](const RingReader::Row &) {});
        QList<qint64> expected;
        for (int r = 0; r < Rows; ++r) {
            if (r != BadRow)
                expected << qint64(r) * 100;
        }
        for (Feed *feed : {&bench.gauge(), &bench.page()}) {
            feed->drainNow();
            QCOMPARE(feed->view.times(), expected);
            QCOMPARE(feed->receiver->lostCount(), quint64(0));
        }
        QCOMPARE(page.playedLost(), quint64(0));
        QCOMPARE(bench.ring.totalSkipped(), quint64(0));
    }

    // A sparse column of words (a status written now and then: empty in the first rows the player
    // looks at to tell text from numbers) plays its words as text, never as 0.
    void wordsArePlayedAsText()
    {
        QFETCH_GLOBAL(Source, source);
        if (source != Source::Csv)
            QSKIP("a stored run keeps numbers only");
        TestFolder folder;
        QByteArray text = "time;RPM;STATE\r\n";
        for (int r = 0; r < 700; ++r)
            text += QByteArray::number(r * 10) + ";" + QByteArray::number(800 + r) + ";"
                + (r == 650 ? "OK" : "") + "\r\n";
        folder.write(QStringLiteral("sparse.csv"), text);
        CsvPlayedLog log(folder.filePath(QStringLiteral("sparse.csv")));
        QString error;
        QVERIFY2(log.open(&error), qPrintable(error));
        const QList<CJob> row = log.rowJobs(650);
        QCOMPARE(row.size(), 1);
        QCOMPARE(row.at(0).resultAt(1).format, int(CJobResult::FormatText));
        QCOMPARE(row.at(0).resultAt(1).text, QStringLiteral("OK"));
        QCOMPARE(row.at(0).resultAt(0).realValue, 1450.0);
    }

    void speedsStepWithinTheirBounds_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<int>("direction");
        QTest::addColumn<double>("next");
        QTest::newRow("up from 1") << 1.0 << 1 << 2.0;
        QTest::newRow("down from 1") << 1.0 << -1 << 0.5;
        QTest::newRow("up at the top") << 20.0 << 1 << 20.0;
        QTest::newRow("down at the bottom") << 0.25 << -1 << 0.25;
        QTest::newRow("up from between") << 3.0 << 1 << 4.0;
    }

    void speedsStepWithinTheirBounds()
    {
        QFETCH(double, speed);
        QFETCH(int, direction);
        QFETCH(double, next);
        QCOMPARE(LogPlayer::nextSpeed(speed, direction), next);
    }

    void aLogThatCannotBeReadSaysSo()
    {
        QFETCH_GLOBAL(Source, source);
        TestFolder folder;
        std::unique_ptr<PlayedLog> log;
        QString named;
        if (source == Source::Csv) {
            named = QStringLiteral("empty.csv");
            folder.write(named, "time;RPM\r\n");
            log = std::make_unique<CsvPlayedLog>(folder.filePath(named));
        } else {
            // A run the day file does not hold.
            named = QStringLiteral("2026_01_02.db");
            QString error;
            QVERIFY2(writeDayFile(folder.filePath(named), &error), qPrintable(error));
            log = std::make_unique<StoredRunPlayedLog>(folder.filePath(named), 3);
        }
        LogPlayer player(std::move(log));
        JobResultRing ring;
        player.setRing(&ring);
        QSignalSpy failed(&player, &LogPlayer::failed);
        player.open();
        QCOMPARE(failed.count(), 1);
        QVERIFY(failed.first().first().toString().contains(named));
        player.play();
        player.step(1);
        QVERIFY(!player.isPlaying());
        QCOMPARE(ring.head(), quint64(0));
    }
};

QTEST_GUILESS_MAIN(TstLogPlayer)
#include "tst_logplayer.moc"
