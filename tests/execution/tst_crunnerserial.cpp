// The runner's serial path over a real pseudo-terminal: the test plays the ECU on the master side
// (echoing the request as the diagnostic line does, then replying), the runner opens the slave as
// its port. Covers framing, decoding through the built-in data tables, time-outs, bad replies,
// port failures, the serial-mode life cycle and a serial queue job on the real runner thread.

#include "core/appsettings.h"
#include "jobresults.h"
#include "execution/crunner.h"
#include "core/jobmetatypes.h"
#include "core/jobqueue.h"
#include "core/jobresultring.h"
#include "execution/qrunnerthread.h"
#include "testfolder.h"

#include <QRegularExpression>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

using morvatest::resultNames;
using morvatest::findResult;

QByteArray xorSum(const QByteArray &bytes)
{
    quint8 c = 0;
    for (char b : bytes)
        c ^= quint8(b);
    return QByteArray(1, char(c));
}

// An MS4x reply of the given length (second byte), the rest zero unless set, XOR checksum last.
QByteArray ms4xReply(int length, const QList<QPair<int, quint8>> &bytes)
{
    QByteArray reply(length, '\0');
    reply[0] = char(0x12);
    reply[1] = char(length);
    for (const auto &b : bytes)
        reply[b.first] = char(b.second);
    reply[length - 1] = xorSum(reply.left(length - 1)).at(0);
    return reply;
}

// The reply of MS410DS1 to 12050B03: engine speed 3000 (bytes 3-4), speed 88 (byte 5), load
// 1000 x 0.0021 (bytes 7-8), intake air 70 - 48 (byte 9).
QByteArray ms410Reply()
{
    return ms4xReply(20, {{3, 0x0B}, {4, 0xB8}, {5, 88}, {7, 0x03}, {8, 0xE8}, {9, 70}});
}

// A reply of D73N57C0 to 8412F12C101881: engine speed 0x0FA0 x 0.5 at bytes 5-6. Its second
// byte is the tester address, so the whole reply after the echo is the message.
QByteArray d73Reply(bool goodChecksum = true)
{
    QByteArray reply = QByteArray::fromHex("83F1126C100FA0");
    quint8 sum = 0;
    for (char b : std::as_const(reply))
        sum = quint8(sum + quint8(b));
    reply.append(char(goodChecksum ? sum : quint8(sum + 1)));
    return reply;
}

// The runner announces the end of its background load of custom expressions with an event posted
// from the thread pool; the test lets it in before going on, so no runner dies with it queued.
std::unique_ptr<CRunner> makeRunner()
{
    auto runner = std::make_unique<CRunner>();
    QSignalSpy loaded(runner.get(), &CRunner::configLoaded);
    if (!loaded.wait(10000))
        qWarning("custom expressions did not finish loading");
    return runner;
}

// The master side of a pseudo-terminal. The test keeps the slave open too, so the master never
// sees a hang-up while the runner closes and reopens its port.
class Pty
{
public:
    Pty()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        const char *name = ::ptsname(m_master);
        if (!name)
            return;
        m_slavePath = QString::fromLocal8Bit(name);
        m_slave = ::open(name, O_RDWR | O_NOCTTY);
    }
    ~Pty()
    {
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool isValid() const { return m_master >= 0 && m_slave >= 0 && !m_slavePath.isEmpty(); }
    QString slavePath() const { return m_slavePath; }

    // Reads until count bytes are there, the time is up or stop is set.
    QByteArray read(int count, int timeoutMs, const std::atomic<bool> *stop = nullptr) const
    {
        QByteArray out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < count && std::chrono::steady_clock::now() < end && !(stop && stop->load())) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
                continue;
            char buf[256];
            const ssize_t n = ::read(m_master, buf, size_t(qMin<qsizetype>(sizeof buf, count - out.size())));
            if (n > 0)
                out.append(buf, qsizetype(n));
        }
        return out;
    }

    void write(const QByteArray &bytes, int gapMs = 0) const
    {
        if (gapMs <= 0) {
            writeAll(bytes);
            return;
        }
        for (char b : bytes) {
            writeAll(QByteArray(1, b));
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        }
    }

private:
    void writeAll(const QByteArray &bytes) const
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += n;
        }
    }

    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
};

