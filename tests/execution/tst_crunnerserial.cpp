// The runner's serial path on an in-memory serial device (the test scripts the ECU's echo and
// reply, stalls, errors and port failures): framing, decoding through the built-in data tables,
// time-outs, bad replies, port failures and the serial-mode life cycle. No real port and no real
// waiting: the device's waits run on virtual time.

#include "core/appsettings.h"
#include "core/jobmetatypes.h"
#include "core/jobresultring.h"
#include "core/threadendmark.h"
#include "execution/crunner.h"
#include "fakeediabasapi.h"
#include "jobresults.h"
#include "mockserialdevice.h"
#include "serialreplies.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

using morvatest::findResult;
using morvatest::resultNames;
using Chunk = MockSerialDevice::Chunk;

using namespace serialreplies;

// The runner announces the end of its background load of custom expressions with an event posted
// from the thread pool; the test lets it in before going on, so no runner dies with it queued.
std::unique_ptr<CRunner> makeRunner(EdiabasApi &api, SerialPortFactory &ports)
{
    // The spy is connected before the event loop runs again, so the posted end of the load cannot
    // slip past it. A load that takes too long only gives a warning, and the runner is returned
    // all the same.
    auto runner = std::make_unique<CRunner>(api, ports);
    QSignalSpy loaded(runner.get(), &CRunner::configLoaded);
    if (!loaded.wait(morvatest::waitBound(30000)))
        qWarning("custom expressions did not finish loading");
    return runner;
}

// How the ECU answers one request.
enum class Echo { Request, Nothing, Altered };

// Builds a responder that holds copies of its arguments, so it stays usable after the caller's
// values are gone. Without a gap the echo and the reply form one chunk; with a gap each byte
// becomes a chunk with that delay. No echo and an empty reply give no chunk at all, which is a
// silent line.
MockSerialDevice::Responder answer(Echo echo, const QByteArray &reply, int gapMs = 0)
{
    return [echo, reply, gapMs](const QByteArray &request) {
        QByteArray out = reply;
        if (echo == Echo::Request)
            out.prepend(request);
        else if (echo == Echo::Altered)
            out.prepend(request.left(request.size() - 1) + char(request.back() ^ 0x01));
        QList<Chunk> chunks;
        if (gapMs <= 0) {
            if (!out.isEmpty())
                chunks.append({out, 0});
        } else {
            for (char b : std::as_const(out))
                chunks.append({QByteArray(1, b), gapMs});
        }
        return chunks;
    };
}

} // namespace

class TstCRunnerSerial : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void goodReplyIsDecoded_data();
    void goodReplyIsDecoded();
    void frameAndPortSettings_data();
    void frameAndPortSettings();
    void noReplyTimesOut_data();
    void noReplyTimesOut();
    void badReply_data();
    void badReply();
    void emptyTelegramIsRefused();
    void portThatDoesNotOpen();
    void unpluggedAdapterIsOpenedAgain();
    void failedWriteTimesOut();
    void portKeepsItsFirstSettings();
    void ediabasRunLeavesSerialMode();
    void anotherThreadGetsAPortOfItsOwn();
    void expressionsButNoRenames();

private:
    // The mock device serves as the port factory too. The runner is given references to both
    // doubles, so it has to be gone before init() replaces them; the tests hold it in a local
    // variable for that reason.
    std::unique_ptr<CRunner> runner() { return makeRunner(*m_api, *m_device); }
    // The default job is the one whose decoded results the tests compare; tests that look only at
    // frames or ports pass another name.
    CJob serialJob(
        const char *ecu, const char *telegram, const char *job = "STATUS_MESSWERTE") const;
    QList<QPair<JobPtr, int>> drain();

    TestFolder m_folder;
    int m_no = 0;
    std::unique_ptr<FakeEdiabasApi> m_api;
    std::unique_ptr<MockSerialDevice> m_device;
    JobResultRing::Cursor *m_cursor = nullptr;
};

