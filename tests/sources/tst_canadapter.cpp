// The CAN adapter over a real pseudo-terminal: its set-up bytes, the frames it decodes and
// publishes, the adapter clock's unwrapping and the time origin it gives its window, lines that are
// not frames, and the channel closed when it stops.

#include "core/tsanannotations.h"
#include "logcapture.h"
#include "processusage.h"
#include "ptypair.h"
#include "ringprobe.h"
#include "sources/canadapter.h"
#include "sources/canadapterfe.h"
#include "sources/canframe.h"
#include "sources/serialportwatch.h"
#include "testfolder.h"

#include "deviceprotocol.h"

#include <QFile>
#include <QSerialPort>
#include <QTest>

#include <cmath>
#include <memory>

namespace {

const QByteArray InitBytes = QByteArray("\rC\rZ1\r") + "W2D00\rW200f\rW21e0\rW2200\rW2300\r"
    + "W0015\rW0140\rW0200\rW0300\r" + "W0419\rW05c0\rW0600\rW0700\r"
    + "W240f\rW25e0\rW2600\rW2700\r" + "W0815\rW0940\rW0a00\rW0b00\r"
    + "W1019\rW11c0\rW1200\rW1300\r" + "W1434\rW1500\rW1600\rW1700\r"
    + "W1834\rW1900\rW1a00\rW1b00\r" + "S6\r" + "O\r";

QList<double> values(const CJob &job)
{
    QList<double> out;
    for (const CJobResult &r : job.results)
        out << r.realValue;
    return out;
}

} // namespace

// Stands in for the plot window: counts the time origins it is given.
class StartTimeWindow : public QObject
{
    Q_OBJECT

public:
    QList<qlonglong> startTimes;

public slots:
    void setStartTime(qlonglong startTime) { startTimes << startTime; }
};

class TstCANAdapter : public QObject
{
    Q_OBJECT

private slots:
    void framesAreDecodedAndPublished();
    void frameLines_data();
    void frameLines();
    void channelsAtKnownSpeeds_data();
    void channelsAtKnownSpeeds();
    void simulatedCarWheelsAgreeWithRoadSpeed();
    void missingPortIsReported();
    void refusedSetUpIsReported_data();
    void refusedSetUpIsReported();
    void lineWithoutEndIsDropped();
    void unpluggedPortIsReportedOnceAndReopened();

private:
    bool startAdapter(PtyPair &pty, std::unique_ptr<CANAdapterFE> &fe, StartTimeWindow &window,
        const QString &portName = QString());
};

bool TstCANAdapter::startAdapter(PtyPair &pty, std::unique_ptr<CANAdapterFE> &fe,
    StartTimeWindow &window, const QString &portName)
{
    fe = std::make_unique<CANAdapterFE>(QStringLiteral("CAN"), &window);
    ComSettings settings = fe->comSettings();
    settings.portName = portName.isEmpty() ? pty.slavePath() : portName;
    fe->setComSettings(settings);
    // Counted on this thread: the adapter signals from its own thread, a queued call whose hand-over
    // ThreadSanitizer is shown (Qt makes the call there and frees it here).
    int connected = 0;
    morva::tsan::connectHandOver(
        fe->adapter(), &CANAdapter::connected, fe.get(), [&connected] { ++connected; });
    fe->start();
    // The set-up, byte for byte, before anything else.
    const QByteArray init = pty.read(int(InitBytes.size()), 5000);
    if (init != InitBytes) {
        qWarning() << "set-up bytes" << init;
        return false;
    }
    return QTest::qWaitFor([&connected] { return connected == 1; }, 30000);
}

