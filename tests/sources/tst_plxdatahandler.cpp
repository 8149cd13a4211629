// The PLX handler as its reader thread drives it, one block at a time: frames across blocks, several
// frames in one block, the job identity, and the configurations file it writes when that is missing,
// watched on disk with a real file watcher in a temporary working folder.

#include "core/jobresultring.h"
#include "logcapture.h"
#include "sources/plxdatahandler.h"
#include "plxfixtures.h"
#include "testfolder.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

const QString kConfig = QStringLiteral("config/PLXSensorsConfig.xml");

struct Block
{
    QByteArray data;
    bool valid = false;
    CJob job;
};

Block feed(PLXDataHandler &handler, const char *hexBytes)
{
    Block b;
    b.data = QByteArray::fromHex(hexBytes);
    handler.onDataReceived(b.data, b.job, b.valid);
    return b;
}

QStringList values(const CJob &job)
{
    QStringList out;
    for (const CJobResult &r : job.results)
        out << QString::fromStdString(r.name) + QLatin1Char('=') + r.text;
    return out;
}

QList<JobPtr> drain(JobResultRing &ring, JobResultRing::Cursor *cursor)
{
    QList<JobPtr> jobs;
    JobPtr job;
    int status = -1;
    quint64 skipped = 0;
    while (ring.read(cursor, job, status, skipped))
        jobs << job;
    return jobs;
}

} // namespace

class TestPlxDataHandler : public QObject
{
    Q_OBJECT

private slots:
    void blocks_data();
    void blocks();
    void identityAndSettings();
    void noiseIsCountedNeverPublished();
    void firstFrameWritesMissingConfig();
    void deletedConfigIsWrittenFromNewSensorsOnly();
    void changedConfigIsReadOnce();
    void unparsableConfigIsNeverOverwritten();
};

void TestPlxDataHandler::blocks_data()
{
    QTest::addColumn<QStringList>("blocks");
    // Per block: "valid|data hex|results of the job"; earlier frames of the block: "ring|results".
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("one frame") << QStringList{"80000000013840"}
                               << QStringList{"1|80000000013840|STAT_AFR_0=1.470588E+01"};
    QTest::newRow("frame split over two blocks") << QStringList{"8000000001",
        "3840"} << QStringList{"0|8000000001|", "1|80000000013840|STAT_AFR_0=1.470588E+01"};
    QTest::newRow("two frames in one block: one job each, in order")
        << QStringList{"80000000013840"
                       "80000400000a40"}
        << QStringList{
               "ring|STAT_AFR_0=1.470588E+01", "1|80000400000a40|STAT_BOOST_0=4.399472E-01"};
    QTest::newRow("complete frame and the start of the next")
        << QStringList{"80000000013840"
                       "800004",
               "00000a40"}
        << QStringList{"1|80000000013840|STAT_AFR_0=1.470588E+01",
               "1|80000400000a40|STAT_BOOST_0=4.399472E-01"};
    // A frame a chain never sends is no reading: dropped, and the frames around it go out.
    QTest::newRow("empty frame is no reading") << QStringList{"8040"} << QStringList{"0||"};
    QTest::newRow("frame with an unknown address between two good ones")
        << QStringList{"80000000013840"
                       "80001903010240"
                       "80000400000a40"}
        << QStringList{
               "ring|STAT_AFR_0=1.470588E+01", "1|80000400000a40|STAT_BOOST_0=4.399472E-01"};
    QTest::newRow("frame cut short, then a good one") << QStringList{
        "800000000140"
        "80000400000a40"} << QStringList{"1|80000400000a40|STAT_BOOST_0=4.399472E-01"};
    QTest::newRow("noise before and between frames") << QStringList{"1122",
        "403f80000400000a40"} << QStringList{"0||", "1|80000400000a40|STAT_BOOST_0=4.399472E-01"};
    // Source: a current SM-AFR Gen 4 chain as captured by an owner; addresses 25 and 26 are the
    // wideband's health and reaction in PLX's "iMFD Serial Protocol" (APP-018). The AFR reading
    // goes out with the first frame, the two records this program has no conversion for once the
    // next frame repeats them.
    QTest::newRow("SM-AFR Gen 4 chain")
        << QStringList{"8000000001370012000925001900012500"
                       "1A000F2840",
               "80000000013700120009250019000125001A000F2840"}
        << QStringList{"1|80000000013700120009250019000125001a000f2840|STAT_AFR_0=1.466667E+01,"
                       "STAT_VOLT_METER_0=1.198436E+01",
               "1|80000000013700120009250019000125001a000f2840|STAT_AFR_0=1.466667E+01,"
               "STAT_VOLT_METER_0=1.198436E+01,STAT_SENSOR_25_0=1.010000E+02,"
               "STAT_SENSOR_26_0=1.000000E+03"};
    QTest::newRow("duplicate records in frame order")
        << QStringList{"80"
                       "0000000138"
                       "0000000000"
                       "40"}
        << QStringList{
               "1|800000000138000000000040|STAT_AFR_0=1.470588E+01,STAT_AFR_0=1.000000E+01"};
}