// How the ECU answers one request.
struct Answer
{
    enum Echo { EchoRequest, EchoNothing, EchoAltered };
    Echo echo = EchoRequest;
    QByteArray reply;
    int gapMs = 0; // > 0: echo and reply go out byte by byte with this gap
};

// Plays the ECU for one exchange on a thread of its own: reads a request of the expected size,
// then echoes and replies; request() is the bytes it read (valid after wait()).
class EcuExchange
{
public:
    EcuExchange(const Pty &pty, int requestSize, const Answer &answer)
        : m_thread([this, &pty, requestSize, answer] {
            m_request = pty.read(requestSize, 5000);
            if (m_request.size() != requestSize)
                return;
            QByteArray echo = m_request;
            if (answer.echo == Answer::EchoAltered)
                echo[echo.size() - 1] = char(echo.at(echo.size() - 1) ^ 0x01);
            pty.write(answer.echo == Answer::EchoNothing ? answer.reply : echo + answer.reply, answer.gapMs);
        })
    {
    }
    ~EcuExchange() { wait(); }

    QByteArray wait()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_request;
    }

private:
    QByteArray m_request;
    std::thread m_thread;
};

} // namespace

class TstCRunnerSerial : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void goodReplyIsDecoded_data();
    void goodReplyIsDecoded();
    void frameAndPortSettings_data();
    void frameAndPortSettings();
    void noReplyTimesOut_data();
    void noReplyTimesOut();
    void badReply_data();
    void badReply();
    void portThatDoesNotOpen();
    void portKeepsItsFirstSettings();
    void ediabasRunLeavesSerialMode();
    void expressionsButNoRenames();
    void queueJobOnTheRunnerThread();

private:
    void usePort(const QString &name);
    QList<QPair<JobPtr, int>> drain();

    TestFolder m_folder;
    int m_no = 0;
    JobResultRing::Cursor *m_cursor = nullptr;
};

void TstCRunnerSerial::initTestCase()
{
    registerJobMetaTypes();
    // Every runner built afterwards loads these built-in tables.
    QVERIFY(m_folder.write(QStringLiteral("ecudata/MS410DS1_DATATABLE"), {}));
    QVERIFY(m_folder.write(QStringLiteral("ecudata/D73N57C0_DATATABLE"), {}));
    m_cursor = JobResultRing::instance().subscribe();
    QVERIFY(m_cursor);
}

void TstCRunnerSerial::init()
{
    AppSettings::setFilePathForTesting(m_folder.filePath(QStringLiteral("morva%1.ini").arg(++m_no)));
    QFile::remove(m_folder.filePath(QStringLiteral("config/customexpressions.xml")));
    drain();
}

void TstCRunnerSerial::usePort(const QString &name)
{
    QVERIFY(AppSettings::instance().setValue(SettingsKeys::SerialPort, name));
}

