// The CAN adapter over a real pseudo-terminal: its set-up bytes, the frames it decodes and
// publishes, values outside their channel's range left out and counted, the adapter clock's
// unwrapping and the time origin it gives its window, lines that are not frames, and the channel
// closed when it stops.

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
#include "waitbound.h"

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
    + "W183a\rW1900\rW1a00\rW1b00\r" + "S6\r" + "O\r";

QList<double> values(const CJob &job)
{
    QList<double> out;
    for (const CJobResult &r : job.results)
        out << r.realValue;
    return out;
}

// Wheels 16 to 64 sixteenths of a km/h, pedal 250 x 0.04 %, engine speed 4000 x 0.25 rpm, road
// speed 500 x 0.103 km/h, no coolant frame: the values of earlier frames that a test's frame
// changes or keeps.
void decodeEarlierFrames(CANAdapter &adapter, CJob &job)
{
    CANFrame earlier;
    earlier.id = 0x0CE;
    earlier.length = 8;
    earlier.data = QByteArray::fromHex("1000200030004000");
    adapter.decodeFrame(job, earlier);
    earlier.id = 0x0AA;
    earlier.data = QByteArray::fromHex("0000FA00A00F0000");
    adapter.decodeFrame(job, earlier);
    earlier.id = 0x1A0;
    earlier.length = 2;
    earlier.data = QByteArray::fromHex("F401");
    adapter.decodeFrame(job, earlier);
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
    void channelTableFollowsTheDescription_data();
    void channelTableFollowsTheDescription();
    void publicReferenceFrames_data();
    void publicReferenceFrames();
    void simulatedCarWheelsAgreeWithRoadSpeed();
    void missingPortIsReported();
    void refusedSetUpIsReported_data();
    void refusedSetUpIsReported();
    void lineWithoutEndIsDropped();
    void valuesOutsideTheirRangeAreNoReadings_data();
    void valuesOutsideTheirRangeAreNoReadings();
    void framesOutsideTheRangeAreCountedAndSaid();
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
    settings.portName = portName.isEmpty() ? pty.portPath() : portName;
    fe->setComSettings(settings);
    // A silent adapter is reported after a while (tst_sourcesilence); a busy machine may hold this
    // test between its writes for longer than that, and the report is no event of these tests.
    fe->adapter()->setSilentAfterMs(600000);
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
    return QTest::qWaitFor([&connected] { return connected == 1; }, morvatest::waitBound(30000));
}