void TestPlxDataHandler::blocks()
{
    QFETCH(QStringList, blocks);
    QFETCH(QStringList, expected);
    TestFolder folder;
    QVERIFY(folder.write(QStringLiteral("config/PLXSensors.xml"), plxtest::definitions()));
    QVERIFY(folder.write(kConfig, plxtest::configFile({"0:0:1", "4:0:0"})));
    JobResultRing ring;
    JobResultRing::Cursor *cursor = ring.subscribe();
    PLXDataHandler handler;
    handler.setRing(&ring);

    QStringList got;
    for (const QString &hexBlock : blocks) {
        const qint64 fedFrom = QDateTime::currentMSecsSinceEpoch();
        const Block b = feed(handler, hexBlock.toLatin1().constData());
        const qint64 fedTo = QDateTime::currentMSecsSinceEpoch();
        for (const JobPtr &early : drain(ring, cursor))
            got << QStringLiteral("ring|") + values(*early).join(QLatin1Char(','));
        got << QStringLiteral("%1|%2|%3")
                   .arg(int(b.valid))
                   .arg(QString::fromLatin1(b.data.toHex()), values(b.job).join(QLatin1Char(',')));
        QCOMPARE(QString::fromStdString(b.job.ecuName), QStringLiteral("PLX"));
        QCOMPARE(QString::fromStdString(b.job.jobName), QStringLiteral("PLX_SERIAL_REALTIME"));
        QVERIFY(b.job.lastExecTime >= fedFrom && b.job.lastExecTime <= fedTo);
    }
    QCOMPARE(got, expected);
}

void TestPlxDataHandler::identityAndSettings()
{
    TestFolder folder;
    PLXDataHandler handler;
    CJob job;
    handler.initJob(job);
    QCOMPARE(job.ecuName, std::string("PLX"));
    QCOMPARE(job.jobName, std::string("PLX_SERIAL_REALTIME"));
    QCOMPARE(job.displayName, std::string("PLX real-time"));
    QCOMPARE(handler.comSettings().baudRate, 19200);
    QCOMPARE(handler.comSettings().dataBits, QSerialPort::Data8);
    QCOMPARE(handler.comSettings().parity, QSerialPort::NoParity);
    QCOMPARE(handler.comSettings().stopBits, QSerialPort::OneStop);
    QCOMPARE(handler.comSettings().flowControl, QSerialPort::NoFlowControl);
    ComSettings chosen = handler.comSettings();
    chosen.portName = QStringLiteral("/dev/ttyUSB3");
    handler.setComSettings(chosen);
    QCOMPARE(handler.comSettings().portName, QStringLiteral("/dev/ttyUSB3"));

    // The reader's call for a port that did not open: names set, nothing to publish.
    QByteArray none;
    CJob failed;
    bool valid = false;
    handler.onDataReceived(none, failed, valid);
    QVERIFY(!valid);
    QCOMPARE(failed.ecuName, std::string("PLX"));
    QCOMPARE(failed.jobName, std::string("PLX_SERIAL_REALTIME"));
}

void TestPlxDataHandler::noiseIsCountedNeverPublished()
{
    // Random bytes in the blocks a reader reads: start and stop bytes come by chance, frames with
    // them, and none of it is a chain's.
    TestFolder folder;
    QVERIFY(folder.write(QStringLiteral("config/PLXSensors.xml"), plxtest::definitions()));
    QVERIFY(folder.write(kConfig, plxtest::configFile({"0:0:1"})));
    LogCapture log(QStringLiteral("plx"), log4cplus::WARN_LOG_LEVEL);
    JobResultRing ring;
    JobResultRing::Cursor *cursor = ring.subscribe();
    PLXDataHandler handler;
    handler.setRing(&ring);
    QRandomGenerator random(59);
    QByteArray block(4096, Qt::Uninitialized);
    int valid = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 1024; ++i) {
        random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        QByteArray data = block;
        CJob job;
        bool ok = false;
        handler.onDataReceived(data, job, ok);
        valid += ok ? 1 : 0;
    }
    QCOMPARE(valid, 0);
    QVERIFY(drain(ring, cursor).isEmpty());
    // About one start byte in 256 begins a frame that is given up or refused.
    QVERIFY2(
        handler.rejectedFrames() > 10000, qPrintable(QString::number(handler.rejectedFrames())));
    QCOMPARE(handler.decoder().preparedCount(), 0);
    // Said once a second, not per frame.
    QVERIFY2(log.lines().size() <= 2 + clock.elapsed() / 1000, qPrintable(log.lines().join('\n')));
    QVERIFY(log.lines().value(0).startsWith(
        QStringLiteral("PLX_SERIAL_REALTIME: 1 frame(s) that are not a PLX chain's skipped")));
}