void TstCRunnerSerial::initTestCase()
{
    // Both table files are empty and stand for the two kinds of framing under test, XOR checksum
    // and length byte.
    registerJobMetaTypes();
    // Every runner built afterwards loads these built-in tables.
    QVERIFY(m_folder.write(QStringLiteral("ecudata/MS410DS1_DATATABLE"), {}));
    QVERIFY(m_folder.write(QStringLiteral("ecudata/D73N57C0_DATATABLE"), {}));
}

void TstCRunnerSerial::init()
{
    // init() runs before every data row as well, so each row gets settings, doubles and a cursor
    // of its own. Counts such as opens() and portsCreated() therefore start afresh.
    AppSettings::setFilePathForTesting(
        m_folder.filePath(QStringLiteral("morva%1.ini").arg(++m_no)));
    // expressionsButNoRenames() writes this file into the shared folder. Left there, it would add
    // a result to the runs of whichever test came next.
    QFile::remove(m_folder.filePath(QStringLiteral("config/customexpressions.xml")));
    QVERIFY(AppSettings::instance().setValue(
        SettingsKeys::SerialPort, QStringLiteral("/dev/ttyMOCK0")));
    m_api = std::make_unique<FakeEdiabasApi>();
    m_device = std::make_unique<MockSerialDevice>();
    m_cursor = JobResultRing::instance().subscribe();
}

void TstCRunnerSerial::cleanup()
{
    // The cursor is given back after each row, and the pointer is cleared so that nothing reads
    // through it until init() subscribes again.
    JobResultRing::instance().retire(m_cursor);
    m_cursor = nullptr;
}

CJob TstCRunnerSerial::serialJob(const char *ecu, const char *telegram, const char *job) const
{
    CJob j(ecu, job);
    j.telegram = telegram;
    return j;
}

QList<QPair<JobPtr, int>> TstCRunnerSerial::drain()
{
    QList<QPair<JobPtr, int>> out;
    JobPtr job;
    int status = 0;
    quint64 skipped = 0;
    // Reads until the ring has nothing more for this cursor. For the serial tests an empty list is
    // the expected outcome, as runJob does not publish these runs.
    while (JobResultRing::instance().read(m_cursor, job, status, skipped))
        out.append({job, status});
    return out;
}

void TstCRunnerSerial::goodReplyIsDecoded_data()
{
    QTest::addColumn<QByteArray>("ecu");
    QTest::addColumn<QByteArray>("telegram");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<QByteArray>("ecuAfter");
    QTest::addColumn<int>("resultCount");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<QByteArray>("displayName");
    QTest::addColumn<bool>("syncWrite");
    QTest::addColumn<int>("pauses"); // serial/pause_before, pause_read and pause_after, ms

    QTest::newRow("XOR-framed ECU, reply in one chunk")
        << QByteArray("MS410DS1_SERIAL") << QByteArray("12050B03") << ms410Reply() << 0
        << QByteArray("MS410DS1_SERIAL") << 13 << QByteArray("STATUS_MOTORDREHZAHL") << 3000.0
        << QByteArray("1/min") << QByteArray("RPM") << false << 0;
    // The three pauses are 5 ms each, so this row also gives the check of runningTime a lower
    // bound above zero.
    QTest::newRow("synchronous write and pauses")
        << QByteArray("MS410DS1_SERIAL") << QByteArray("12050B03") << ms410Reply() << 0
        << QByteArray("MS410DS1_SERIAL") << 13 << QByteArray("STATUS_GESCHWINDIGKEIT") << 88.0
        << QByteArray("km/h") << QByteArray("Speed") << true << 5;
    // 30 ms between bytes: every byte is a chunk of its own for the runner.
    QTest::newRow("XOR-framed ECU, echo and reply byte by byte")
        << QByteArray("MS410DS1_SERIAL") << QByteArray("12050B03") << ms410Reply() << 30
        << QByteArray("MS410DS1_SERIAL") << 13 << QByteArray("STATUS_TIA") << 22.0
        << QByteArray("GradC") << QByteArray("TIA") << false << 0;
    // Decoded as its upper-cased name, published under the name it was queued with.
    QTest::newRow("ECU name in lower case keeps its name")
        << QByteArray("ms410ds1_serial") << QByteArray("12050B03") << ms410Reply() << 0
        << QByteArray("ms410ds1_serial") << 13 << QByteArray("STATUS_LAST") << 2.1
        << QByteArray("mg/Stroke") << QByteArray("Engine load") << false << 0;
    // The first telegram byte, 84, holds the length 4 in its low bits: after the three bytes 84 12
    // F1 come the four data bytes 2C 10 18 81. This table yields a single result, against 13 for
    // the other ECU.
    QTest::newRow("length-framed ECU")
        << QByteArray("D73N57C0_SERIAL") << QByteArray("8412F12C101881") << d73Reply() << 0
        << QByteArray("D73N57C0_SERIAL") << 1 << QByteArray("STATUS_MOTORDREHZAHL_IST") << 2000.0
        << QByteArray("rpm") << QByteArray("STAT_MOTORDREHZAHL_WERT") << true << 5;
}