void TstCANAdapter::framesAreDecodedAndPublished()
{
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    StartTimeWindow window;
    std::unique_ptr<CANAdapterFE> fe;
    RingProbe probe;
    const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(startAdapter(pty, fe, window));

    // Wheel speeds at adapter time 65530, a bare carriage return, then pedal and engine speed after
    // the adapter clock wrapped, then road speed, two frames in one write.
    QVERIFY(pty.write("t0CE84006400640064006FFFA\r"));
    QVERIFY(probe.waitFor(QStringLiteral("CAN")));
    QVERIFY(pty.write("\r"));
    QVERIFY(pty.write("t0AA80000FF00401F00000005\rt1A02CBF30009\r"));
    QVERIFY(probe.waitFor(QStringLiteral("CAN"), 3));
    const qint64 readAt = QDateTime::currentMSecsSinceEpoch();
    const QList<RingProbe::Publication> jobs = probe.jobsAfter(QStringLiteral("CAN"), 200);
    QCOMPARE(jobs.size(), 3);

    const CJob &wheels = *jobs[0].job;
    // Under the ECU its job is queued with, so that its readings are stored.
    QCOMPARE(wheels.ecuName, std::string("CAN"));
    QCOMPARE(wheels.displayName, std::string());
    // A channel no frame has carried yet is absent, never a 0 that reads as a reading; each keeps
    // the place it took when first received.
    const auto namesOf = [](const CJob &job) {
        QStringList names;
        for (const CJobResult &r : job.results)
            names << QString::fromStdString(r.name);
        return names;
    };
    QCOMPARE(namesOf(wheels), (QStringList{"wspd1", "wspd2", "wspd3", "wspd4"}));
    QCOMPARE(
        namesOf(*jobs[1].job), (QStringList{"wspd1", "wspd2", "wspd3", "wspd4", "RPM", "Pedal"}));
    QCOMPARE(namesOf(*jobs[2].job),
        (QStringList{"wspd1", "wspd2", "wspd3", "wspd4", "RPM", "Pedal", "Speed"}));
    QCOMPARE(wheels.resultAt(0).displayName, std::string("Wheel Speed1"));
    QCOMPARE(wheels.resultAt(0).typeText, std::string("real"));
    QCOMPARE(wheels.resultAt(0).format, int32_t(CJobResult::FormatReal));
    QCOMPARE(wheels.resultAt(0).text, QStringLiteral("1.000000E+02"));
    QCOMPARE(wheels.resultAt(0).unit, std::string("km/h"));
    QCOMPARE(jobs[1].job->resultAt(4).unit, std::string("1/min"));
    QCOMPARE(jobs[1].job->resultAt(5).unit, std::string("%"));
    QCOMPARE(values(wheels), (QList<double>{100, 100, 100, 100}));
    QCOMPARE(values(*jobs[1].job), (QList<double>{100, 100, 100, 100, 2000, double(10.2f)}));
    QCOMPARE(values(*jobs[2].job),
        (QList<double>{100, 100, 100, 100, 2000, double(10.2f), double(float(971 * 0.103))}));

    // The time origin is fixed by the first frame and given to the window once.
    QTRY_COMPARE(window.startTimes.size(), 1);
    const qint64 start = window.startTimes[0];
    // The first frame's time: the adapter's start plus its clock since, so within the test's span.
    QVERIFY(start + 65530 >= startedAt && start + 65530 <= readAt);
    QCOMPARE(wheels.lastExecTime, start + 65530);
    // The bare carriage return between them counted as no wrap.
    QCOMPARE(jobs[1].job->lastExecTime, start + 65541);
    QCOMPARE(jobs[2].job->lastExecTime, start + 65545);

    // Stopping closes the CAN channel, then the port.
    fe->stop();
    QCOMPARE(fe->adapter(), nullptr);
    QCOMPARE(pty.read(3, 2000), QByteArray("\rC\r"));
    QSerialPort other;
    other.setPortName(pty.portPath());
    QVERIFY(other.open(QIODevice::ReadWrite));
    QCOMPARE(window.startTimes.size(), 1);
}

// Frames of a car at known speeds, coded as the car's frames define them (wheel speeds in 1/16
// km/h, road speed in 0.103 km/h with four further bits above, engine speed in 0.25 rpm, pedal in
// 0.04 %): every channel reads back the speed it was sent, in its unit, to its resolution.
void TstCANAdapter::channelsAtKnownSpeeds_data()
{
    QTest::addColumn<double>("kmh");
    QTest::addColumn<double>("rpm");
    QTest::addColumn<int>("pedalCount");

    QTest::newRow("standing, idle") << 0.0 << 750.0 << 0;
    QTest::newRow("walking pace") << 5.5 << 900.0 << 10;
    QTest::newRow("town") << 50.0 << 1800.0 << 400;
    QTest::newRow("the afternoon's 96.8 km/h") << 96.8 << 2977.0 << 770;
    QTest::newRow("motorway") << 130.25 << 3400.5 << 1280;
    QTest::newRow("top speed, red line") << 250.0 << 6999.75 << 2500;
}

