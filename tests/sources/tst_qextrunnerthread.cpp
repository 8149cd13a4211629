// The serial source reader over real pseudo-terminals: AEM lines into the result ring, line and
// block reading, the 349 job of a port that will not open, and an unplugged device.

#include "aemdatahandler_fixture.h"
#include "logcapture.h"
#include "ptypair.h"
#include "recordinghandler.h"
#include "ringprobe.h"
#include "sources/qextrunnerthread.h"
#include "testfolder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <memory>

namespace {

const QString TimeoutLine = QStringLiteral("INFO waitForReadyRead timeout");
// Logged by stop() for every wait slice the thread takes to end.
const QString StopWaitLine = QStringLiteral("DEBUG waiting for QExtRunnerThread to finish");
const QString WaitingLine = QStringLiteral("DEBUG readLine: waiting for data");

int countLines(const LogCapture &log, const QString &line)
{
    return int(log.lines().count(line));
}

// What a failure says of a reader that read nothing: where its loop stands, and who else holds
// its terminal (a reader elsewhere that followed a stale path to the terminal's number).
QString readerState(const QExtRunnerThread &reader, const PtyPair &pty)
{
    const QStringList others = pty.otherOpeners();
    return QStringLiteral("reader: %1; %2 held elsewhere by: %3")
        .arg(reader.counters().toString(), pty.terminalName(),
            others.isEmpty() ? QStringLiteral("nobody") : others.join(QStringLiteral(", ")));
}

LogCapture::Options readerLog()
{
    LogCapture::Options options;
    options.level = log4cplus::DEBUG_LOG_LEVEL;
    options.withLevel = true;
    options.stopAdditivity = true;
    return options;
}

} // namespace

class TstQExtRunnerThread : public QObject
{
    Q_OBJECT

private slots:
    void aemLinesBecomeJobs_data();
    void aemLinesBecomeJobs();
    void lineSplitAcrossArrivals();
    void staleLinkOfAnUnpluggedPairLeadsNowhere();
    void lineModeHandsOverLines_data();
    void lineModeHandsOverLines();
    void missingPortPublishesOneFailure();
    void silentBlockModeTimesOutWithoutJobs();
    void blockModeHandsOverWhatArrived();
    void runningTimeIncludesTheWait();
    void stopWhileWaiting();
    void unpluggedPortIsNoticedAndReopened();
};

void TstQExtRunnerThread::aemLinesBecomeJobs_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("raws");

    // Both readings an air/fuel ratio can be: one the gauge's setting cannot hold is no job.
    QTest::newRow("two lines at once")
        << QByteArray("14.70\r\n1.5e1\r\n") << QList<double>{double(14.7f), 15.0}
        << QStringList{"1.470000E+01", "1.500000E+01"}
        << QStringList{"31342e3730", "312e356531"};
    QTest::newRow("first field of a tabbed line")
        << QByteArray("14.70\t0.98\r") << QList<double>{double(14.7f)}
        << QStringList{"1.470000E+01"} << QStringList{"31342e373009302e3938"};
    // Garbage, an empty line and a line starting with a tab carry no reading: no job, not a 0.
    QTest::newRow("lines without a reading are skipped")
        << QByteArray("abc\r\n\r\n\t5\r\n13.1\r\n") << QList<double>{double(13.1f)}
        << QStringList{"1.310000E+01"} << QStringList{"31332e31"};
}

void TstQExtRunnerThread::aemLinesBecomeJobs()
{
    QFETCH(QByteArray, input);
    QFETCH(QList<double>, values);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, raws);

    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    AEMDataHandler aem;
    setUpAirFuelRatio(aem, pty.portPath());
    RingProbe probe;
    QExtRunnerThread reader(QStringLiteral("AEM_AFR"), &aem, true);
    QVERIFY(pty.write(input));

    QVERIFY2(probe.waitFor(QStringLiteral("AEM_AFR"), int(values.size())),
        qPrintable(readerState(reader, pty)));
    const QList<RingProbe::Publication> jobs = probe.jobsAfter(QStringLiteral("AEM_AFR"), 200);
    QCOMPARE(jobs.size(), values.size());
    for (int i = 0; i < jobs.size(); ++i) {
        const CJob &job = *jobs[i].job;
        QCOMPARE(jobs[i].status, 0);
        QCOMPARE(job.ecuName, std::string("AEM"));
        QCOMPARE(job.jobName, std::string("AEM_AFR"));
        QVERIFY(job.lastExecTime > 0);
        QCOMPARE(job.getResultCount(), 2);
        const CJobResult &value = job.resultAt(0);
        QCOMPARE(value.name, std::string("AEM_AFR_VALUE"));
        QCOMPARE(value.displayName, std::string("Air/fuel ratio"));
        QCOMPARE(value.typeText, std::string("real"));
        QCOMPARE(value.format, int32_t(CJobResult::FormatReal));
        QCOMPARE(value.realValue, values[i]);
        QCOMPARE(value.text, texts[i]);
        const CJobResult &raw = job.resultAt(1);
        QCOMPARE(raw.name, std::string("rawdata"));
        QCOMPARE(raw.typeText, std::string("string"));
        QCOMPARE(raw.format, int32_t(CJobResult::FormatText));
        QCOMPARE(raw.text, raws[i]);
    }
}