void TstCRunnerSerial::goodReplyIsDecoded()
{
    QFETCH(QByteArray, ecu);
    QFETCH(QByteArray, telegram);
    QFETCH(QByteArray, reply);
    QFETCH(int, gapMs);
    QFETCH(QByteArray, ecuAfter);
    QFETCH(int, resultCount);
    QFETCH(QByteArray, name);
    QFETCH(double, value);
    QFETCH(QByteArray, unit);
    QFETCH(QByteArray, displayName);
    QFETCH(bool, syncWrite);
    QFETCH(int, pauses);

    AppSettings &settings = AppSettings::instance();
    // All settings are in place before the runner is built and the job runs.
    QVERIFY(settings.setValue(SettingsKeys::SerialSyncWrite, syncWrite ? 1 : 0));
    QVERIFY(settings.setValue(SettingsKeys::SerialPauseBefore, pauses));
    QVERIFY(settings.setValue(SettingsKeys::SerialPauseRead, pauses));
    QVERIFY(settings.setValue(SettingsKeys::SerialPauseAfter, pauses));
    m_device->setResponder(answer(Echo::Request, reply, gapMs));
    const std::unique_ptr<CRunner> owner = runner();
    CJob job = serialJob(ecu.constData(), telegram.constData());
    // A text from an earlier run is planted here to show that a successful run leaves errorText as
    // it was.
    job.errorText = "left from before";

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(owner->runJob(job), 0);

    QVERIFY(owner->isSerialMode());
    QCOMPARE(QByteArray::fromStdString(job.ecuName), ecuAfter);
    QCOMPARE(job.errorText, std::string("left from before"));
    QCOMPARE(int(job.results.size()), resultCount);
    const CJobResult *r = findResult(job, name.constData());
    // On a failure the message lists the names that were decoded, which shows at once whether the
    // table or the name is at fault.
    QVERIFY2(r, qPrintable(resultNames(job).join(',')));
    // The values went through floating-point scaling, so they are compared with a relative
    // tolerance. That works only for expected values other than zero, which holds for all rows.
    QVERIFY(qFuzzyCompare(r->realValue, value));
    QCOMPARE(QByteArray::fromStdString(r->unit), unit);
    QCOMPARE(QByteArray::fromStdString(r->displayName), displayName);
    QCOMPARE(r->format, int(CJobResult::FormatReal));
    // Taken from the same wall clock as before, so the stamp must have been set during this run
    // and not left at an older value.
    QVERIFY(job.lastExecTime >= before);
    QVERIFY(job.responseTime >= 0);
    // The run's duration covers the pause before sending and the pause after reading.
    QVERIFY(job.runningTime >= uint64_t(pauses));
    // The runner thread publishes serial runs, runJob does not; EDIABAS was closed for them.
    QVERIFY(drain().isEmpty());
    // The exact list proves that a serial run makes no other EDIABAS call, neither an apiInit nor
    // a job.
    QCOMPARE(m_api->callNames(), QStringList{QStringLiteral("apiEnd")});
}