void TstCANAdapter::channelsAtKnownSpeeds()
{
    QFETCH(double, kmh);
    QFETCH(double, rpm);
    QFETCH(int, pedalCount);

    auto le16 = [](int count) {
        return QByteArray(1, char(count & 0xFF)) + QByteArray(1, char(count >> 8));
    };
    const int wheel = int(std::lround(kmh * 16));
    const int road = int(std::lround(kmh / 0.103));
    const int engine = int(std::lround(rpm * 4));
    CANAdapter adapter(QStringLiteral("CAN"));
    CJob job;
    CANFrame frame;
    frame.length = 8;
    frame.id = 0x0CE;
    frame.data = le16(wheel) + le16(wheel) + le16(wheel) + le16(wheel);
    adapter.decodeFrame(job, frame);
    frame.id = 0x0AA;
    frame.data = QByteArray(2, '\0') + le16(pedalCount) + le16(engine) + QByteArray(2, '\0');
    adapter.decodeFrame(job, frame);
    frame.id = 0x1A0;
    frame.length = 2;
    // The four bits above set: they carry no speed.
    frame.data = le16(road | 0xF000);
    adapter.decodeFrame(job, frame);
    frame.id = 0x1D0;
    frame.length = 1;
    frame.data = QByteArray(1, char(48 + 90));
    adapter.decodeFrame(job, frame);

    QCOMPARE(job.results.size(), size_t(CANAdapter::ValueCount));
    const QList<double> expected{kmh, kmh, kmh, kmh, rpm, pedalCount * 0.04, road * 0.103, 90};
    const char *const units[] = {"km/h", "km/h", "km/h", "km/h", "1/min", "%", "km/h", "degC"};
    for (int i = 0; i < CANAdapter::ValueCount; ++i) {
        const CJobResult &r = job.results[size_t(i)];
        // Published in single precision; a wheel speed to its sixteenth.
        QVERIFY2(qAbs(r.realValue - expected[i]) <= 1e-5 * qMax(1.0, expected[i])
                || (i <= CANAdapter::Wheel4 && qAbs(r.realValue - expected[i]) <= 1.0 / 32),
            qPrintable(QStringLiteral("%1: %2, expected %3")
                           .arg(QString::fromStdString(r.name))
                           .arg(r.realValue)
                           .arg(expected[i])));
        QCOMPARE(r.unit, std::string(units[i]));
        const CANAdapter::Channel &channel = CANAdapter::channels()[size_t(i)];
        QVERIFY(r.realValue >= channel.minimum && r.realValue <= channel.maximum);
    }
}

// Each channel as the public BMW E9x/E8x PT-CAN description defines it (bmw_e9x_e8x.dbc of the
// opendbc-BMW-E8x-E9x project, github.com/dzid26/opendbc-BMW-E8x-E9x); the signal's line is quoted
// in each row. "start|bits@1" is a little-endian signal from bit start.
void TstCANAdapter::channelTableFollowsTheDescription_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("startBit");
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("isSigned");
    QTest::addColumn<double>("factor");
    QTest::addColumn<double>("offset");
    QTest::addColumn<QString>("unit");

    // BO_ 206 WheelSpeeds: SG_ Wheel_FL : 0|16@1- (0.0625,0) [0|255] "kph"
    QTest::newRow("wheel FL") << "wspd1" << 0x0CE << 0 << 16 << true << 0.0625 << 0.0 << "km/h";
    // SG_ Wheel_FR : 16|16@1- (0.0625,0)
    QTest::newRow("wheel FR") << "wspd2" << 0x0CE << 16 << 16 << true << 0.0625 << 0.0 << "km/h";
    // SG_ Wheel_RL : 32|16@1- (0.0625,0)
    QTest::newRow("wheel RL") << "wspd3" << 0x0CE << 32 << 16 << true << 0.0625 << 0.0 << "km/h";
    // SG_ Wheel_RR : 48|16@1- (0.0625,0)
    QTest::newRow("wheel RR") << "wspd4" << 0x0CE << 48 << 16 << true << 0.0625 << 0.0 << "km/h";
    // BO_ 170 AccPedal: SG_ EngineSpeed : 32|16@1+ (0.25,0) [0|8000] "rpm"
    QTest::newRow("engine speed") << "RPM" << 0x0AA << 32 << 16 << false << 0.25 << 0.0 << "1/min";
    // SG_ AcceleratorPedalPercentage : 16|16@1+ (0.04,0) [0|100]
    QTest::newRow("pedal") << "Pedal" << 0x0AA << 16 << 16 << false << 0.04 << 0.0 << "%";
    // BO_ 416 Speed: SG_ VehicleSpeed : 0|12@1- (0.103,0) [0|255] "kph" -- read unsigned, see
    // canchannel.h: 250 km/h needs 2427 counts.
    QTest::newRow("road speed") << "Speed" << 0x1A0 << 0 << 12 << false << 0.103 << 0.0 << "km/h";
    // BO_ 464 EngineData: SG_ TEMP_ENG : 0|8@1+ (1,-48) [0|0] "C"
    QTest::newRow("coolant") << "Coolant" << 0x1D0 << 0 << 8 << false << 1.0 << -48.0 << "degC";
}