QList<QPair<JobPtr, int>> TstCRunnerSerial::drain()
{
    QList<QPair<JobPtr, int>> out;
    JobPtr job;
    int status = 0;
    while (JobResultRing::instance().read(m_cursor, job, status))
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
    QTest::newRow("synchronous write and pauses")
        << QByteArray("MS410DS1_SERIAL") << QByteArray("12050B03") << ms410Reply() << 0
        << QByteArray("MS410DS1_SERIAL") << 13 << QByteArray("STATUS_GESCHWINDIGKEIT") << 88.0
        << QByteArray("km/h") << QByteArray("Speed") << true << 5;
    // 30 ms between bytes: every byte is a chunk of its own for the runner.
    QTest::newRow("XOR-framed ECU, echo and reply byte by byte")
        << QByteArray("MS410DS1_SERIAL") << QByteArray("12050B03") << ms410Reply() << 30
        << QByteArray("MS410DS1_SERIAL") << 13 << QByteArray("STATUS_TIA") << 22.0 << QByteArray("GradC")
        << QByteArray("TIA") << false << 0;
    QTest::newRow("ECU name in lower case is stored upper-cased")
        << QByteArray("ms410ds1_serial") << QByteArray("12050B03") << ms410Reply() << 0
        << QByteArray("MS410DS1_SERIAL") << 13 << QByteArray("STATUS_LAST") << 2.1 << QByteArray("mg/Stroke")
        << QByteArray("Engine load") << false << 0;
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

    Pty pty;
    QVERIFY(pty.isValid());
    usePort(pty.slavePath());
    AppSettings &settings = AppSettings::instance();
    QVERIFY(settings.setValue(SettingsKeys::SerialSyncWrite, syncWrite ? 1 : 0));
    QVERIFY(settings.setValue(SettingsKeys::SerialPauseBefore, pauses));
    QVERIFY(settings.setValue(SettingsKeys::SerialPauseRead, pauses));
    QVERIFY(settings.setValue(SettingsKeys::SerialPauseAfter, pauses));
    const std::unique_ptr<CRunner> owner = makeRunner();
    CRunner &runner = *owner;
    CJob job(ecu.toStdString(), "STATUS_MESSWERTE");
    job.telegram = telegram.toStdString();
    job.errorText = "left from before";

    const QByteArray frame = QByteArray::fromHex(telegram);
    EcuExchange ecuSide(pty, int(frame.size()) + 1, Answer{Answer::EchoRequest, reply, gapMs});
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(runner.runJob(job), 0);
    ecuSide.wait();

    QVERIFY(runner.isSerialMode());
    QCOMPARE(QByteArray::fromStdString(job.ecuName), ecuAfter);
    QCOMPARE(job.errorText, std::string("left from before"));
    QCOMPARE(int(job.results.size()), resultCount);
    const CJobResult *r = findResult(job, name.constData());
    QVERIFY2(r, qPrintable(resultNames(job).join(',')));
    QVERIFY(qFuzzyCompare(r->realValue, value));
    QCOMPARE(QByteArray::fromStdString(r->unit), unit);
    QCOMPARE(QByteArray::fromStdString(r->displayName), displayName);
    QCOMPARE(r->format, int(CJobResult::FormatReal));
    QVERIFY(job.lastExecTime >= before);
    QVERIFY(job.responseTime >= 0);
    // The run's duration covers the pause before sending and the pause after reading.
    QVERIFY(job.runningTime >= uint64_t(pauses));
    // The runner thread publishes serial runs, runJob does not.
    QVERIFY(drain().isEmpty());
}

void TstCRunnerSerial::frameAndPortSettings_data()
{
    QTest::addColumn<QByteArray>("ecu");
    QTest::addColumn<QByteArray>("telegram");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("reply");
    // Baud rates only: the pseudo-terminal driver keeps every line at 8 bits without parity.
    QTest::addColumn<int>("baud");

    QTest::newRow("listed ECU: length byte and byte sum")
        << QByteArray("D73N57C0_SERIAL") << QByteArray("0012F12101") << QByteArray::fromHex("8212F12101A7")
        << QByteArray::fromHex("81F11261E5") << 115200;
    QTest::newRow("other ECU: XOR checksum")
        << QByteArray("MS410DS1_SERIAL") << QByteArray("120400") << QByteArray::fromHex("12040016")
        << ms4xReply(3, {{2, 0xAA}}) << 9600;
    QTest::newRow("separators in the telegram text are skipped")
        << QByteArray("MS410DS1_SERIAL") << QByteArray("12 05 0B 03") << QByteArray::fromHex("12050B031F")
        << ms410Reply() << 9600;
    // The port is set up by the name as stored, the frame by the upper-cased name.
    QTest::newRow("listed ECU in lower case")
        << QByteArray("mrma24_serial") << QByteArray("8212F321A1") << QByteArray::fromHex("8212F321A149")
        << QByteArray::fromHex("81F31261E7") << 9600;
}

void TstCRunnerSerial::frameAndPortSettings()
{
    QFETCH(QByteArray, ecu);
    QFETCH(QByteArray, telegram);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, reply);
    QFETCH(int, baud);

    Pty pty;
    QVERIFY(pty.isValid());
    usePort(pty.slavePath());
    const std::unique_ptr<CRunner> owner = makeRunner();
    CRunner &runner = *owner;
    CJob job(ecu.toStdString(), "STATUS_X");
    job.telegram = telegram.toStdString();
    EcuExchange ecuSide(pty, int(frame.size()), Answer{Answer::EchoRequest, reply, 0});
    QCOMPARE(runner.runJob(job), 0);
    QCOMPARE(ecuSide.wait().toHex(' '), frame.toHex(' '));

    const QSerialPort *port = runner.serialPort();
    QVERIFY(port->isOpen());
    QCOMPARE(port->portName(), QSerialPort(pty.slavePath()).portName());
    QCOMPARE(int(port->baudRate()), baud);
    QCOMPARE(port->dataBits(), QSerialPort::Data8);
    QCOMPARE(port->stopBits(), QSerialPort::OneStop);
    QCOMPARE(port->flowControl(), QSerialPort::NoFlowControl);
}