void TstCRunnerSerial::frameAndPortSettings_data()
{
    QTest::addColumn<QByteArray>("ecu");
    QTest::addColumn<QByteArray>("telegram");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("parity");

    // The telegram's leading 00 is replaced by 80 plus the number of data bytes: 21 01 are two,
    // giving 82. The checksum is the low byte of the sum: 82 + 12 + F1 + 21 + 01 = 1A7, so A7 is
    // sent.
    QTest::newRow("listed ECU: length byte and byte sum")
        << QByteArray("D73N57C0_SERIAL") << QByteArray("0012F12101")
        << QByteArray::fromHex("8212F12101A7") << QByteArray::fromHex("81F11261E5") << 115200
        << int(QSerialPort::NoParity);
    // No length is filled in for this framing; the telegram goes out as written, followed by the
    // XOR of its bytes: 12 ^ 04 ^ 00 = 16.
    QTest::newRow("other ECU: XOR checksum")
        << QByteArray("MS410DS1_SERIAL") << QByteArray("120400") << QByteArray::fromHex("12040016")
        << ms4xReply(3, {{2, 0xAA}}) << 9600 << int(QSerialPort::EvenParity);
    QTest::newRow("separators in the telegram text are skipped")
        << QByteArray("MS410DS1_SERIAL") << QByteArray("12 05 0B 03")
        << QByteArray::fromHex("12050B031F") << ms410Reply() << 9600
        << int(QSerialPort::EvenParity);
    // Port settings and frame both follow the upper-cased name.
    QTest::newRow("listed ECU in lower case")
        << QByteArray("mrma24_serial") << QByteArray("8212F321A1")
        << QByteArray::fromHex("8212F321A149") << QByteArray::fromHex("81F31261E7") << 115200
        << int(QSerialPort::NoParity);
    // The same telegram and frame as in the first row, so a difference could come only from the
    // spelling of the name.
    QTest::newRow("listed ECU in mixed case")
        << QByteArray("D73n57C0_Serial") << QByteArray("0012F12101")
        << QByteArray::fromHex("8212F12101A7") << QByteArray::fromHex("81F11261E5") << 115200
        << int(QSerialPort::NoParity);
}

void TstCRunnerSerial::frameAndPortSettings()
{
    QFETCH(QByteArray, ecu);
    QFETCH(QByteArray, telegram);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, reply);
    QFETCH(int, baud);
    QFETCH(int, parity);

    // The reply has to suit the row's framing, as the test expects the run to succeed before it
    // looks at the frame.
    m_device->setResponder(answer(Echo::Request, reply));
    const std::unique_ptr<CRunner> owner = runner();
    CJob job = serialJob(ecu.constData(), telegram.constData(), "STATUS_X");
    QCOMPARE(owner->runJob(job), 0);
    // Compared as spaced hex text, so a failure prints readable bytes.
    QCOMPARE(m_device->written().toHex(' '), frame.toHex(' '));
    QCOMPARE(QByteArray::fromStdString(job.ecuName), ecu);

    // One open for the run, and the port is still open at the end: it is kept for the next serial
    // run and not closed after each job.
    QCOMPARE(m_device->opens(), 1);
    QCOMPARE(m_device->openedName(), QStringLiteral("/dev/ttyMOCK0"));
    const SerialPortSettings s = m_device->openedSettings();
    QCOMPARE(int(s.baudRate), baud);
    QCOMPARE(int(s.parity), parity);
    QCOMPARE(s.dataBits, QSerialPort::Data8);
    QCOMPARE(s.stopBits, QSerialPort::OneStop);
    QCOMPARE(s.flowControl, QSerialPort::NoFlowControl);
    QVERIFY(!s.requestToSend);
    QVERIFY(!s.dataTerminalReady);
    QVERIFY(owner->serialPort()->isOpen());
}