void TstCANAdapter::channelTableFollowsTheDescription()
{
    QFETCH(QString, name);
    QFETCH(int, id);
    QFETCH(int, startBit);
    QFETCH(int, bits);
    QFETCH(bool, isSigned);
    QFETCH(double, factor);
    QFETCH(double, offset);
    QFETCH(QString, unit);
    const CANAdapter::Channel *channel = nullptr;
    for (const CANAdapter::Channel &c : CANAdapter::channels()) {
        if (name == QLatin1String(c.name))
            channel = &c;
    }
    QVERIFY(channel);
    QCOMPARE(int(channel->id), id);
    QCOMPARE(channel->startByte * 8, startBit);
    QCOMPARE(channel->bits, bits);
    QCOMPARE(channel->isSigned, isSigned);
    QCOMPARE(channel->factor, factor);
    QCOMPARE(channel->offset, offset);
    QCOMPARE(QString::fromLatin1(channel->unit), unit);
}

// Frames as the car sends them, decoded by the adapter; each row names its public source.
// "name=value" for every value the frame carries; the others keep what they had.
void TstCANAdapter::publicReferenceFrames_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("expected");

    // Source: the description's WheelSpeeds (16 bits, little-endian, signed, 0.0625 km/h):
    // 0x0640 = 1600 counts is 100 km/h on every wheel.
    QTest::newRow("DBC wheel speeds, 100 km/h")
        << "t0CE8400640064006400600FF"
        << QStringList{"wspd1=100", "wspd2=100", "wspd3=100", "wspd4=100"};
    // Source: a frame captured on an E87/E90 at 45.6 km/h and published in the project
    // github.com/llilakoblock/bmw-e87-e90-can-bt ("Individual Wheel Speeds (4x Pairs)").
    QTest::newRow("captured wheel speeds, 45.6 km/h")
        << "t0CE8DA02DC02DC02D90200FF"
        << QStringList{"wspd1=45.625", "wspd2=45.75", "wspd3=45.75", "wspd4=45.5625"};
    // Source: the description marks the wheel speeds signed: FF FF is one count below zero.
    QTest::newRow("DBC wheel speed FF FF, rolling back")
        << "t0CE8FFFF00000000000000FF"
        << QStringList{"wspd1=-0.0625", "wspd2=0", "wspd3=0", "wspd4=0"};
    // Source: the description's Speed (12 bits, 0.103 km/h): 971 counts is 100.0 km/h; the
    // direction bits above (MovingForward, bit 12) are no speed.
    QTest::newRow("DBC road speed, 100 km/h")
        << "t1A08CB0300000000000000FF" << QStringList{"Speed=100.013"};
    QTest::newRow("DBC road speed, moving forward bit")
        << "t1A08CB1300000000000000FF" << QStringList{"Speed=100.013"};
    // Source: the capture of bmw-e87-e90-can-bt at idle ("Engine RPM and throttle position"):
    // pedal bytes 2-3 FF 00 are 255 x 0.04 = 10.2 %, engine speed 0x0D34 / 4 = 845 rpm.
    QTest::newRow("captured pedal and engine speed, idle")
        << "t0AA85F59FF00340D809900FF" << QStringList{"Pedal=10.2", "RPM=845"};
    // Source: the description's EngineSpeed (16 bits, 0.25 rpm): 0x1F40 = 8000 counts.
    QTest::newRow("DBC engine speed 2000 rpm")
        << "t0AA800000000401F000000FF" << QStringList{"Pedal=0", "RPM=2000"};
    // Source: the capture of bmw-e87-e90-can-bt ("Engine temp, Pressure sensor & Handbrake"):
    // byte 0 0x4C = 76, less the description's offset of 48, is 28 degC.
    QTest::newRow("captured coolant temperature")
        << "t1D084CFF63CD5D37CDA800FF" << QStringList{"Coolant=28"};
    // Source: the description's TEMP_ENG offset: count 0 is -48 degC.
    QTest::newRow("DBC coolant, lowest count") << "t1D010000FF" << QStringList{"Coolant=-48"};
}