void TstCANAdapter::framesAreDecodedAndPublished()
{
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    StartTimeWindow window;
    std::unique_ptr<CANAdapterFE> fe;
    RingProbe probe;
    QVERIFY(startAdapter(pty, fe, window));

    // Wheel speeds at adapter time 65530, a bare carriage return, then pedal and engine speed after
    // the adapter clock wrapped, then road speed, two frames in one write.
    QVERIFY(pty.write("t0CE81027102710271027FFFA\r"));
    QVERIFY(probe.waitFor(QStringLiteral("CAN")));
    QVERIFY(pty.write("\r"));
    QVERIFY(pty.write("t0AA800000032401F00000005\rt1A02E8F30009\r"));
    QVERIFY(probe.waitFor(QStringLiteral("CAN"), 3));
    const QList<RingProbe::Publication> jobs = probe.jobsAfter(QStringLiteral("CAN"), 200);
    QCOMPARE(jobs.size(), 3);

    const CJob &wheels = *jobs[0].job;
    // Under the ECU its job is queued with, so that its readings are stored.
    QCOMPARE(wheels.ecuName, std::string("CAN"));
    QCOMPARE(wheels.displayName, std::string());
    QStringList names;
    for (const CJobResult &r : wheels.results)
        names << QString::fromStdString(r.name);
    QCOMPARE(names, (QStringList{"wspd1", "wspd2", "wspd3", "wspd4", "RPM", "Pedal", "Speed"}));
    QCOMPARE(wheels.resultAt(0).displayName, std::string("Wheel Speed1"));
    QCOMPARE(wheels.resultAt(0).typeText, std::string("real"));
    QCOMPARE(wheels.resultAt(0).format, int32_t(CJobResult::FormatReal));
    QCOMPARE(wheels.resultAt(0).text, QStringLiteral("1.000000E+02"));
    QCOMPARE(wheels.resultAt(0).unit, std::string("km/h"));
    QCOMPARE(wheels.resultAt(4).unit, std::string("1/min"));
    QCOMPARE(wheels.resultAt(5).unit, std::string("%"));
    QCOMPARE(values(wheels), (QList<double>{100, 100, 100, 100, 0, 0, 0}));
    QCOMPARE(values(*jobs[1].job), (QList<double>{100, 100, 100, 100, 2000, double(19.5f), 0}));
    QCOMPARE(values(*jobs[2].job), (QList<double>{100, 100, 100, 100, 2000, double(19.5f), 100}));

    // The time origin is fixed by the first frame and given to the window once.
    QTRY_COMPARE(window.startTimes.size(), 1);
    const qint64 start = window.startTimes[0];
    QVERIFY(qAbs(start + 65530 - QDateTime::currentMSecsSinceEpoch()) < 60000);
    QCOMPARE(wheels.lastExecTime, start + 65530);
    // The bare carriage return between them counted as no wrap.
    QCOMPARE(jobs[1].job->lastExecTime, start + 65541);
    QCOMPARE(jobs[2].job->lastExecTime, start + 65545);

    // Stopping closes the CAN channel, then the port.
    fe->stop();
    QCOMPARE(fe->adapter(), nullptr);
    QCOMPARE(pty.read(3, 2000), QByteArray("\rC\r"));
    QSerialPort other;
    other.setPortName(pty.slavePath());
    QVERIFY(other.open(QIODevice::ReadWrite));
    QCOMPARE(window.startTimes.size(), 1);
}

// Frames of a car at known speeds, coded as the car's frames define them (wheel speeds in 0.01
// km/h, road speed in 0.1 km/h with four spare bits above, engine speed in 0.25 rpm, pedal in
// 0.39 %): every channel reads back the speed it was sent, in its unit.
void TstCANAdapter::channelsAtKnownSpeeds_data()
{
    QTest::addColumn<double>("kmh");
    QTest::addColumn<double>("rpm");
    QTest::addColumn<int>("pedalCount");

    QTest::newRow("standing, idle") << 0.0 << 750.0 << 0;
    QTest::newRow("walking pace") << 5.5 << 900.0 << 10;
    QTest::newRow("town") << 50.0 << 1800.0 << 40;
    QTest::newRow("the afternoon's 96.8 km/h") << 96.8 << 2977.0 << 77;
    QTest::newRow("motorway") << 130.25 << 3400.5 << 128;
    QTest::newRow("top speed, red line") << 250.0 << 6999.75 << 255;
}