void TstCRunnerSerial::noReplyTimesOut_data()
{
    // The echo is passed as an int and cast back in the test, which spares the enum a meta-type
    // registration.
    QTest::addColumn<QByteArray>("ecu");
    QTest::addColumn<QByteArray>("telegram");
    QTest::addColumn<int>("echo");
    QTest::addColumn<int>("replyWaitMs");

    // A silent line and a line with the echo alone must end in the same error; only the length of
    // the last wait depends on the kind of ECU, 1000 ms or 500 ms.
    QTest::newRow("other ECU, silent line")
        << QByteArray("MS410DS1_SERIAL") << QByteArray("12050B03") << int(Echo::Nothing) << 1000;
    QTest::newRow("other ECU, echo only")
        << QByteArray("MS410DS1_SERIAL") << QByteArray("12050B03") << int(Echo::Request) << 1000;
    QTest::newRow("listed ECU, silent line")
        << QByteArray("D73N57C0_SERIAL") << QByteArray("8412F12C101881") << int(Echo::Nothing)
        << 500;
    QTest::newRow("listed ECU, echo only")
        << QByteArray("D73N57C0_SERIAL") << QByteArray("8412F12C101881") << int(Echo::Request)
        << 500;
}

void TstCRunnerSerial::noReplyTimesOut()
{
    QFETCH(QByteArray, ecu);
    QFETCH(QByteArray, telegram);
    QFETCH(int, echo);
    QFETCH(int, replyWaitMs);

    m_device->setResponder(answer(Echo(echo), QByteArray()));
    const std::unique_ptr<CRunner> owner = runner();
    CJob job = serialJob(ecu.constData(), telegram.constData());
    // A stale value that cannot come from this run: on a silent line the runner has to reset it to
    // 0 and not leave it standing.
    job.responseTime = 12345;
    QCOMPARE(owner->runJob(job), int(CRunner::SerialMessageErrorCode));
    QCOMPARE(job.errorText, std::string("Timeout error"));
    QVERIFY(job.results.empty());
    // No wait brought a reply: no response time to report.
    if (Echo(echo) == Echo::Nothing)
        QCOMPARE(job.responseTime, qint64(0));
    QVERIFY(job.lastExecTime > 0);
    // A time-out is a failed exchange, not a failed port, so the runner stays in serial mode.
    QVERIFY(owner->isSerialMode());
    // The wait that ran out was the one for the reply.
    QCOMPARE(m_device->readWaits().last(), replyWaitMs);
}

void TstCRunnerSerial::badReply_data()
{
    QTest::addColumn<QByteArray>("ecu");
    QTest::addColumn<QByteArray>("telegram");
    QTest::addColumn<int>("echo");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("errorText");

    // Only the last byte of an otherwise good reply is changed, by one bit, so the checksum is the
    // only thing that can be rejected.
    QByteArray badChecksum = ms410Reply();
    badChecksum[badChecksum.size() - 1] = char(badChecksum.at(badChecksum.size() - 1) ^ 0x01);
    QTest::newRow("wrong checksum")
        << QByteArray("MS410DS1_SERIAL") << QByteArray("12050B03") << int(Echo::Request)
        << badChecksum << int(CRunner::SerialMessageErrorCode) << QByteArray("Message error");
    // Here the reply itself is good and only the echo differs, which shows that the echo is
    // checked on its own.
    QTest::newRow("wrong echo") << QByteArray("MS410DS1_SERIAL") << QByteArray("12050B03")
                                << int(Echo::Altered) << ms410Reply()
                                << int(CRunner::SerialMessageErrorCode)
                                << QByteArray("Message error");
    // The length-framed ECUs' replies are not judged by echo and checksum.
    QTest::newRow("listed ECU, wrong checksum")
        << QByteArray("D73N57C0_SERIAL") << QByteArray("8412F12C101881") << int(Echo::Request)
        << d73Reply(false) << 0 << QByteArray();
}