void TstQExtRunnerThread::lineSplitAcrossArrivals()
{
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    AEMDataHandler aem;
    setUpAirFuelRatio(aem, pty.portPath());
    LogCapture log(QStringLiteral("qextrunnerthread"), readerLog());
    RingProbe probe;
    QExtRunnerThread reader(QStringLiteral("AEM_AFR"), &aem, true);

    // Written while the reader may still be opening the port: it is read all the same.
    QVERIFY(pty.write("14."));
    // The first part has been read into the line before the rest arrives.
    QTRY_VERIFY2(log.lines().contains(QStringLiteral("DEBUG readLine: read byte: 0x2E")),
        qPrintable(readerState(reader, pty)));
    QCOMPARE(reader.counters().bytes, qint64(3));
    QVERIFY(pty.write("7\r"));

    QVERIFY2(probe.waitFor(QStringLiteral("AEM_AFR")), qPrintable(readerState(reader, pty)));
    const QList<RingProbe::Publication> jobs = probe.jobsAfter(QStringLiteral("AEM_AFR"), 200);
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(jobs[0].job->resultAt(0).realValue, double(14.7f));
    QCOMPARE(jobs[0].job->resultAt(1).text, QStringLiteral("31342e37"));
}

void TstQExtRunnerThread::staleLinkOfAnUnpluggedPairLeadsNowhere()
{
    // A reader elsewhere (another test's, unplugged) opens its link to a pair that has gone; the
    // kernel gives the freed terminal number to the next pair at once, in any process, and as
    // root the reader is not kept out by the port's exclusive mode: it would take this pair's bytes.
    TestFolder folder;
    const QString staleLink = folder.filePath(QStringLiteral("ttyUnplugged"));
    {
        PtyPair unplugged;
        QVERIFY2(unplugged.isOpen(), qPrintable(unplugged.errorString()));
        QVERIFY(QFile::link(unplugged.slavePath(), staleLink));
    }
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    LogCapture log(QStringLiteral("qextrunnerthread"), readerLog());
    RingProbe probe;
    RecordingHandler strayHandler(QStringLiteral("STRAY"), staleLink);
    QExtRunnerThread stray(QStringLiteral("STRAY"), &strayHandler, true);
    QTRY_VERIFY(stray.counters().step == QExtRunnerThread::Step::Finished
        || stray.counters().step == QExtRunnerThread::Step::Waiting);
    QVERIFY2(stray.counters().openFailures == 1, qPrintable(readerState(stray, pty)));

    AEMDataHandler aem;
    setUpAirFuelRatio(aem, pty.portPath());
    QExtRunnerThread reader(QStringLiteral("AEM_AFR"), &aem, true);
    QVERIFY(pty.write("14.7\r"));
    QVERIFY2(probe.waitFor(QStringLiteral("AEM_AFR")), qPrintable(readerState(reader, pty)));
    QCOMPARE(probe.jobs(QStringLiteral("AEM_AFR"))[0].job->resultAt(0).realValue, double(14.7f));
    const QList<RingProbe::Publication> strayJobs = probe.jobs(QStringLiteral("STRAY"));
    QCOMPARE(strayJobs.size(), 1);
    QCOMPARE(strayJobs[0].job->errorText, std::string("failed to open port"));
}

void TstQExtRunnerThread::lineModeHandsOverLines_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<bool>("dropLogged");

    QTest::newRow("line feeds never reach the handler")
        << QByteArray("1.0\r\n2.0\r\n") << QByteArrayList{"1.0", "2.0"} << false;
    QTest::newRow("two bare carriage returns")
        << QByteArray("\r\r") << QByteArrayList{"", ""} << false;
    QTest::newRow("a line of 4096 bytes is kept")
        << QByteArray(4096, 'x') + "\rok\r" << QByteArrayList{QByteArray(4096, 'x'), "ok"} << false;
    // Without the limit a device that never sends a carriage return grows the buffer for ever.
    QTest::newRow("a longer line is dropped whole")
        << QByteArray(4097, 'x') + "\rok\r" << QByteArrayList{"ok"} << true;
    QTest::newRow("a very long line is dropped whole")
        << QByteArray(100000, 'y') + "tail\rok\r" << QByteArrayList{"ok"} << true;
}