void TstCANAdapter::channelsAtKnownSpeeds()
{
    QFETCH(double, kmh);
    QFETCH(double, rpm);
    QFETCH(int, pedalCount);

    auto le16 = [](int count) {
        return QByteArray(1, char(count & 0xFF)) + QByteArray(1, char(count >> 8));
    };
    const int wheel = int(std::lround(kmh * 100));
    const int road = int(std::lround(kmh * 10));
    const int engine = int(std::lround(rpm * 4));
    CANAdapter adapter(QStringLiteral("CAN"));
    CJob job;
    CANFrame frame;
    frame.length = 8;
    frame.id = 0x0CE;
    frame.data = le16(wheel) + le16(wheel) + le16(wheel) + le16(wheel);
    adapter.decodeFrame(job, frame);
    frame.id = 0x0AA;
    frame.data = QByteArray(3, '\0') + QByteArray(1, char(pedalCount)) + le16(engine)
        + QByteArray(2, '\0');
    adapter.decodeFrame(job, frame);
    frame.id = 0x1A0;
    frame.length = 2;
    // The four spare bits set: they carry no speed.
    frame.data = le16(road | 0xF000);
    adapter.decodeFrame(job, frame);

    QCOMPARE(job.results.size(), size_t(CANAdapter::ValueCount));
    // The road speed counts tenths: it reads the speed to the tenth.
    const QList<double> expected{kmh, kmh, kmh, kmh, rpm, pedalCount * 0.39, road * 0.1};
    const char *const units[] = {"km/h", "km/h", "km/h", "km/h", "1/min", "%", "km/h"};
    for (int i = 0; i < CANAdapter::ValueCount; ++i) {
        const CJobResult &r = job.results[size_t(i)];
        // Published in single precision.
        QVERIFY2(qAbs(r.realValue - expected[i]) <= 1e-5 * qMax(1.0, expected[i]),
            qPrintable(QStringLiteral("%1: %2, expected %3")
                           .arg(QString::fromStdString(r.name))
                           .arg(r.realValue)
                           .arg(expected[i])));
        QCOMPARE(r.unit, std::string(units[i]));
        const CANAdapter::Channel &channel = CANAdapter::channels()[size_t(i)];
        QVERIFY(r.realValue >= channel.minimum && r.realValue <= channel.maximum);
    }
}

// The simulated adapter of the device simulator plays a car at 20 to 100 km/h: over a minute of its
// frames, the four wheels and the road speed, decoded by their own definitions, agree within the
// wheels' small offsets and stay in a car's range.
void TstCANAdapter::simulatedCarWheelsAgreeWithRoadSpeed()
{
    std::unique_ptr<DeviceProtocol> car = makeDeviceProtocol(QStringLiteral("slcan"));
    QVERIFY(car);
    car->answer("O\r");
    CANAdapter adapter(QStringLiteral("CAN"));
    CJob job;
    int checked = 0;
    for (int step = 0; step < 6000; ++step) {
        const QList<QByteArray> lines = car->next().split('\r');
        for (const QByteArray &line : lines) {
            CANFrame frame;
            bool extended = false;
            if (line.isEmpty() || !CANAdapter::parseFrame(line, frame, extended))
                continue;
            adapter.decodeFrame(job, frame, extended);
        }
        const double road = job.results[CANAdapter::Speed].realValue;
        if (road == 0.0)
            continue;
        for (int wheel = CANAdapter::Wheel1; wheel <= CANAdapter::Wheel4; ++wheel) {
            const double speed = job.results[size_t(wheel)].realValue;
            QVERIFY2(qAbs(speed - road) < 0.2,
                qPrintable(QStringLiteral("wheel %1 at %2 km/h, road %3 km/h")
                               .arg(wheel + 1)
                               .arg(speed)
                               .arg(road)));
        }
        const double rpm = job.results[CANAdapter::Rpm].realValue;
        QVERIFY(rpm > 0 && rpm <= CANAdapter::channels()[CANAdapter::Rpm].maximum);
        ++checked;
    }
    QVERIFY(checked > 5000);
}

void TstCANAdapter::frameLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("isFrame");
    QTest::addColumn<QList<double>>("after");

    // What the earlier frames of the test left: pedal 25 x 0.39, engine speed 4000 x 0.25, speed 500 x 0.1.
    const QList<double> before{1, 2, 3, 4, 1000, 9.75, 50};
    QTest::newRow("unknown identifier")
        << QByteArray("t12381122334455667788ABCD") << true << before;
    QTest::newRow("7-bit alias of 0x0AA")
        << QByteArray("t02A800000032401F00000001") << true << before;
    QTest::newRow("short 0x0CE keeps the wheels it lacks")
        << QByteArray("t0CE3102710ABCD") << true << QList<double>{100, 2, 3, 4, 1000, 9.75, 50};
    QTest::newRow("short 0x0AA has the pedal, not the engine speed") << QByteArray(
        "t0AA4000000321234") << true << QList<double>{1, 2, 3, 4, 1000, double(19.5f), 50};
    QTest::newRow("empty 0x1A0") << QByteArray("t1A000042") << true << before;
    QTest::newRow("extended frame decodes nothing")
        << QByteArray("T000000AA800000032401F00000001") << true << before;
    QTest::newRow("bare carriage return") << QByteArray() << false << before;
    QTest::newRow("BEL answer") << QByteArray("\a") << false << before;
    QTest::newRow("transmit answer") << QByteArray("z") << false << before;
    QTest::newRow("length beyond the line") << QByteArray("t0CE81027") << false << before;
    QTest::newRow("length digit 9") << QByteArray("t0CE9102710271027102710ABCD") << false << before;
    QTest::newRow("data not hex") << QByteArray("t1A02E8GG0009") << false << before;
}