void TestPlxDataHandler::firstFrameWritesMissingConfig()
{
    TestFolder folder;
    QVERIFY(folder.write(QStringLiteral("config/PLXSensors.xml"), plxtest::definitions()));
    PLXDataHandler handler;
    QVERIFY(handler.configMissing());
    // A block without a whole frame writes nothing.
    QVERIFY(!feed(handler, "80000000").valid);
    QVERIFY(!QFile::exists(kConfig));

    const Block b = feed(handler,
        "0138"
        "000400000a"
        "000400000a"
        "40");
    QVERIFY(b.valid);
    QCOMPARE(folder.read(kConfig),
        QByteArray("<SensorConfigs>\n"
                   " <SensorConfig address=\"0\" instance=\"0\" unitNum=\"0\"/>\n"
                   " <SensorConfig address=\"4\" instance=\"0\" unitNum=\"0\"/>\n"
                   " <SensorConfig address=\"4\" instance=\"0\" unitNum=\"0\"/>\n"
                   "</SensorConfigs>\n"));
    QVERIFY(!handler.configMissing());
    // From now on the sensors are found: their unit names come with the values.
    const Block next = feed(handler, "80000000013840");
    QCOMPARE(next.job.resultAt(0).unit, std::string("lambda"));
    // The new file is watched once the handler's thread has run.
    QCoreApplication::processEvents();
    QVERIFY(QFile::remove(kConfig));
    QTRY_VERIFY(handler.configMissing());
}

void TestPlxDataHandler::deletedConfigIsWrittenFromNewSensorsOnly()
{
    TestFolder folder;
    PLXDataHandler handler;
    feed(handler, "80000000013840");
    QVERIFY(folder.read(kConfig).contains("address=\"0\""));
    QCoreApplication::processEvents(); // the queued watch of the new file
    QVERIFY(QFile::remove(kConfig));
    QTRY_VERIFY(handler.configMissing());

    feed(handler, "80000402000a40");
    // Only the sensor of the new frame: the first file's sensors are not written again.
    QCOMPARE(folder.read(kConfig),
        QByteArray("<SensorConfigs>\n"
                   " <SensorConfig address=\"4\" instance=\"2\" unitNum=\"0\"/>\n"
                   "</SensorConfigs>\n"));
}

void TestPlxDataHandler::changedConfigIsReadOnce()
{
    TestFolder folder;
    QVERIFY(folder.write(QStringLiteral("config/PLXSensors.xml"), plxtest::definitions()));
    QVERIFY(folder.write(kConfig,
        "<SensorConfigs><SensorConfig address=\"0\" instance=\"0\" "
        "unitNum=\"0\"/></SensorConfigs>"));
    PLXDataHandler handler;
    QCOMPARE(values(feed(handler, "80000000013840").job), QStringList{"STAT_AFR_0=1.000000E+00"});

    // The configuration form picks another unit: the next block converts with it.
    QVERIFY(folder.write(kConfig,
        "<SensorConfigs><SensorConfig address=\"0\" instance=\"0\" "
        "unitNum=\"1\"/></SensorConfigs>"));
    QTRY_VERIFY(handler.configChanged());
    LogCapture log(QStringLiteral("plx"), {log4cplus::DEBUG_LOG_LEVEL, false, true});
    QCOMPARE(values(feed(handler, "80000000013840").job), QStringList{"STAT_AFR_0=1.470588E+01"});
    QVERIFY(!handler.configChanged());
    feed(handler, "80000000013840");
    feed(handler, "80000000013840");
    // Read for the first of the three blocks only.
    QCOMPARE(
        log.linesStartingWith(QStringLiteral("root: ")), QStringList{"root: SensorDefinitions"});
}

void TestPlxDataHandler::unparsableConfigIsNeverOverwritten()
{
    TestFolder folder;
    const QByteArray broken
        = "<SensorConfigs><SensorConfig address=\"0\" instance=\"0\" unitNum=\"1\">";
    QVERIFY(folder.write(kConfig, broken));
    LogCapture log(QStringLiteral("plx"), {log4cplus::ERROR_LOG_LEVEL, true, true});
    PLXDataHandler handler;
    QVERIFY(!handler.configMissing());
    QVERIFY(feed(handler, "80000000013840").valid);
    QCOMPARE(folder.read(kConfig), broken);
    // Named where it was found.
    QVERIFY(!log.linesStartingWith(QStringLiteral("ERROR sensor config: ")
                    + folder.filePath(kConfig) + QStringLiteral(" does not parse"))
                 .isEmpty());
}

QTEST_GUILESS_MAIN(TestPlxDataHandler)
#include "tst_plxdatahandler.moc"