void TstQExtRunnerThread::lineModeHandsOverLines()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArrayList, lines);
    QFETCH(bool, dropLogged);

    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    RecordingHandler handler(QStringLiteral("LINES"), pty.portPath());
    LogCapture log(QStringLiteral("qextrunnerthread"), readerLog());
    RingProbe probe;
    QExtRunnerThread reader(QStringLiteral("LINES"), &handler, true);
    // A generous time: the long line passes the pseudo-terminal in small pieces, slowly in sanitizer
    // builds on a busy machine.
    QVERIFY(pty.write(input, 120000));

    QVERIFY2(probe.waitFor(QStringLiteral("LINES"), int(lines.size())),
        qPrintable(readerState(reader, pty)));
    QCOMPARE(probe.jobsAfter(QStringLiteral("LINES"), 200).size(), lines.size());
    QCOMPARE(handler.reads(), lines);
    QCOMPARE(!log.linesStartingWith(QStringLiteral("WARN readLine: LINES: no carriage return"))
                  .isEmpty(),
        dropLogged);
}

void TstQExtRunnerThread::missingPortPublishesOneFailure()
{
    TestFolder folder;
    AEMDataHandler aem;
    setUpAirFuelRatio(aem, folder.filePath(QStringLiteral("ttyUSB_missing")));
    LogCapture log(QStringLiteral("qextrunnerthread"), readerLog());
    RingProbe probe;
    auto reader = std::make_unique<QExtRunnerThread>(QStringLiteral("AEM_AFR"), &aem, true);

    QVERIFY(probe.waitFor(QStringLiteral("AEM_AFR")));
    const QList<RingProbe::Publication> jobs = probe.jobsAfter(QStringLiteral("AEM_AFR"), 300);
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(jobs[0].status, 349);
    QCOMPARE(jobs[0].job->errorText, std::string("failed to open port"));
    QCOMPARE(jobs[0].job->ecuName, std::string("AEM"));
    QCOMPARE(jobs[0].job->jobName, std::string("AEM_AFR"));
    QCOMPARE(jobs[0].job->getResultCount(), 0);

    // Its loop ended with the failure: the stop finds the thread over and need not wait a slice.
    QTRY_VERIFY(log.lines().contains(QStringLiteral("DEBUG <EXtRunnerThread runLoop()")));
    reader->stop();
    QCOMPARE(countLines(log, StopWaitLine), 0);
    reader.reset();
    QCOMPARE(probe.jobs(QStringLiteral("AEM_AFR")).size(), 1);
}