void TstCANAdapter::frameLines()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, isFrame);
    QFETCH(QList<double>, after);

    CANFrame frame;
    bool extended = false;
    QCOMPARE(CANAdapter::parseFrame(line, frame, extended), isFrame);
    if (!isFrame)
        return;
    QVERIFY(frame.length >= 0 && frame.length <= 8);
    QCOMPARE(frame.data.size(), frame.length);

    // Values of earlier frames, then this one.
    CANAdapter adapter(QStringLiteral("CAN"));
    CJob job;
    CANFrame earlier;
    earlier.id = 0x0CE;
    earlier.length = 8;
    earlier.data = QByteArray::fromHex("6400C8002C019001");
    adapter.decodeFrame(job, earlier);
    earlier.id = 0x0AA;
    earlier.data = QByteArray::fromHex("00000019A00F0000");
    adapter.decodeFrame(job, earlier);
    earlier.id = 0x1A0;
    earlier.length = 2;
    earlier.data = QByteArray::fromHex("F401");
    adapter.decodeFrame(job, earlier);
    QCOMPARE(values(job), (QList<double>{1, 2, 3, 4, 1000, 9.75, 50}));

    adapter.decodeFrame(job, frame, extended);
    QCOMPARE(values(job), after);
}

void TstCANAdapter::missingPortIsReported()
{
    TestFolder folder;
    StartTimeWindow window;
    RingProbe probe;
    CANAdapterFE fe(QStringLiteral("CANMISSING"), &window);
    ComSettings settings;
    settings.portName = folder.filePath(QStringLiteral("ttyACM_none"));
    fe.setComSettings(settings);
    // Collected on this thread: the adapter signals from its own thread.
    QStringList errors;
    QObject::connect(
        fe.adapter(), &CANAdapter::error, &fe,
        [&errors](const QString &text) { errors.append(text); }, Qt::QueuedConnection);
    fe.start();
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 30000);
    QCOMPARE(
        errors[0], QStringLiteral("port:") + settings.portName + QStringLiteral(" not opened"));
    fe.stop();
    QVERIFY(probe.jobsAfter(QStringLiteral("CANMISSING"), 100).isEmpty());
}

void TstCANAdapter::refusedSetUpIsReported_data()
{
    QTest::addColumn<QByteArray>("answers");
    QTest::addColumn<int>("refused");
    QTest::newRow("two commands refused") << QByteArray("\a\r\a\r") << 2;
    // Each command has one answer: BEL bytes beyond that are noise, not refusals (37 commands).
    QTest::newRow("a line of BEL bytes") << QByteArray(500, '\a') << 37;
}

void TstCANAdapter::refusedSetUpIsReported()
{
    QFETCH(QByteArray, answers);
    QFETCH(int, refused);
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    StartTimeWindow window;
    CANAdapterFE fe(QStringLiteral("CAN"), &window);
    ComSettings settings = fe.comSettings();
    settings.portName = pty.slavePath();
    fe.setComSettings(settings);
    QStringList errors;
    QObject::connect(
        fe.adapter(), &CANAdapter::error, &fe,
        [&errors](const QString &text) { errors.append(text); }, Qt::QueuedConnection);
    fe.start();
    // The adapter refuses two of the commands (it answers them with BEL) while its answers are
    // collected, right after the last command.
    QCOMPARE(pty.read(int(InitBytes.size()), 5000), InitBytes);
    QVERIFY(pty.write(answers));
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 30000);
    QCOMPARE(errors[0],
        QStringLiteral(
            "the adapter refused %1 of its set-up commands; it may not pass the frames read here")
            .arg(refused));
    QVERIFY(fe.adapter()->isRunning());
    fe.stop();
}