void TstCRunnerSerial::noReplyTimesOut_data()
{
    QTest::addColumn<QByteArray>("ecu");
    QTest::addColumn<QByteArray>("telegram");
    QTest::addColumn<int>("echo");

    QTest::newRow("other ECU, silent line") << QByteArray("MS410DS1_SERIAL") << QByteArray("12050B03")
                                           << int(Answer::EchoNothing);
    QTest::newRow("other ECU, echo only") << QByteArray("MS410DS1_SERIAL") << QByteArray("12050B03")
                                         << int(Answer::EchoRequest);
    QTest::newRow("listed ECU, silent line") << QByteArray("D73N57C0_SERIAL") << QByteArray("8412F12C101881")
                                            << int(Answer::EchoNothing);
    QTest::newRow("listed ECU, echo only") << QByteArray("D73N57C0_SERIAL") << QByteArray("8412F12C101881")
                                          << int(Answer::EchoRequest);
}

void TstCRunnerSerial::noReplyTimesOut()
{
    QFETCH(QByteArray, ecu);
    QFETCH(QByteArray, telegram);
    QFETCH(int, echo);

    Pty pty;
    QVERIFY(pty.isValid());
    usePort(pty.slavePath());
    const std::unique_ptr<CRunner> owner = makeRunner();
    CRunner &runner = *owner;
    CJob job(ecu.toStdString(), "STATUS_MESSWERTE");
    job.telegram = telegram.toStdString();
    job.responseTime = 12345;
    EcuExchange ecuSide(pty, int(QByteArray::fromHex(telegram).size()) + 1,
                        Answer{Answer::Echo(echo), QByteArray(), 0});
    QCOMPARE(runner.runJob(job), int(CRunner::SerialMessageErrorCode));
    ecuSide.wait();
    QCOMPARE(job.errorText, std::string("Timeout error"));
    QVERIFY(job.results.empty());
    // No wait brought a reply: no response time to report.
    if (echo == Answer::EchoNothing)
        QCOMPARE(job.responseTime, qint64(0));
    QVERIFY(job.lastExecTime > 0);
    QVERIFY(runner.isSerialMode());
}

void TstCRunnerSerial::badReply_data()
{
    QTest::addColumn<QByteArray>("ecu");
    QTest::addColumn<QByteArray>("telegram");
    QTest::addColumn<int>("echo");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("errorText");

    QByteArray badChecksum = ms410Reply();
    badChecksum[badChecksum.size() - 1] = char(badChecksum.at(badChecksum.size() - 1) ^ 0x01);
    QTest::newRow("wrong checksum") << QByteArray("MS410DS1_SERIAL") << QByteArray("12050B03")
                                    << int(Answer::EchoRequest) << badChecksum
                                    << int(CRunner::SerialMessageErrorCode) << QByteArray("Message error");
    QTest::newRow("wrong echo") << QByteArray("MS410DS1_SERIAL") << QByteArray("12050B03")
                                << int(Answer::EchoAltered) << ms410Reply() << int(CRunner::SerialMessageErrorCode)
                                << QByteArray("Message error");
    // The length-framed ECUs' replies are not judged by echo and checksum.
    QTest::newRow("listed ECU, wrong checksum") << QByteArray("D73N57C0_SERIAL") << QByteArray("8412F12C101881")
                                                << int(Answer::EchoRequest) << d73Reply(false) << 0
                                                << QByteArray();
}

void TstCRunnerSerial::badReply()
{
    QFETCH(QByteArray, ecu);
    QFETCH(QByteArray, telegram);
    QFETCH(int, echo);
    QFETCH(QByteArray, reply);
    QFETCH(int, code);
    QFETCH(QByteArray, errorText);

    Pty pty;
    QVERIFY(pty.isValid());
    usePort(pty.slavePath());
    const std::unique_ptr<CRunner> owner = makeRunner();
    CRunner &runner = *owner;
    CJob job(ecu.toStdString(), "STATUS_MESSWERTE");
    job.telegram = telegram.toStdString();
    EcuExchange ecuSide(pty, int(QByteArray::fromHex(telegram).size()) + 1,
                        Answer{Answer::Echo(echo), reply, 0});
    QCOMPARE(runner.runJob(job), code);
    ecuSide.wait();
    QCOMPARE(QByteArray::fromStdString(job.errorText), errorText);
    QCOMPARE(job.results.empty(), code != 0);
}