void TstQExtRunnerThread::silentBlockModeTimesOutWithoutJobs()
{
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    RecordingHandler handler(QStringLiteral("SILENT"), pty.portPath());
    LogCapture log(QStringLiteral("qextrunnerthread"), readerLog());
    RingProbe probe;
    QElapsedTimer clock;
    clock.start();
    QExtRunnerThread reader(QStringLiteral("SILENT"), &handler, false);
    // A silent device is reported after a while (tst_sourcesilence); here only the waits count.
    reader.setSilentAfterMs(600000);

    // The count grows by one every half second as long as the reader runs: at least four.
    QTRY_VERIFY_WITH_TIMEOUT(countLines(log, TimeoutLine) >= 4, 30000);
    // Four time-outs take two seconds: every wait lasts its full half second.
    QVERIFY2(clock.elapsed() >= 1950, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(handler.reads().isEmpty());
    QVERIFY(probe.jobs(QStringLiteral("SILENT")).isEmpty());
}

void TstQExtRunnerThread::blockModeHandsOverWhatArrived()
{
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    RecordingHandler handler(QStringLiteral("BLOCKS"), pty.portPath());
    handler.setRejected({QByteArray("\x00\xff", 2)});
    RingProbe probe;
    QExtRunnerThread reader(QStringLiteral("BLOCKS"), &handler, false);

    // A rejected block publishes nothing and reading goes on.
    QVERIFY(pty.write(QByteArray("\x00\xff", 2)));
    QTRY_COMPARE(handler.reads().size(), 1);
    const QByteArray block("\x80\x01\x02\r\n\x40", 6);
    QVERIFY(pty.write(block));
    QVERIFY(probe.waitFor(QStringLiteral("BLOCKS")));
    const QList<RingProbe::Publication> jobs = probe.jobsAfter(QStringLiteral("BLOCKS"), 200);
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(QByteArray::fromStdString(jobs[0].job->auxText), block);
    QCOMPARE(handler.reads(), (QByteArrayList{QByteArray("\x00\xff", 2), block}));
}

void TstQExtRunnerThread::runningTimeIncludesTheWait()
{
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    RecordingHandler handler(QStringLiteral("TIMED"), pty.portPath());
    LogCapture log(QStringLiteral("qextrunnerthread"), readerLog());
    RingProbe probe;
    QExtRunnerThread reader(QStringLiteral("TIMED"), &handler, true);

    // The second wait of the first cycle starts half a second into it.
    QTRY_VERIFY(log.lines().count(QStringLiteral("DEBUG readLine: waiting for data")) >= 2);
    QVERIFY(pty.write("1\r"));
    QVERIFY(probe.waitFor(QStringLiteral("TIMED")));
    QVERIFY2(probe.jobs(QStringLiteral("TIMED"))[0].job->runningTime >= 500,
        qPrintable(QString::number(probe.jobs(QStringLiteral("TIMED"))[0].job->runningTime)));
}

void TstQExtRunnerThread::stopWhileWaiting()
{
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    RecordingHandler handler(QStringLiteral("STOPPED"), pty.portPath());
    LogCapture log(QStringLiteral("qextrunnerthread"), readerLog());
    RingProbe probe;
    QExtRunnerThread reader(QStringLiteral("STOPPED"), &handler, true);
    QTRY_VERIFY(log.lines().contains(WaitingLine));

    // The loop sees the stop in the middle of its wait for data: a wait that ran to its time-out
    // first would begin another (the only way a new wait is logged here; the time-out is 500 ms).
    log.clear();
    reader.stop();
    QCOMPARE(countLines(log, WaitingLine), 0);
    QVERIFY(pty.write("1\r2\r"));
    QVERIFY(probe.jobsAfter(QStringLiteral("STOPPED"), 300).isEmpty());
    QVERIFY(handler.reads().isEmpty());
    // The port is free again.
    QSerialPort other;
    other.setPortName(pty.portPath());
    QVERIFY(other.open(QIODevice::ReadWrite));
}

void TstQExtRunnerThread::unpluggedPortIsNoticedAndReopened()
{
    // The reader opens a fixed name that points at whichever terminal is plugged in, as a udev
    // name such as /dev/serial/by-id/... does.
    TestFolder folder;
    const QString link = folder.filePath(QStringLiteral("ttyAEM"));
    auto first = std::make_unique<PtyPair>();
    QVERIFY2(first->isOpen(), qPrintable(first->errorString()));
    QVERIFY(QFile::link(first->slavePath(), link));
    AEMDataHandler aem;
    setUpAirFuelRatio(aem, link);
    LogCapture log(QStringLiteral("qextrunnerthread"), readerLog());
    RingProbe probe;
    QExtRunnerThread reader(QStringLiteral("AEM_AFR"), &aem, true);
    QVERIFY(first->write("14.70\r"));
    QVERIFY(probe.waitFor(QStringLiteral("AEM_AFR")));

    first->closeMaster();
    QVERIFY(probe.waitFor(QStringLiteral("AEM_AFR"), 2));
    QList<RingProbe::Publication> jobs = probe.jobs(QStringLiteral("AEM_AFR"));
    QCOMPARE(jobs[1].status, 349);
    QCOMPARE(jobs[1].job->errorText, std::string("port lost"));
    QCOMPARE(jobs[1].job->jobName, std::string("AEM_AFR"));

    // Unplugged, the reader waits as on a silent line: about two time-outs a second, not a spin.
    // The bounds follow the time that really passed, which a busy machine stretches.
    log.clear();
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(countLines(log, TimeoutLine) >= 2, 30000);
    const int timeouts = countLines(log, TimeoutLine);
    const qint64 waited = clock.elapsed();
    QVERIFY2(timeouts <= waited / 500 + 2,
        qPrintable(QStringLiteral("%1 time-outs in %2 ms").arg(timeouts).arg(waited)));
    QVERIFY(log.lines().size() < 100);

    // Plugged in again: the reader opens the port anew and reads on.
    PtyPair second;
    QVERIFY2(second.isOpen(), qPrintable(second.errorString()));
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(second.slavePath(), link));
    QTRY_VERIFY_WITH_TIMEOUT(
        !log.linesStartingWith(QStringLiteral("INFO AEM_AFR: port")).isEmpty(), 30000);
    QVERIFY(second.write("13.10\r"));
    QVERIFY(probe.waitFor(QStringLiteral("AEM_AFR"), 3));
    jobs = probe.jobsAfter(QStringLiteral("AEM_AFR"), 200);
    QCOMPARE(jobs.size(), 3);
    QCOMPARE(jobs[2].status, 0);
    QCOMPARE(jobs[2].job->resultAt(0).realValue, double(13.1f));
}

QTEST_GUILESS_MAIN(TstQExtRunnerThread)
#include "tst_qextrunnerthread.moc"