void TstCANAdapter::lineWithoutEndIsDropped()
{
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    StartTimeWindow window;
    std::unique_ptr<CANAdapterFE> fe;
    RingProbe probe;
    QVERIFY(startAdapter(pty, fe, window));
    LogCapture log(QStringLiteral("can"), log4cplus::WARN_LOG_LEVEL);
    // 40 KiB without a carriage return: dropped once it passes the bound, up to its end; the frame
    // after it is read as ever.
    const QByteArray junk(40 * 1024, 't');
    for (int i = 0; i < junk.size(); i += 1024)
        QVERIFY(pty.write(junk.mid(i, 1024)));
    QVERIFY(pty.write("\rt0CE81027102710271027FFFA\r"));
    QVERIFY(probe.waitFor(QStringLiteral("CAN")));
    const QList<RingProbe::Publication> jobs = probe.jobsAfter(QStringLiteral("CAN"), 200);
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(values(*jobs[0].job), (QList<double>{100, 100, 100, 100, 0, 0, 0}));
    QCOMPARE(fe->adapter()->droppedLines(), quint64(1));
    QCOMPARE(log.lines().size(), 1);
    QVERIFY(log.lines()[0].startsWith(
        QStringLiteral("CAN: 1 line(s) without a carriage return within 4096 bytes skipped")));
    fe->stop();
}

void TstCANAdapter::unpluggedPortIsReportedOnceAndReopened()
{
    // The adapter opens a fixed name that points at whichever terminal is plugged in.
    TestFolder folder;
    const QString link = folder.filePath(QStringLiteral("ttyCAN"));
    auto first = std::make_unique<PtyPair>();
    QVERIFY2(first->isOpen(), qPrintable(first->errorString()));
    QVERIFY(QFile::link(first->slavePath(), link));
    StartTimeWindow window;
    std::unique_ptr<CANAdapterFE> fe;
    RingProbe probe;
    QVERIFY(startAdapter(*first, fe, window, link));
    QStringList errors;
    int back = 0;
    QObject::connect(
        fe->adapter(), &CANAdapter::error, fe.get(),
        [&errors](const QString &text) { errors.append(text); }, Qt::QueuedConnection);
    QObject::connect(
        fe->adapter(), &CANAdapter::reconnected, fe.get(), [&back] { ++back; },
        Qt::QueuedConnection);
    QVERIFY(first->write("t0CE81027102710271027FFFA\r"));
    QVERIFY(probe.waitFor(QStringLiteral("CAN")));

    // Unplugged: one error, one failure job, and the second after it costs next to nothing.
    const double cpu = processusage::cpuSecondsInTheSecondAfter([&] { first->closeMaster(); });
    QVERIFY2(cpu < processusage::LossCpuLimit, qPrintable(QString::number(cpu)));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(SerialPortWatch::isLostText(errors[0]), qPrintable(errors[0]));
    QList<RingProbe::Publication> jobs = probe.jobs(QStringLiteral("CAN"));
    QCOMPARE(jobs.size(), 2);
    QCOMPARE(jobs[1].status, 349);
    QCOMPARE(jobs[1].job->errorText, std::string("port lost"));
    QCOMPARE(jobs[1].job->ecuName, std::string("CAN"));

    // Plugged in again: the adapter is set up anew and read on; the window keeps its time origin.
    PtyPair second;
    QVERIFY2(second.isOpen(), qPrintable(second.errorString()));
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(second.slavePath(), link));
    QCOMPARE(second.read(int(InitBytes.size()), 10000), InitBytes);
    QTRY_COMPARE(back, 1);
    QVERIFY(second.write("t0AA800000032401F00000005\r"));
    QVERIFY(probe.waitFor(QStringLiteral("CAN"), 3));
    jobs = probe.jobs(QStringLiteral("CAN"));
    QCOMPARE(jobs[2].status, 0);
    QCOMPARE(values(*jobs[2].job), (QList<double>{100, 100, 100, 100, 2000, double(19.5f), 0}));
    QVERIFY(qAbs(jobs[2].job->lastExecTime - QDateTime::currentMSecsSinceEpoch()) < 10000);
    QCOMPARE(window.startTimes.size(), 1);
    QCOMPARE(errors.size(), 1);
    fe->stop();
}

QTEST_GUILESS_MAIN(TstCANAdapter)
#include "tst_canadapter.moc"