void TstCRunnerSerial::badReply()
{
    QFETCH(QByteArray, ecu);
    QFETCH(QByteArray, telegram);
    QFETCH(int, echo);
    QFETCH(QByteArray, reply);
    QFETCH(int, code);
    QFETCH(QByteArray, errorText);

    m_device->setResponder(answer(Echo(echo), reply));
    const std::unique_ptr<CRunner> owner = runner();
    CJob job = serialJob(ecu.constData(), telegram.constData());
    QCOMPARE(owner->runJob(job), code);
    QCOMPARE(QByteArray::fromStdString(job.errorText), errorText);
    // Covers both outcomes in one line: a refused reply must leave no results, and an accepted one
    // must have some.
    QCOMPARE(job.results.empty(), code != 0);
}

void TstCRunnerSerial::emptyTelegramIsRefused()
{
    const std::unique_ptr<CRunner> owner = runner();
    // The text holds no hex digit, so nothing is left of it once it is turned into bytes. The run
    // must be refused before anything reaches the line.
    CJob job = serialJob("MS410DS1_SERIAL", "zz");
    QCOMPARE(owner->runJob(job), int(CRunner::SerialMessageErrorCode));
    QCOMPARE(job.errorText, std::string("Message error: the telegram holds no bytes"));
    QVERIFY(m_device->written().isEmpty());
}

void TstCRunnerSerial::portThatDoesNotOpen()
{
    m_device->setOpenFails(true);
    const std::unique_ptr<CRunner> owner = runner();
    CJob job = serialJob("MS410DS1_SERIAL", "12050B03");
    // A port that cannot be opened has its own error code, distinct from the one for time-outs and
    // bad messages.
    QCOMPARE(owner->runJob(job), int(CRunner::SerialPortErrorCode));
    QCOMPARE(
        QString::fromStdString(job.errorText), QStringLiteral("Failed to open port /dev/ttyMOCK0"));
    QVERIFY(job.results.empty());
    QVERIFY(job.lastExecTime > 0);
    // Serial mode begins only with an open port, so a failed attempt must not leave the runner in
    // it.
    QVERIFY(!owner->isSerialMode());
    QVERIFY(drain().isEmpty());

    // The port name is read at every attempt, and a failed attempt is tried again next run.
    QVERIFY(AppSettings::instance().setValue(
        SettingsKeys::SerialPort, QStringLiteral("/dev/ttyMOCK1")));
    m_device->setOpenFails(false);
    m_device->setResponder(answer(Echo::Request, ms410Reply()));
    CJob again = serialJob("MS410DS1_SERIAL", "12050B03");
    // The same runner is used again, so this shows that it recovers without being rebuilt.
    QCOMPARE(owner->runJob(again), 0);
    QCOMPARE(int(again.results.size()), 13);
    QVERIFY(owner->isSerialMode());
    QCOMPARE(m_device->openedName(), QStringLiteral("/dev/ttyMOCK1"));
    // EDIABAS was closed once, before the first attempt.
    QCOMPARE(m_api->count("apiEnd"), 1);
}

void TstCRunnerSerial::unpluggedAdapterIsOpenedAgain()
{
    m_device->setResponder(answer(Echo::Request, ms410Reply()));
    const std::unique_ptr<CRunner> owner = runner();
    CJob first = serialJob("MS410DS1_SERIAL", "12050B03");
    QCOMPARE(owner->runJob(first), 0);

    // The adapter goes away during the next exchange: the run fails, the port is gone.
    m_device->stall();
    m_device->injectError(QSerialPort::ResourceError);
    CJob lost = serialJob("MS410DS1_SERIAL", "12050B03");
    QCOMPARE(owner->runJob(lost), int(CRunner::SerialMessageErrorCode));
    QCOMPARE(lost.errorText, std::string("Timeout error"));
    QVERIFY(!owner->serialPort()->isOpen());

    // Plugged in again: the next run opens the port afresh.
    m_device->setResponder(answer(Echo::Request, ms410Reply()));
    CJob back = serialJob("MS410DS1_SERIAL", "12050B03");
    QCOMPARE(owner->runJob(back), 0);
    // One open for the first run and one after the loss; the failed run in between opened nothing.
    QCOMPARE(m_device->opens(), 2);
    QCOMPARE(int(back.results.size()), 13);
}