void TstCRunnerSerial::portThatDoesNotOpen()
{
    const QString missing = m_folder.filePath(QStringLiteral("no-such-tty"));
    usePort(missing);
    const std::unique_ptr<CRunner> owner = makeRunner();
    CRunner &runner = *owner;
    CJob job("MS410DS1_SERIAL", "STATUS_MESSWERTE");
    job.telegram = "12050B03";
    QCOMPARE(runner.runJob(job), int(CRunner::SerialPortErrorCode));
    QCOMPARE(QString::fromStdString(job.errorText), QStringLiteral("Failed to open port ") + missing);
    QVERIFY(job.results.empty());
    QVERIFY(job.lastExecTime > 0);
    QVERIFY(!runner.isSerialMode());
    QVERIFY(drain().isEmpty());

    // The port name is read at every attempt, and a failed attempt is tried again next run.
    Pty pty;
    QVERIFY(pty.isValid());
    usePort(pty.slavePath());
    CJob again("MS410DS1_SERIAL", "STATUS_MESSWERTE");
    again.telegram = "12050B03";
    EcuExchange ecuSide(pty, 5, Answer{Answer::EchoRequest, ms410Reply(), 0});
    QCOMPARE(runner.runJob(again), 0);
    ecuSide.wait();
    QCOMPARE(int(again.results.size()), 13);
    QVERIFY(runner.isSerialMode());
}

void TstCRunnerSerial::portKeepsItsFirstSettings()
{
    Pty pty;
    QVERIFY(pty.isValid());
    usePort(pty.slavePath());
    const std::unique_ptr<CRunner> owner = makeRunner();
    CRunner &runner = *owner;

    CJob listed("D73N57C0_SERIAL", "STATUS_DREHZAHL");
    listed.telegram = "8412F12C101881";
    {
        EcuExchange ecuSide(pty, 8, Answer{Answer::EchoRequest, d73Reply(), 0});
        QCOMPARE(runner.runJob(listed), 0);
    }
    QCOMPARE(int(runner.serialPort()->baudRate()), 115200);

    // A run of another ECU in serial mode uses the port as it is.
    CJob other("MS410DS1_SERIAL", "STATUS_MESSWERTE");
    other.telegram = "12050B03";
    {
        EcuExchange ecuSide(pty, 5, Answer{Answer::EchoRequest, ms410Reply(), 0});
        QCOMPARE(runner.runJob(other), 0);
        QCOMPARE(ecuSide.wait(), QByteArray::fromHex("12050B031F"));
    }
    QCOMPARE(int(other.results.size()), 13);
    QCOMPARE(int(runner.serialPort()->baudRate()), 115200);
}

void TstCRunnerSerial::ediabasRunLeavesSerialMode()
{
    Pty pty;
    QVERIFY(pty.isValid());
    usePort(pty.slavePath());
    const std::unique_ptr<CRunner> owner = makeRunner();
    CRunner &runner = *owner;

    CJob listed("D73N57C0_SERIAL", "STATUS_DREHZAHL");
    listed.telegram = "8412F12C101881";
    {
        EcuExchange ecuSide(pty, 8, Answer{Answer::EchoRequest, d73Reply(), 0});
        QCOMPARE(runner.runJob(listed), 0);
    }
    QVERIFY(runner.serialPort()->isOpen());

    // No EDIABAS library in this test: the run fails, but it leaves serial mode and closes the port.
    CJob viaApi("MSD80", "STATUS_X");
    QVERIFY(runner.runJob(viaApi) != 0);
    QVERIFY(!runner.isSerialMode());
    QVERIFY(!runner.serialPort()->isOpen());

    // The next serial run opens the port again, set up for its own ECU.
    CJob other("MS410DS1_SERIAL", "STATUS_MESSWERTE");
    other.telegram = "12050B03";
    {
        EcuExchange ecuSide(pty, 5, Answer{Answer::EchoRequest, ms410Reply(), 0});
        QCOMPARE(runner.runJob(other), 0);
    }
    QVERIFY(runner.isSerialMode());
    QCOMPARE(int(runner.serialPort()->baudRate()), 9600);
}