void TstCANAdapter::publicReferenceFrames()
{
    QFETCH(QString, line);
    QFETCH(QStringList, expected);

    CANFrame frame;
    bool extended = false;
    QVERIFY(CANAdapter::parseFrame(line.toLatin1(), frame, extended));
    CANAdapter adapter(QStringLiteral("CAN"));
    CJob job;
    adapter.decodeFrame(job, frame, extended);
    // Only the channels the frame carried: the others were never received.
    QCOMPARE(job.results.size(), size_t(expected.size()));
    for (const QString &nameValue : expected) {
        const QStringList p = nameValue.split(QLatin1Char('='));
        const CJobResult *r = nullptr;
        for (const CJobResult &result : job.results) {
            if (QString::fromStdString(result.name) == p[0])
                r = &result;
        }
        QVERIFY2(r, qPrintable(p[0]));
        const double want = p[1].toDouble();
        // Published in single precision; the expected values are rounded to 0.001.
        QVERIFY2(qAbs(r->realValue - want) <= 5e-4 + 1e-6 * qAbs(want),
            qPrintable(QStringLiteral("%1: %2").arg(nameValue).arg(r->realValue, 0, 'f', 6)));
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

    // What the earlier frames of the test left: wheels 16 to 64 sixteenths of a km/h, pedal 250 x
    // 0.04 %, engine speed 4000 x 0.25 rpm, road speed 500 x 0.103 km/h, no coolant frame yet.
    const QList<double> before{1, 2, 3, 4, 1000, 10, double(float(51.5))};
    QTest::newRow("unknown identifier")
        << QByteArray("t12381122334455667788ABCD") << true << before;
    QTest::newRow("7-bit alias of 0x0AA")
        << QByteArray("t02A800000032401F00000001") << true << before;
    QTest::newRow("short 0x0CE keeps the wheels it lacks") << QByteArray(
        "t0CE3400640ABCD") << true << QList<double>{100, 2, 3, 4, 1000, 10, double(float(51.5))};
    QTest::newRow("short 0x0AA has the pedal, not the engine speed")
        << QByteArray("t0AA40000FF001234") << true
        << QList<double>{1, 2, 3, 4, 1000, double(10.2f), double(float(51.5))};
    QTest::newRow("empty 0x1A0") << QByteArray("t1A000042") << true << before;
    QTest::newRow("one-byte 0x1D0") << QByteArray("t1D014C0042") << true
                                    << QList<double>{1, 2, 3, 4, 1000, 10, double(float(51.5)), 28};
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
    decodeEarlierFrames(adapter, job);
    QCOMPARE(values(job), (QList<double>{1, 2, 3, 4, 1000, 10, double(float(51.5))}));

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
    morva::tsan::connectHandOver(fe.adapter(), &CANAdapter::error, &fe,
        [&errors](const QString &text) { errors.append(text); });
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
    settings.portName = pty.portPath();
    fe.setComSettings(settings);
    QStringList errors;
    morva::tsan::connectHandOver(fe.adapter(), &CANAdapter::error, &fe,
        [&errors](const QString &text) { errors.append(text); });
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
    QVERIFY(pty.write("\rt0CE84006400640064006FFFA\r"));
    QVERIFY(probe.waitFor(QStringLiteral("CAN")));
    const QList<RingProbe::Publication> jobs = probe.jobsAfter(QStringLiteral("CAN"), 200);
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(values(*jobs[0].job), (QList<double>{100, 100, 100, 100}));
    QCOMPARE(fe->adapter()->droppedLines(), quint64(1));
    QCOMPARE(log.lines().size(), 1);
    QVERIFY(log.lines()[0].startsWith(
        QStringLiteral("CAN: 1 line(s) without a carriage return within 4096 bytes skipped")));
    fe->stop();
}

// Counts a car's channel cannot take are no readings: the channel keeps its earlier value, the
// value is counted, and a frame that carries nothing else gives nothing to publish. The range is
// the description's (canchannel.h).
void TstCANAdapter::valuesOutsideTheirRangeAreNoReadings_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("reading");
    QTest::addColumn<quint64>("rejected");
    QTest::addColumn<QList<double>>("after");

    // Earlier frames left: wheels 1 to 4 km/h, engine speed 1000 rpm, pedal 10 %, speed 51.5.
    const double speed = double(float(51.5));
    // Source: the frame of the adapter's own description (pedal byte 3 = 0x32): read as the
    // description codes the pedal (bytes 2-3, 0.04 %) it is 0x3200 counts, 512 %.
    QTest::newRow("example frame: pedal 512 %, engine speed 2000 rpm")
        << QByteArray("t0AA800000032401F00000001") << true << quint64(1)
        << QList<double>{1, 2, 3, 4, 2000, 10, speed};
    QTest::newRow("pedal FF FF: 2621.4 %")
        << QByteArray("t0AA80000FFFF401F00000001") << true << quint64(1)
        << QList<double>{1, 2, 3, 4, 2000, 10, speed};
    QTest::newRow("pedal 100 % is a reading")
        << QByteArray("t0AA80000C409401F00000001") << true << quint64(0)
        << QList<double>{1, 2, 3, 4, 2000, 100, speed};
    QTest::newRow("wheels at the top of their count: 2048 km/h, nothing else")
        << QByteArray("t0CE8FF7FFF7FFF7FFF7F0001") << false << quint64(4)
        << QList<double>{1, 2, 3, 4, 1000, 10, speed};
    QTest::newRow("one wheel beyond 300 km/h, the others read")
        << QByteArray("t0CE8D1124006400640060001") << true << quint64(1)
        << QList<double>{1, 100, 100, 100, 1000, 10, speed};
    QTest::newRow("wheels at 300 km/h are readings")
        << QByteArray("t0CE8C012C012C012C0120001") << true << quint64(0)
        << QList<double>{300, 300, 300, 300, 1000, 10, speed};
    QTest::newRow("engine speed 16383 rpm")
        << QByteArray("t0AA80000FA00FCFF00000001") << true << quint64(1)
        << QList<double>{1, 2, 3, 4, 1000, 10, speed};
    QTest::newRow("road speed 421.7 km/h, nothing else") << QByteArray(
        "t1A02FF0F0001") << false << quint64(1) << QList<double>{1, 2, 3, 4, 1000, 10, speed};
}