void TstCRunnerSerial::failedWriteTimesOut()
{
    // A good reply is ready, so the failed write is the only reason for the run to fail.
    m_device->setResponder(answer(Echo::Request, ms410Reply()));
    m_device->setWriteFails(true);
    const std::unique_ptr<CRunner> owner = runner();
    CJob job = serialJob("MS410DS1_SERIAL", "12050B03");
    QCOMPARE(owner->runJob(job), int(CRunner::SerialMessageErrorCode));
    QCOMPARE(job.errorText, std::string("Timeout error"));
    QVERIFY(job.results.empty());
}

void TstCRunnerSerial::portKeepsItsFirstSettings()
{
    m_device->setResponder(answer(Echo::Request, d73Reply()));
    const std::unique_ptr<CRunner> owner = runner();
    // This ECU comes first on purpose: its 115200 baud differs from the 9600 the second one would
    // get on a fresh port, so a change of settings would be noticed.
    CJob listed = serialJob("D73N57C0_SERIAL", "8412F12C101881", "STATUS_DREHZAHL");
    QCOMPARE(owner->runJob(listed), 0);
    QCOMPARE(int(owner->serialPort()->settings().baudRate), 115200);

    // A run of another ECU in serial mode uses the port as it is.
    m_device->setResponder(answer(Echo::Request, ms410Reply()));
    // written() collects the bytes of all runs, so the length so far marks where the second frame
    // starts.
    const int writtenBefore = int(m_device->written().size());
    CJob other = serialJob("MS410DS1_SERIAL", "12050B03");
    QCOMPARE(owner->runJob(other), 0);
    // Only the port settings stay those of the first ECU. The frame still follows the job's own
    // ECU, here with the XOR checksum 1F.
    QCOMPARE(m_device->written().mid(writtenBefore), QByteArray::fromHex("12050B031F"));
    QCOMPARE(int(other.results.size()), 13);
    QCOMPARE(m_device->opens(), 1);
    QCOMPARE(int(owner->serialPort()->settings().baudRate), 115200);
}

void TstCRunnerSerial::ediabasRunLeavesSerialMode()
{
    m_device->setResponder(answer(Echo::Request, d73Reply()));
    // Gives the fake one run to answer with, for the job that goes through EDIABAS below.
    m_api->script("MSD80", "STATUS_X", {FakeEdiabasApi::Run{}});
    const std::unique_ptr<CRunner> owner = runner();
    CJob listed = serialJob("D73N57C0_SERIAL", "8412F12C101881", "STATUS_DREHZAHL");
    QCOMPARE(owner->runJob(listed), 0);
    QVERIFY(owner->serialPort()->isOpen());

    // An EDIABAS run leaves serial mode, closes the port and opens EDIABAS again.
    CJob viaApi("MSD80", "STATUS_X");
    QCOMPARE(owner->runJob(viaApi), 0);
    QVERIFY(!owner->isSerialMode());
    QVERIFY(!owner->serialPort()->isOpen());
    // The first apiEnd belongs to the serial run. The second, with the apiInit after it, comes
    // from the EDIABAS run, which closes before it opens.
    QCOMPARE(m_api->callNames().mid(0, 3), (QStringList{"apiEnd", "apiEnd", "apiInit"}));

    // The next serial run closes EDIABAS and opens the port again, set up for its own ECU.
    m_device->setResponder(answer(Echo::Request, ms410Reply()));
    CJob other = serialJob("MS410DS1_SERIAL", "12050B03");
    QCOMPARE(owner->runJob(other), 0);
    QVERIFY(owner->isSerialMode());
    QCOMPARE(m_device->opens(), 2);
    // Unlike in portKeepsItsFirstSettings(), the port was closed in between, so it is opened with
    // the settings of the new ECU: 9600 and not 115200.
    QCOMPARE(int(m_device->openedSettings().baudRate), 9600);
    QCOMPARE(m_api->callNames().last(), QStringLiteral("apiEnd"));
}