void TstCRunnerSerial::expressionsButNoRenames()
{
    QVERIFY(m_folder.write(QStringLiteral("config/customexpressions.xml"),
                           "<r><customexpression><ecu>MS410DS1_SERIAL</ecu><job>STATUS_MESSWERTE</job>"
                           "<result><resultname>HALF_RPM</resultname><expression>STATUS_MOTORDREHZAHL/2</expression>"
                           "</result></customexpression></r>"));
    Pty pty;
    QVERIFY(pty.isValid());
    usePort(pty.slavePath());
    const std::unique_ptr<CRunner> owner = makeRunner();
    CRunner &runner = *owner;
    runner.waitForConfigLoaded();
    QCOMPARE(runner.expressionCount(), 1);

    CJob job("MS410DS1_SERIAL", "STATUS_MESSWERTE");
    job.telegram = "12050B03";
    job.resultRenames = "STATUS_TIA=INTAKE_AIR";
    EcuExchange ecuSide(pty, 5, Answer{Answer::EchoRequest, ms410Reply(), 0});
    QCOMPARE(runner.runJob(job), 0);
    ecuSide.wait();
    QCOMPARE(int(job.results.size()), 14);
    QCOMPARE(job.results.back().name, std::string("HALF_RPM"));
    QCOMPARE(job.results.back().realValue, 1500.0);
    // Serial runs apply no renames.
    QVERIFY(findResult(job, "STATUS_TIA"));
    QVERIFY(!findResult(job, "INTAKE_AIR"));
}

void TstCRunnerSerial::queueJobOnTheRunnerThread()
{
    // The port moves to the runner thread with the first run; nothing of it may be touched from
    // the wrong thread, now or when everything is torn down.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QSocketNotifier|QObject|QSerialPort")));

    Pty pty;
    QVERIFY(pty.isValid());
    usePort(pty.slavePath());

    // The ECU answers every request until told to stop; the runner thread and the ECU are torn
    // down in this order however the test ends.
    struct Rig
    {
        const Pty &pty;
        std::atomic<bool> stopEcu{false};
        std::atomic<int> answered{0};
        std::thread ecu;
        QThread *thread = new QThread;
        QRunnerThread *runner = new QRunnerThread(false);
        CJob job{"MS410DS1_SERIAL", "STATUS_MESSWERTE"};

        explicit Rig(const Pty &p)
            : pty(p)
        {
            ecu = std::thread([this] {
                while (!stopEcu.load()) {
                    const QByteArray request = pty.read(5, 100000, &stopEcu);
                    if (request.size() != 5)
                        continue;
                    pty.write(request + ms410Reply());
                    answered.fetch_add(1);
                }
            });
            job.telegram = "12050B03";
        }
        bool tearDown()
        {
            bool ended = true;
            if (runner) {
                runner->stop();
                thread->quit();
                ended = thread->wait(20000);
                JobQueue::instance()->removeJob(job);
                delete runner;
                delete thread;
                runner = nullptr;
            }
            stopEcu.store(true);
            if (ecu.joinable())
                ecu.join();
            return ended;
        }
        ~Rig() { tearDown(); }
    } rig(pty);

    connect(rig.thread, &QThread::started, rig.runner, &QRunnerThread::runLoop);
    rig.runner->moveToThread(rig.thread);
    rig.thread->start();
    QVERIFY(JobQueue::instance()->addJob(rig.job));
    QVERIFY(rig.runner->unpause());

    QList<QPair<JobPtr, int>> published;
    QTRY_VERIFY_WITH_TIMEOUT((published += drain(), published.size() >= 2), 20000);
    QVERIFY(rig.tearDown());

    for (const auto &p : std::as_const(published)) {
        QCOMPARE(p.second, 0);
        QCOMPARE(int(p.first->results.size()), 13);
        QCOMPARE(p.first->results.front().realValue, 3000.0);
    }
    QVERIFY(rig.answered.load() >= 2);
}

QTEST_GUILESS_MAIN(TstCRunnerSerial)
#include "tst_crunnerserial.moc"