void TstCANAdapter::valuesOutsideTheirRangeAreNoReadings()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, reading);
    QFETCH(quint64, rejected);
    QFETCH(QList<double>, after);

    CANAdapter adapter(QStringLiteral("CAN"));
    CJob job;
    decodeEarlierFrames(adapter, job);
    QCOMPARE(adapter.rejectedValues(), quint64(0));

    CANFrame frame;
    bool extended = false;
    QVERIFY(CANAdapter::parseFrame(line, frame, extended));
    QCOMPARE(adapter.decodeFrame(job, frame, extended), reading);
    QCOMPARE(adapter.rejectedValues(), rejected);
    QCOMPARE(values(job), after);
}

// Over the port: the example frame publishes its engine speed without the pedal, a frame of
// wheels that cannot be publishes nothing, and the log says how many values were left out.
void TstCANAdapter::framesOutsideTheRangeAreCountedAndSaid()
{
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    StartTimeWindow window;
    std::unique_ptr<CANAdapterFE> fe;
    RingProbe probe;
    QVERIFY(startAdapter(pty, fe, window));
    LogCapture log(QStringLiteral("can"), log4cplus::WARN_LOG_LEVEL);
    QVERIFY(pty.write("t0AA800000032401F00000001\rt0CE8FF7FFF7FFF7FFF7F0002\r"
                      "t0CE84006400640064006000A\r"));
    QVERIFY(probe.waitFor(QStringLiteral("CAN"), 2));
    const QList<RingProbe::Publication> jobs = probe.jobsAfter(QStringLiteral("CAN"), 200);
    QCOMPARE(jobs.size(), 2);
    // Only channels received: the engine speed first, the wheels after it once they read.
    QCOMPARE(values(*jobs[0].job), (QList<double>{2000}));
    QCOMPARE(values(*jobs[1].job), (QList<double>{2000, 100, 100, 100, 100}));
    QCOMPARE(fe->adapter()->rejectedValues(), quint64(5));
    QTRY_VERIFY(!log.lines().isEmpty());
    QVERIFY2(log.lines()[0].startsWith(
                 QStringLiteral("CAN: 1 value(s) outside their channel's range skipped")),
        qPrintable(log.lines()[0]));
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
    morva::tsan::connectHandOver(fe->adapter(), &CANAdapter::error, fe.get(),
        [&errors](const QString &text) { errors.append(text); });
    morva::tsan::connectHandOver(
        fe->adapter(), &CANAdapter::reconnected, fe.get(), [&back] { ++back; });
    QVERIFY(first->write("t0CE84006400640064006FFFA\r"));
    QVERIFY(probe.waitFor(QStringLiteral("CAN")));

    // Unplugged: one error, one failure job, and the second after it costs next to nothing.
    const double cpu = processusage::cpuSecondsInTheSecondAfter(
        [&] { first->closeMaster(); }, [&errors] { return !errors.isEmpty(); });
    QVERIFY2(cpu < processusage::LossCpuLimit, qPrintable(QString::number(cpu)));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(SerialPortWatch::isLostText(errors[0]), qPrintable(errors[0]));
    QVERIFY(probe.waitFor(QStringLiteral("CAN"), 2));
    QList<RingProbe::Publication> jobs = probe.jobs(QStringLiteral("CAN"));
    QCOMPARE(jobs.size(), 2);
    QCOMPARE(jobs[1].status, 349);
    QCOMPARE(jobs[1].job->errorText, std::string("port lost"));
    QCOMPARE(jobs[1].job->ecuName, std::string("CAN"));

    // Plugged in again: the adapter is set up anew and read on; the window keeps its time origin.
    PtyPair second;
    QVERIFY2(second.isOpen(), qPrintable(second.errorString()));
    const qint64 pluggedAt = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(second.slavePath(), link));
    QCOMPARE(second.read(int(InitBytes.size()), 10000), InitBytes);
    QTRY_COMPARE(back, 1);
    QVERIFY(second.write("t0AA80000FF00401F00000005\r"));
    QVERIFY(probe.waitFor(QStringLiteral("CAN"), 3));
    const qint64 readAt = QDateTime::currentMSecsSinceEpoch();
    jobs = probe.jobs(QStringLiteral("CAN"));
    QCOMPARE(jobs[2].status, 0);
    QCOMPARE(values(*jobs[2].job), (QList<double>{100, 100, 100, 100, 2000, double(10.2f)}));
    // Timed from the adapter's clock, zeroed anew on the reopen.
    QVERIFY(jobs[2].job->lastExecTime >= pluggedAt && jobs[2].job->lastExecTime <= readAt);
    QCOMPARE(window.startTimes.size(), 1);
    QCOMPARE(errors.size(), 1);
    fe->stop();
}

QTEST_GUILESS_MAIN(TstCANAdapter)
#include "tst_canadapter.moc"