void TstCRunnerSerial::anotherThreadGetsAPortOfItsOwn()
{
    m_device->setResponder(answer(Echo::Request, ms410Reply()));
    const std::unique_ptr<CRunner> owner = runner();
    CJob here = serialJob("MS410DS1_SERIAL", "12050B03");
    QCOMPARE(owner->runJob(here), 0);

    // Starts at a value other than 0, so a run that never took place cannot pass for a success.
    int result = -1;
    // The runner is shared but never used by both threads at once: the first run is over before
    // this thread starts, and the test waits for its end.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        CJob there = serialJob("MS410DS1_SERIAL", "12050B03");
        result = owner->runJob(there);
    }));
    // Its end seen through the mark, so that its write of result is seen by ThreadSanitizer too.
    const morva::ThreadEndMark end(thread.get());
    thread->start();
    QVERIFY(end.wait(QDeadlineTimer(morvatest::waitBound(10000))));
    QCOMPARE(result, 0);
    // A QSerialPort is a QObject bound to the thread it lives in, so the runner asks the factory
    // for a second port and opens that one as well.
    QCOMPARE(m_device->portsCreated(), 2);
    QCOMPARE(m_device->opens(), 2);
}

void TstCRunnerSerial::expressionsButNoRenames()
{
    // Written before the runner is built, because the load of the expressions begins with the
    // runner. The expression halves the engine speed, so a reply of 3000 must give 1500.
    QVERIFY(m_folder.write(QStringLiteral("config/customexpressions.xml"),
        "<r><customexpression><ecu>MS410DS1_SERIAL</ecu><job>STATUS_MESSWERTE</job>"
        "<result><resultname>HALF_RPM</resultname><expression>STATUS_MOTORDREHZAHL/2</expression>"
        "</result></customexpression></r>"));
    m_device->setResponder(answer(Echo::Request, ms410Reply()));
    const std::unique_ptr<CRunner> owner = runner();
    owner->waitForConfigLoaded();
    QCOMPARE(owner->expressionCount(), 1);

    CJob job = serialJob("MS410DS1_SERIAL", "12050B03");
    // The name on the left is a result the reply does contain, so an applied rename would be seen
    // in the checks below.
    job.resultRenames = "STATUS_TIA=INTAKE_AIR";
    QCOMPARE(owner->runJob(job), 0);
    // The 13 decoded results plus the calculated one, which is added at the end of the list.
    QCOMPARE(int(job.results.size()), 14);
    QCOMPARE(job.results.back().name, std::string("HALF_RPM"));
    QCOMPARE(job.results.back().realValue, 1500.0);
    // Serial runs apply no renames.
    QVERIFY(findResult(job, "STATUS_TIA"));
    QVERIFY(!findResult(job, "INTAKE_AIR"));

    // A job queued in lower case gets the expressions of its upper-cased name and keeps its own.
    CJob lower = serialJob("ms410ds1_serial", "12050B03");
    // The expression file names the ECU in upper case only, so finding HALF_RPM here shows that
    // the lookup does not use the queued spelling.
    QCOMPARE(owner->runJob(lower), 0);
    QCOMPARE(lower.results.back().name, std::string("HALF_RPM"));
    QCOMPARE(lower.ecuName, std::string("ms410ds1_serial"));
}

// A QCoreApplication is enough: the tests need an event loop, for the spy in makeRunner() among
// others, but no display.
QTEST_GUILESS_MAIN(TstCRunnerSerial)
#include "tst_crunnerserial.moc"
