// The raw packet reader: 21-byte packets from a real pseudo-terminal become jobs with the packet in
// hexadecimal; packets of any other length publish nothing.

#include "logcapture.h"
#include "ptypair.h"
#include "ringprobe.h"
#include "sources/extcsvreader.h"
#include "testfolder.h"

#include <QSerialPort>
#include <QTest>

namespace {

// Bytes counting up from the given start. Each test packet gets its own range, so a cut in the
// wrong place shows in the hexadecimal text: 21 bytes from 0xeb end exactly at 0xff.
QByteArray counting(int size, char from = 0)
{
    QByteArray out;
    for (int i = 0; i < size; ++i)
        out.append(char(from + i));
    return out;
}

ComSettings portSettings(const QString &portName)
{
    ComSettings settings;
    settings.portName = portName;
    settings.baudRate = 115200;
    return settings;
}

} // namespace

// Drives the reader through its meta-object and collects what it publishes under the name given to
// its constructor. Each test uses a name of its own, so jobs of one test are not counted in
// another. The first test hands packets in directly; the others go through start() and a port.
class TstExtCSVReader : public QObject
{
    Q_OBJECT

private slots:
    void packetsByLength_data();
    void packetsByLength();
    void portBytesAreCutIntoPackets();
    void stopLeavesThePortOpen();
    void missingPortPublishesNothing();
};

void TstExtCSVReader::packetsByLength_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("hex");

    // Two digits for each byte, 42 in all; the row of high bytes shows that a negative char is not
    // sign-extended in the text.
    QTest::newRow("21 bytes") << counting(21) << "000102030405060708090a0b0c0d0e0f1011121314";
    QTest::newRow("21 high bytes")
        << counting(21, char(0xeb)) << "ebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
    // One byte less and one more than a packet. An empty hex column means that no job is expected.
    QTest::newRow("20 bytes") << counting(20) << QString();
    QTest::newRow("22 bytes") << counting(22) << QString();
    QTest::newRow("empty") << QByteArray() << QString();
}

void TstExtCSVReader::packetsByLength()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, hex);

    ExtCSVReader reader(QStringLiteral("CSVRAW"));
    RingProbe probe;
    // Reached through its meta-object only, as nothing in the application calls it directly.
    QVERIFY(QMetaObject::invokeMethod(&reader, "onDataRead", Q_ARG(QByteArray, packet)));
    const QList<RingProbe::Publication> jobs = probe.jobsAfter(QStringLiteral("CSVRAW"), 50);
    if (hex.isEmpty()) {
        QVERIFY(jobs.isEmpty());
        return;
    }
    QCOMPARE(jobs.size(), 1);
    const CJob &job = *jobs[0].job;
    QCOMPARE(jobs[0].status, 0);
    QCOMPARE(job.ecuName, std::string());
    QVERIFY(job.lastExecTime > 0);
    QCOMPARE(job.getResultCount(), 1);
    QCOMPARE(job.resultAt(0).name, std::string("RAWDATA_AS_HEX"));
    QCOMPARE(job.resultAt(0).displayName, std::string("RAWDATA_AS_HEX"));
    QCOMPARE(job.resultAt(0).typeText, std::string("string"));
    QCOMPARE(job.resultAt(0).format, int32_t(CJobResult::FormatText));
    QCOMPARE(job.resultAt(0).text, hex);
}

void TstExtCSVReader::portBytesAreCutIntoPackets()
{
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    ExtCSVReader reader(QStringLiteral("CSVPORT"), portSettings(pty.portPath()));
    RingProbe probe;
    // The reader lives on this thread, so the call runs at once and the port can be checked on the
    // next line.
    QVERIFY(QMetaObject::invokeMethod(&reader, "start"));
    QVERIFY(reader.isPortOpen());

    // Two packets and the start of a third, then the rest of it in a later arrival.
    const QByteArray stream = counting(21) + counting(21, 0x40) + counting(21, char(0x80));
    // The stream has 63 bytes. The first 50 hold two packets (42 bytes) and 8 bytes of the third,
    // which the reader must keep until the other 13 arrive.
    QVERIFY(pty.write(stream.left(50)));
    QVERIFY(probe.waitFor(QStringLiteral("CSVPORT"), 2));
    QVERIFY(pty.write(stream.mid(50)));
    QVERIFY(probe.waitFor(QStringLiteral("CSVPORT"), 3));
    // Looking for another 100 ms would show a fourth job, made for instance from bytes used twice.
    const QList<RingProbe::Publication> jobs = probe.jobsAfter(QStringLiteral("CSVPORT"), 100);
    QCOMPARE(jobs.size(), 3);
    // Job i must hold bytes 21 * i to 21 * i + 20 of the stream, whichever arrival brought them.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(
            jobs[i].job->resultAt(0).text, QString::fromLatin1(stream.mid(21 * i, 21).toHex()));
}

void TstExtCSVReader::stopLeavesThePortOpen()
{
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    ExtCSVReader reader(QStringLiteral("CSVSTOP"), portSettings(pty.portPath()));
    QVERIFY(QMetaObject::invokeMethod(&reader, "start"));
    QVERIFY(QMetaObject::invokeMethod(&reader, "stop"));
    QVERIFY(reader.isPortOpen());
    QSerialPort other;
    other.setPortName(pty.portPath());
    // QSerialPort opens a port exclusively, so this failure shows that the reader still holds it
    // after stop.
    QVERIFY(!other.open(QIODevice::ReadWrite));
    RingProbe probe;
    // The reader goes on working as well: a packet that arrives after stop is still published.
    QVERIFY(pty.write(counting(21)));
    QVERIFY(probe.waitFor(QStringLiteral("CSVSTOP")));
}

void TstExtCSVReader::missingPortPublishesNothing()
{
    TestFolder folder;
    LogCapture log(QStringLiteral("extcsvreader"), log4cplus::DEBUG_LOG_LEVEL);
    // A path in the test's own folder where nothing was created, so the open fails whatever ports
    // the machine has.
    ExtCSVReader reader(
        QStringLiteral("CSVMISSING"), portSettings(folder.filePath(QStringLiteral("ttyNone"))));
    RingProbe probe;
    QVERIFY(QMetaObject::invokeMethod(&reader, "start"));
    QVERIFY(!reader.isPortOpen());
    // The failure is logged once, and start returns with the port closed rather than trying again
    // in a loop.
    QCOMPARE(log.linesStartingWith(QStringLiteral("ExtCsvReader: open port ")).size(), 1);
    QVERIFY(probe.jobsAfter(QStringLiteral("CSVMISSING"), 100).isEmpty());
}

QTEST_GUILESS_MAIN(TstExtCSVReader)
#include "tst_extcsvreader.moc"
