// The Innovate source from the bytes of an MTS chain to published jobs: the name and type replies,
// lambda and auxiliary values with their ranges and units, devices without configuration or
// definition, short packets, configuration changes, and the whole exchange with a scripted chain
// over a real pseudo-terminal and over the LM-2 USB connection.

#include "sources/innovatedatahandler.h"

#include "core/cjob.h"
#include "core/unitsystem.h"
#include "fakelm2usbdriver.h"
#include "jobresults.h"
#include "logcapture.h"
#include "ptypair.h"
#include "ringprobe.h"
#include "sources/innovatelm2usb.h"
#include "sources/innovatemtsextconfig.h"
#include "sources/innovatemtsparser.h"
#include "testfolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

const QString Job = QStringLiteral("INNOVATE");

// The bytes of an MTS chain.
QByteArray header(bool data, int words)
{
    QByteArray out;
    out.append(char((data ? 0xB2 : 0xA2) | ((words >> 7) & 1)));
    out.append(char(0x80 | (words & 0x7F)));
    return out;
}

QByteArray aux(int value)
{
    return QByteArray(1, char((value >> 7) & 0x3F)) + char(value & 0x7F);
}

QByteArray lambda(int value, int function = 0, int afrMultiplier = 147)
{
    QByteArray out(1, char(0x42 | (function << 2) | ((afrMultiplier >> 7) & 1)));
    out.append(char(afrMultiplier & 0x7F));
    return out + aux(value);
}

QByteArray dataPacket(const QByteArray &words)
{
    return header(true, int(words.size()) / 2) + words;
}

// A reply of one 8-byte field per device; for types the four characters sit at 2..5.
QByteArray reply(uint8_t code, const QList<QByteArray> &texts)
{
    QByteArray fields;
    for (const QByteArray &text : texts) {
        QByteArray field(8, '\0');
        field.replace(code == 0xF3 ? 2 : 0, text.size(), text);
        fields += field.left(8);
    }
    return header(false, 1 + int(fields.size()) / 2) + char((code >> 7) & 1) + char(code & 0x7F)
        + fields;
}

QByteArray names(const QList<QByteArray> &texts)
{
    return reply(0xCE, texts);
}
QByteArray types(const QList<QByteArray> &texts)
{
    return reply(0xF3, texts);
}

QByteArray shipped(const QString &file)
{
    QFile in(morvatest::sourceDir() + QStringLiteral("/resources/config/") + file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

QByteArray sensorDef(const char *name, const char *unit, float min, float max)
{
    return QStringLiteral(
        "<Configuration type=\"x\"><name>%1</name><unit%2</unit><min>%3</min><max>%4</max>"
        "</Configuration>\n")
        .arg(QLatin1String(name), QLatin1String(unit))
        .arg(double(min))
        .arg(double(max))
        .toUtf8();
}

// One device with numbered inputs: function names, each optionally with its unit number.
QByteArray inputConfig(
    const char *prefix, const char *type, const QList<QPair<QByteArray, int>> &inputs)
{
    QByteArray out
        = QByteArray("<InputConfig SensorPrefix=\"") + prefix + "\" devType=\"" + type + "\">";
    int number = 0;
    for (const auto &input : inputs) {
        out += "<input><number>" + QByteArray::number(++number) + "</number><config";
        if (input.second != UnitConverter::NoUnit)
            out += " unitNum=\"" + QByteArray::number(input.second) + "\"";
        out += ">" + input.first + "</config></input>";
    }
    return out + "</InputConfig>\n";
}

QByteArray inputConfigs(const QByteArray &devices)
{
    return "<InputConfigs>\n" + devices + "</InputConfigs>\n";
}

// Results as "name=value unit" (six digits) for comparing whole jobs.
QStringList described(const CJob &job)
{
    QStringList out;
    for (const CJobResult &r : job.results)
        out << QStringLiteral("%1=%2 %3")
                   .arg(QString::fromStdString(r.name))
                   .arg(r.realValue, 0, 'g', 6)
                   .arg(QString::fromStdString(r.unit))
                   .trimmed();
    return out;
}

// The packets' publications among what the probe kept. A chain played from the test thread may
// pause on a busy machine long enough for the stream to report silence, which is a publication of
// its own (a failure status, no values) and no packet.
QList<RingProbe::Publication> packetJobs(RingProbe &probe)
{
    QList<RingProbe::Publication> out;
    for (const RingProbe::Publication &p : probe.jobs(Job))
        if (p.status == 0)
            out << p;
    return out;
}

bool waitForPackets(RingProbe &probe, int count, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] { return packetJobs(probe).size() >= count; }, morvatest::waitBound(timeoutMs));
}

// Plays an MTS chain on the device end of a pseudo-terminal from the test thread's event loop: a
// data packet every 82 ms and the answers to the queries, and notes when each byte the
// application sent arrived.
class ScriptedChain : public QObject
{
public:
    ScriptedChain(PtyPair &pty, const QByteArray &namesReply, const QByteArray &typesReply,
        const QByteArray &packet)
        : m_pty(pty)
        , m_names(namesReply)
        , m_types(typesReply)
        , m_packet(packet)
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }

    void start(const QElapsedTimer &clock)
    {
        m_clock = clock;
        m_timer.start(5);
    }

    struct Received
    {
        qint64 ms; // on the clock given to start()
        uint8_t byte;
    };
    QList<Received> received;
    // Queries of each kind left unanswered before the chain answers.
    int ignoreNames = 0;
    int ignoreTypes = 0;
    // When the later of the two answers was written, ms since the epoch; 0 before.
    qint64 answeredAt = 0;

    QByteArray receivedBytes() const
    {
        QByteArray out;
        for (const Received &r : received)
            out.append(char(r.byte));
        return out;
    }

private:
    void tick()
    {
        const QByteArray in = m_pty.read(0, 0);
        for (const char c : in) {
            const auto b = uint8_t(c);
            received.append({m_clock.elapsed(), b});
            if (b == 0xCE)
                answer(m_names, ignoreNames, m_namesAnswered);
            else if (b == 0xF3)
                answer(m_types, ignoreTypes, m_typesAnswered);
        }
        if (m_clock.elapsed() >= m_nextPacketMs) {
            m_pty.write(m_packet);
            m_nextPacketMs += 82;
        }
    }

    void answer(const QByteArray &bytes, int &ignore, bool &answered)
    {
        if (ignore > 0) {
            --ignore;
            return;
        }
        m_pty.write(bytes);
        answered = true;
        if (m_namesAnswered && m_typesAnswered && answeredAt == 0)
            answeredAt = QDateTime::currentMSecsSinceEpoch();
    }

    PtyPair &m_pty;
    QByteArray m_names;
    QByteArray m_types;
    QByteArray m_packet;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_nextPacketMs = 0;
    bool m_namesAnswered = false;
    bool m_typesAnswered = false;
};

} // namespace

class TestInnovateDataHandler : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void replies_data();
    void replies();
    void inputValue_data();
    void inputValue();
    void lambdaWordFunctionCodes_data();
    void lambdaWordFunctionCodes();
    void eachDeviceItsOwnFuel_data();
    void eachDeviceItsOwnFuel();
    void lm2AndLc1ChainInBothViews_data();
    void lm2AndLc1ChainInBothViews();
    void units_data();
    void units();
    void defaultLambdaChannelReadsAnAirFuelRatio();
    void devicesWithoutConfigurationKeepTheirEntries();
    void deviceWithoutUsableInputIsSaidOnce();
    void inputsBeyondThePacketPublishNothing();
    void unusableConfigurationFileIsSaidOncePublishingNothing_data();
    void unusableConfigurationFileIsSaidOncePublishingNothing();
    void noiseInANameOrTypeIsNoDevice();
    void configChangeIsReadBeforeTheNextPacket();
    void chainOverAPseudoTerminal();
    void missingReplyIsAskedForAgain();
    void unpluggedPortIsPublishedOnceAndReadAgain();
    void usbSourceKeepsItsJobName();

private:
    // Feeds bytes through one parser that lives as long as the test, as the stream handler would.
    void feed(InnovateDataHandler &handler, const QByteArray &bytes);
    void writeConfig(const QByteArray &sensorDefs, const QByteArray &inputs);

    std::unique_ptr<TestFolder> m_folder;
    InnovateMTSParser m_parser;
};

void TestInnovateDataHandler::init()
{
    m_folder = std::make_unique<TestFolder>();
    QVERIFY(m_folder->write(
        QStringLiteral("config/DeviceDefs.xml"), shipped(QStringLiteral("DeviceDefs.xml"))));
    QVERIFY(m_folder->write(
        QStringLiteral("config/SensorDefs.xml"), shipped(QStringLiteral("SensorDefs.xml"))));
    mtsParserInit(&m_parser);
    // The parser swallows the first packet that ends with a lambda entry after it starts.
    for (const char c : dataPacket(lambda(500)))
        QVERIFY(!mtsParserFeed(&m_parser, uint8_t(c)));
}

void TestInnovateDataHandler::cleanup()
{
    m_folder.reset();
}

void TestInnovateDataHandler::feed(InnovateDataHandler &handler, const QByteArray &bytes)
{
    for (const char c : bytes) {
        if (mtsParserFeed(&m_parser, uint8_t(c)))
            handler.onMTSPacketRead(m_parser.packet);
    }
}

void TestInnovateDataHandler::writeConfig(const QByteArray &sensorDefs, const QByteArray &inputs)
{
    if (!sensorDefs.isEmpty())
        QVERIFY(m_folder->write(QStringLiteral("config/SensorDefs.xml"),
            "<SensorDefs>\n" + sensorDefs + "</SensorDefs>\n"));
    QVERIFY(m_folder->write(QStringLiteral("config/InputConfigs.xml"), inputConfigs(inputs)));
}

void TestInnovateDataHandler::replies_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("types");

    QTest::newRow("repeated name")
        << names({"N", "N", "M"}) << QStringList{"N", "Na", "M"} << QStringList();
    QTest::newRow("three of a name")
        << names({"MTX", "MTX", "MTX"}) << QStringList{"MTX", "MTXa", "MTXb"} << QStringList();
    QTest::newRow("NUL inside a field") << names({QByteArray("AB\0CD", 5), "EIGHTCHR"})
                                        << QStringList{"ABCD", "EIGHTCHR"} << QStringList();
    QTest::newRow("suffixed name already taken")
        << names({"N", "N", "Na"}) << QStringList{"N", "Na", "Naa"} << QStringList();
    QTest::newRow("type LM-2") << header(false, 5) + QByteArray("\x01\x73\0\0LM-2\0\0", 10)
                               << QStringList() << QStringList{"LM-2"};
    QTest::newRow("later reply replaces")
        << types({"LC-1", "SSI4"}) + types({"LM-2"}) << QStringList() << QStringList{"LM-2"};
    // A field cut short by the reply's length is not a device.
    QTest::newRow("partial field") << header(false, 7)
            + QByteArray("\x01\x4e"
                         "DEV1\0\0\0\0DEV2",
                14) << QStringList{"DEV1"}
                                   << QStringList();
}

void TestInnovateDataHandler::replies()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, names);
    QFETCH(QStringList, types);
    RingProbe probe;
    InnovateDataHandler handler(Job);
    feed(handler, bytes);
    QCOMPARE(handler.deviceNames(), names);
    QCOMPARE(handler.deviceTypes(), types);
    QVERIFY(probe.jobsAfter(Job, 50).isEmpty()); // replies publish nothing
}

void TestInnovateDataHandler::inputValue_data()
{
    QTest::addColumn<QByteArray>("function");
    QTest::addColumn<float>("min");
    QTest::addColumn<float>("max");
    QTest::addColumn<QByteArray>("words");
    QTest::addColumn<float>("value");

    QTest::newRow("lambda 1.0 at 14.7")
        << QByteArray("LAMBDA") << 0.0f << 200.0f << lambda(500) << 14.7f;
    QTest::newRow("lambda clamped high")
        << QByteArray("LAMBDA") << 10.0f << 20.0f << lambda(8191) << 20.0f;
    QTest::newRow("lambda clamped low")
        << QByteArray("LAMBDA") << 10.0f << 20.0f << lambda(0) << 10.0f;
    QTest::newRow("aux full scale") << QByteArray("AUX_0_5V") << 0.0f << 5.0f << aux(1023) << 5.0f;
    QTest::newRow("aux zero") << QByteArray("AUX_0_5V") << 0.0f << 5.0f << aux(0) << 0.0f;
    QTest::newRow("aux offset range") << QByteArray("AUX_0_5V") << -1.0f << 3.0f << aux(0) << -1.0f;
    QTest::newRow("aux clamped") << QByteArray("AUX_0_5V") << 0.0f << 5.0f << aux(4000) << 5.0f;
}

void TestInnovateDataHandler::inputValue()
{
    QFETCH(QByteArray, function);
    QFETCH(float, min);
    QFETCH(float, max);
    QFETCH(QByteArray, words);
    QFETCH(float, value);
    const bool isLambda = function == "LAMBDA";
    writeConfig(sensorDef(function.constData(), isLambda ? ">AFR" : " num=\"11\">V", min, max),
        inputConfig("N", "LC-2", {{function, isLambda ? UnitConverter::NoUnit : 11}}));
    RingProbe probe;
    InnovateDataHandler handler(Job);
    feed(handler, names({"N"}) + types({"LC-2"}) + dataPacket(words + aux(1)));
    QVERIFY(probe.waitFor(Job));
    const CJob &job = *probe.jobs(Job).first().job;
    QCOMPARE(job.ecuName, std::string("INNOVATE"));
    QCOMPARE(morvatest::resultNames(job), QStringList{"N_1"});
    const CJobResult &r = job.resultAt(0);
    QCOMPARE(float(r.realValue), value);
    QCOMPARE(r.realValue, double(float(r.realValue))); // single precision, widened
    QCOMPARE(r.displayName, "N_" + function.toStdString() + "_1");
    QCOMPARE(r.typeText, std::string("real"));
    QCOMPARE(r.format, int32_t(CJobResult::FormatReal));
    QCOMPARE(r.text, QString::asprintf("%E", r.realValue));
    QCOMPARE(r.unit, std::string(isLambda ? "AFR" : "V"));
}

// Lambda words of every function code, as Innovate's MTS serial protocol defines them (Innovate
// Motorsports OT-2 SDK manual, "'New' Lambda/AFR Channels"): only function 0 carries lambda, in
// thousandths above 0.5; 1 carries the O2 level in tenths of a percent, 4 the warm-up in tenths of
// a percent of the working temperature, 6 an error code; 2, 3 and 5 are calibration states. Each
// packet's results: "name=value unit" for a reading, "name='text'" for the device's state.
void TestInnovateDataHandler::lambdaWordFunctionCodes_data()
{
    QTest::addColumn<QList<QByteArray>>("packets");
    QTest::addColumn<QStringList>("results");

    // Source: the protocol's example, lambda word 0 with L = 500 and AF = 147: 14.7 AFR.
    QTest::newRow("lambda 1.000") << QList<QByteArray>{dataPacket(lambda(500))}
                                  << QStringList{"N_1=14.7 AFR"};
    // Source: the packet of a warming sensor, B2 82 53 13 03 74 (function 4, L = 500: half its
    // working temperature), as an LC-2 sends it while its heater comes up.
    QTest::newRow("warming up") << QList<QByteArray>{QByteArray::fromHex("B28253130374")}
                                << QStringList{"N_STATUS_1='warming up'"};
    // Source: function 6, the error code in L (error 3 of the LC-1/LC-2 manuals: pump cell
    // circuit shorted).
    QTest::newRow("error 3") << QList<QByteArray>{dataPacket(lambda(3, 6))}
                             << QStringList{"N_STATUS_1='error 3'"};
    // Source: function 1, the O2 level of free air in tenths of a percent: 209 is 20.9 %.
    QTest::newRow("O2 level 20.9 %") << QList<QByteArray>{dataPacket(lambda(209, 1))}
                                     << QStringList{"N_STATUS_1='O2 level';N_O2_1=20.9 %"};
    QTest::newRow("free air calibration") << QList<QByteArray>{dataPacket(lambda(0, 2))}
                                          << QStringList{"N_STATUS_1='free air calibration'"};
    QTest::newRow("free air calibration needed") << QList<QByteArray>{
        dataPacket(lambda(0, 3))} << QStringList{"N_STATUS_1='free air calibration needed'"};
    QTest::newRow("heater calibration") << QList<QByteArray>{dataPacket(lambda(40, 5))}
                                        << QStringList{"N_STATUS_1='heater calibration'"};
    // The state is said again once lambda is back, and then no more.
    QTest::newRow("warming up, then lambda")
        << QList<QByteArray>{dataPacket(lambda(500, 4)), dataPacket(lambda(500)),
               dataPacket(lambda(500))}
        << QStringList{
               "N_STATUS_1='warming up'", "N_STATUS_1='lambda';N_1=14.7 AFR", "N_1=14.7 AFR"};
}

void TestInnovateDataHandler::lambdaWordFunctionCodes()
{
    QFETCH(QList<QByteArray>, packets);
    QFETCH(QStringList, results);
    writeConfig(sensorDef("LAMBDA", ">AFR", 0.0f, 200.0f),
        inputConfig("N", "LC-2", {{"LAMBDA", UnitConverter::NoUnit}}));
    RingProbe probe;
    InnovateDataHandler handler(Job);
    feed(handler, names({"N"}) + types({"LC-2"}));
    for (int i = 0; i < packets.size(); ++i) {
        feed(handler, packets[i]);
        QVERIFY(probe.waitFor(Job, i + 1));
        const CJob &job = *probe.jobs(Job).at(i).job;
        QStringList got;
        for (const CJobResult &r : job.results) {
            if (r.format == CJobResult::FormatText)
                got << QStringLiteral("%1='%2'").arg(QString::fromStdString(r.name), r.text);
            else
                got << QStringLiteral("%1=%2 %3")
                           .arg(QString::fromStdString(r.name))
                           .arg(r.realValue, 0, 'g', 6)
                           .arg(QString::fromStdString(r.unit))
                           .trimmed();
        }
        QCOMPARE(got.join(QLatin1Char(';')), results[i]);
    }
}

// A chain of devices: every lambda sub-packet carries the AFR multiplier of its own device (Innovate
// Serial Protocol 2, "Seriallog-2": word 1 of each lambda/AFR sub-packet holds that device's
// stoichiometric ratio times ten), so each device's air/fuel ratio is its own lambda times its own
// fuel's ratio, whatever the device before it burns, and its lambda under the lambda setting is
// the one it measured, whatever fuel the user's setting assumes (14.7 here). Each row: the packet,
// then "name=value unit" per lambda input, and what the lambda setting shows for each.
void TestInnovateDataHandler::eachDeviceItsOwnFuel_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<QStringList>("asLambda"); // the ratios under the lambda setting (petrol)

    // Source: a DLG-1's two channels in free air as captured from the device, B2 84 47 13 01 51
    // 47 13 01 51 (function 1, the O2 level, 20.9 %; multiplier 147 each), published on GitHub
    // with a decoder of the stream.
    QTest::newRow("DLG-1 capture, free air")
        << QByteArray::fromHex("b2844713015147130151")
        << QStringList{"A_STATUS_1='O2 level'", "A_O2_1=20.9 %", "Aa_STATUS_1='O2 level'",
               "Aa_O2_1=20.9 %"}
        << QStringList{};
    // Source: Serial Protocol 2's lambda sub-packet, built per device: lambda 1.000 (L = 500) from
    // a petrol device (147) after a diesel one (145), and after an E85 one (97).
    QTest::newRow("14.7 device after a 14.5 one")
        << dataPacket(lambda(500, 0, 145) + lambda(500, 0, 147))
        << QStringList{"A_1=14.5 AFR", "Aa_1=14.7 AFR"}
        << QStringList{"A_1=1 lambda", "Aa_1=1 lambda"};
    // Both at lambda 1.000: each shows lambda 1 (the petrol ratio once made the first 0.659864).
    QTest::newRow("14.7 device after a 9.7 one")
        << dataPacket(lambda(500, 0, 97) + lambda(500, 0, 147))
        << QStringList{"A_1=9.7 AFR", "Aa_1=14.7 AFR"}
        << QStringList{"A_1=1 lambda", "Aa_1=1 lambda"};
    QTest::newRow("rich petrol after lean E85")
        << dataPacket(lambda(600, 0, 97) + lambda(400, 0, 147))
        << QStringList{"A_1=10.67 AFR", "Aa_1=13.23 AFR"}
        << QStringList{"A_1=1.1 lambda", "Aa_1=0.9 lambda"};
}

void TestInnovateDataHandler::eachDeviceItsOwnFuel()
{
    QFETCH(QByteArray, packet);
    QFETCH(QStringList, results);
    QFETCH(QStringList, asLambda);
    writeConfig(sensorDef("LAMBDA", ">AFR", 0.0f, 200.0f),
        inputConfig("A", "LC-2", {{"LAMBDA", UnitConverter::NoUnit}})
            + inputConfig("Aa", "LC-2", {{"LAMBDA", UnitConverter::NoUnit}}));
    RingProbe probe;
    InnovateDataHandler handler(Job);
    feed(handler, names({"A", "A"}) + types({"LC-2", "LC-2"}) + packet);
    QVERIFY(probe.waitFor(Job));
    const JobPtr job = probe.jobs(Job).at(0).job;
    const auto said = [](const CJob &shown, bool ratiosOnly) {
        QStringList out;
        for (const CJobResult &r : shown.results) {
            if (r.format == CJobResult::FormatText)
                out << QStringLiteral("%1='%2'").arg(QString::fromStdString(r.name), r.text);
            else if (!ratiosOnly || r.unit == "lambda")
                out << QStringLiteral("%1=%2 %3")
                           .arg(QString::fromStdString(r.name))
                           .arg(r.realValue, 0, 'g', 6)
                           .arg(QString::fromStdString(r.unit));
        }
        return ratiosOnly ? out.filter(QStringLiteral(" lambda")) : out;
    };
    QCOMPARE(said(*job, false), results);
    UnitSystem::Choice choice;
    choice.mixture = UnitSystem::Mixture::Lambda;
    QCOMPARE(said(*UnitSystem::shown(job, choice), true), asLambda);
    // Under the AFR setting each device's ratio stands as it was measured.
    choice.mixture = UnitSystem::Mixture::AirFuelRatio;
    QCOMPARE(said(*UnitSystem::shown(job, choice), false), results);
}

// An LM-2 and an LC-1 in one chain, each set to its own fuel, as the user's lambda and AFR
// settings show them. The lambda word as Innovate's MTS protocol describes it (the OT-2 SDK
// manual, "New lambda/AFR channels": lambda = L x 0.001 + 0.5 when the function is 0, AFR =
// lambda x AF / 10 with AF the device's own multiplier). The LM-2 sends its lambda, then its five
// auxiliary channels; the LC-1 its lambda. Under the AFR setting each device's ratio is its own
// lambda times its own fuel's ratio; under the lambda setting, the lambda it measured (with the
// user's fuel at 14.7, the LM-2 once showed 0.4571 and the LC-1 1.0544).
void TestInnovateDataHandler::lm2AndLc1ChainInBothViews_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QList<QByteArray>>("order"); // device types in chain order
    QTest::addColumn<int>("mixture");
    QTest::addColumn<QStringList>("shown");

    const QByteArray lm2 = lambda(550, 0, 64) + aux(0) + aux(0) + aux(0) + aux(0) + aux(0);
    const QByteArray lc1 = lambda(500, 0, 155);
    const int asLambda = int(UnitSystem::Mixture::Lambda);
    const int asAfr = int(UnitSystem::Mixture::AirFuelRatio);
    for (const bool lm2First : {true, false}) {
        const QByteArray packet = dataPacket(lm2First ? lm2 + lc1 : lc1 + lm2);
        const QList<QByteArray> order
            = lm2First ? QList<QByteArray>{"LM-2", "LC-1"} : QList<QByteArray>{"LC-1", "LM-2"};
        const char *chain = lm2First ? "LM-2 then LC-1" : "LC-1 then LM-2";
        QTest::addRow("%s, lambda", chain)
            << packet << order << asLambda << QStringList{"LM2_1=1.05 lambda", "LC1_1=1 lambda"};
        QTest::addRow("%s, AFR", chain)
            << packet << order << asAfr << QStringList{"LM2_1=6.72 AFR", "LC1_1=15.5 AFR"};
    }
}

void TestInnovateDataHandler::lm2AndLc1ChainInBothViews()
{
    QFETCH(QByteArray, packet);
    QFETCH(QList<QByteArray>, order);
    QFETCH(int, mixture);
    QFETCH(QStringList, shown);
    const QByteArray lm2Config = inputConfig("LM2", "LM-2", {{"LAMBDA", UnitConverter::NoUnit}});
    const QByteArray lc1Config = inputConfig("LC1", "LC-1", {{"LAMBDA", UnitConverter::NoUnit}});
    writeConfig(QByteArray(), lm2Config + lc1Config);
    RingProbe probe;
    InnovateDataHandler handler(Job);
    QList<QByteArray> chainNames;
    for (const QByteArray &type : order)
        chainNames << (type == "LM-2" ? QByteArray("LM2") : QByteArray("LC1"));
    feed(handler, names(chainNames) + types(order) + packet);
    QVERIFY(probe.waitFor(Job));
    const JobPtr job = probe.jobs(Job).at(0).job;
    UnitSystem::Choice choice;
    choice.mixture = UnitSystem::Mixture(mixture);
    choice.stoichRatio = 14.7;
    // What every window, page and log in the user's units shows: the job as shown, and each
    // result converted on its own (the data logger, MQTT, the logging window).
    QStringList asShown = described(*UnitSystem::shown(job, choice));
    QStringList each;
    for (const CJobResult &result : job->results) {
        const UnitSystem::Value value = UnitSystem::convert(result, choice);
        each << QStringLiteral("%1=%2 %3")
                    .arg(QString::fromStdString(result.name))
                    .arg(value.value, 0, 'g', 6)
                    .arg(value.unit);
    }
    asShown.sort();
    each.sort();
    QStringList expected = shown;
    expected.sort();
    QCOMPARE(asShown, expected);
    QCOMPARE(each, expected);
}

void TestInnovateDataHandler::units_data()
{
    QTest::addColumn<QByteArray>("function");
    QTest::addColumn<int>("unitNum");
    QTest::addColumn<QString>("expected");

    // Full scale: 10 bar, 300 kPa, 150 degC.
    QTest::newRow("bar as PSI") << QByteArray("OIL_PRESSURE_BAR") << 3 << "N_1=145.038 PSI";
    QTest::newRow("bar as kPa") << QByteArray("OIL_PRESSURE_BAR") << 9 << "N_1=1000 kPa";
    QTest::newRow("degC as degF") << QByteArray("OIL_TEMP_C") << 1 << "N_1=302 degF";
    QTest::newRow("degC as configured") << QByteArray("OIL_TEMP_C") << 0 << "N_1=150 degC";
    // No rule for the pair: the measured value in the definition's unit, never -999.
    QTest::newRow("kPa as inHG, no rule") << QByteArray("MAP_KPA") << 4 << "N_1=300 kPa";
    QTest::newRow("degC as bar, no rule") << QByteArray("OIL_TEMP_C") << 2 << "N_1=150 degC";
    QTest::newRow("no unit configured")
        << QByteArray("OIL_TEMP_C") << int(UnitConverter::NoUnit) << "N_1=150 degC";
}

void TestInnovateDataHandler::units()
{
    QFETCH(QByteArray, function);
    QFETCH(int, unitNum);
    QFETCH(QString, expected);
    writeConfig(QByteArray(), inputConfig("N", "LC-2", {{function, unitNum}}));
    RingProbe probe;
    InnovateDataHandler handler(Job);
    feed(handler, names({"N"}) + types({"LC-2"}) + dataPacket(aux(1023)));
    QVERIFY(probe.waitFor(Job));
    QCOMPARE(described(*probe.jobs(Job).first().job), QStringList{expected});
}

void TestInnovateDataHandler::defaultLambdaChannelReadsAnAirFuelRatio()
{
    // The shipped definitions only: the device gets its default inputs when first seen.
    RingProbe probe;
    InnovateDataHandler handler(Job);
    const QByteArray packet
        = dataPacket(lambda(500) + aux(1023) + aux(0) + aux(0) + aux(0) + aux(0));
    feed(handler, names({"LM2"}) + types({"LM-2"}) + packet);
    QVERIFY(probe.waitFor(Job));
    QVERIFY(
        m_folder->read(QStringLiteral("config/InputConfigs.xml")).contains("SensorPrefix=\"LM2\""));
    // The packet that made the configuration reads it already.
    const QStringList values{
        "LM2_1=14.7 AFR", "LM2_2=10000 RPM", "LM2_3=0 V", "LM2_4=0 V", "LM2_5=0 V", "LM2_6=0 V"};
    QCOMPARE(described(*probe.jobs(Job).first().job), values);

    feed(handler, packet);
    QVERIFY(probe.waitFor(Job, 2));
    QCOMPARE(described(*probe.jobs(Job).at(1).job), values);
}

void TestInnovateDataHandler::devicesWithoutConfigurationKeepTheirEntries()
{
    writeConfig(QByteArray(), inputConfig("B", "LC-2", {{"LAMBDA", UnitConverter::NoUnit}}));
    RingProbe probe;
    InnovateDataHandler handler(Job);
    // A (an LM-2 seen for the first time), X (a type nobody defined), B (configured).
    feed(handler, names({"A", "X", "B"}) + types({"LM-2", "ZZ-9", "LC-2"}));
    const QByteArray packet
        = dataPacket(lambda(100) + aux(1) + aux(2) + aux(3) + aux(4) + aux(5) + lambda(700));
    feed(handler, packet);
    QVERIFY(probe.waitFor(Job));
    const CJob first = *probe.jobs(Job).first().job;
    // A's configuration, made for this packet, reads it already; B reads its own lambda (entry
    // 7), not A's first entry.
    const QStringList all{"A_1=8.82 AFR", "A_2=9.77517 RPM", "A_3=0.00977517 V", "A_4=0.0146628 V",
        "A_5=0.0195503 V", "A_6=0.0244379 V", "STAT_UNKNOWN=0", "B_1=17.64 AFR"};
    QCOMPARE(described(first), all);
    QCOMPARE(first.resultAt(6).displayName, std::string("ZZ-9 NOT DEFINED"));
    QCOMPARE(first.resultAt(6).text, QStringLiteral("0.000000E+00"));

    feed(handler, packet);
    QVERIFY(probe.waitFor(Job, 2));
    QCOMPARE(described(*probe.jobs(Job).at(1).job), all);
}

void TestInnovateDataHandler::deviceWithoutUsableInputIsSaidOnce()
{
    // The file names the LM-2 "A" with a function nobody defined: nothing of it can be published,
    // which is said once for the device, not with every packet.
    writeConfig(QByteArray(), inputConfig("A", "LM-2", {{"NOSUCH", UnitConverter::NoUnit}}));
    LogCapture log(
        QStringLiteral("innovate"), LogCapture::Options{log4cplus::WARN_LOG_LEVEL, true, false});
    RingProbe probe;
    InnovateDataHandler handler(Job);
    feed(handler, names({"A"}) + types({"LM-2"}));
    const QByteArray packet = dataPacket(lambda(100) + aux(1) + aux(2) + aux(3) + aux(4) + aux(5));
    for (int i = 0; i < 50; ++i)
        feed(handler, packet);
    // Nothing is published: a job without a value would reach every consumer as an empty one.
    QVERIFY(probe.jobsAfter(Job, 100).isEmpty());
    QCOMPARE(log.linesStartingWith(QStringLiteral("WARN")),
        QStringList{QStringLiteral(
            "WARN input config of A has no usable input; its values are not published")});
    // The file was left as it was.
    QCOMPARE(
        m_folder->read(QStringLiteral("config/InputConfigs.xml")).count("SensorPrefix=\"A\""), 1);
}

void TestInnovateDataHandler::inputsBeyondThePacketPublishNothing()
{
    writeConfig(QByteArray(),
        inputConfig("A", "LM-2",
            {{"LAMBDA", UnitConverter::NoUnit}, {"AUX_0_5V", 11}, {"AUX_0_5V", 11},
                {"AUX_0_5V", 11}, {"AUX_0_5V", 11}, {"AUX_0_5V", 11}}));
    RingProbe probe;
    InnovateDataHandler handler(Job);
    // The packet left filled entries behind in the parser; they must not show as values.
    feed(handler,
        names({"A"}) + types({"LM-2"})
            + dataPacket(lambda(500) + aux(1023) + aux(1023) + aux(1023)));
    feed(handler, dataPacket(lambda(500) + aux(0)));
    QVERIFY(probe.waitFor(Job, 2));
    QCOMPARE(described(*probe.jobs(Job).at(0).job),
        (QStringList{"A_1=14.7 AFR", "A_2=5 V", "A_3=5 V", "A_4=5 V"}));
    QCOMPARE(described(*probe.jobs(Job).at(1).job), (QStringList{"A_1=14.7 AFR", "A_2=0 V"}));
}

void TestInnovateDataHandler::unusableConfigurationFileIsSaidOncePublishingNothing_data()
{
    QTest::addColumn<bool>("parses");
    QTest::newRow("does not parse") << false;
    QTest::newRow("cannot be written") << true;
}

void TestInnovateDataHandler::unusableConfigurationFileIsSaidOncePublishingNothing()
{
    QFETCH(bool, parses);
    const QString file = QStringLiteral("config/InputConfigs.xml");
    if (parses) {
        // A folder in the file's place: it opens for nothing, and nothing can be written there.
        QVERIFY(QDir(m_folder->path()).mkpath(file));
    } else {
        QVERIFY(m_folder->write(file, "<InputConfigs><InputConfig"));
    }
    LogCapture log(
        QStringLiteral("innovate"), LogCapture::Options{log4cplus::ERROR_LOG_LEVEL, true, false});
    RingProbe probe;
    InnovateDataHandler handler(Job);
    QSignalSpy said(&handler, &InnovateDataHandler::configurationError);
    feed(handler, names({"A"}) + types({"LM-2"}));
    const QByteArray packet = dataPacket(lambda(100) + aux(1) + aux(2) + aux(3) + aux(4) + aux(5));
    for (int i = 0; i < 50; ++i)
        feed(handler, packet);
    QVERIFY(probe.jobsAfter(Job, 100).isEmpty());
    QCOMPARE(said.count(), 1);
    QVERIFY(said.at(0).at(0).toString().contains(QLatin1String("input configuration of A")));
    // Said once, not with every packet (which was two lines each).
    const QStringList lines = log.lines();
    QCOMPARE(lines.filter(QStringLiteral("cannot be made")).size(), 1);
    QVERIFY2(lines.size() < 10, qPrintable(lines.join(QLatin1Char('\n'))));
}

void TestInnovateDataHandler::noiseInANameOrTypeIsNoDevice()
{
    RingProbe probe;
    InnovateDataHandler handler(Job);
    feed(handler, names({QByteArray("A\x01\xfe", 3)}) + types({QByteArray("\x90Z\x03", 3)}));
    QVERIFY(handler.deviceNames().isEmpty());
    QVERIFY(handler.deviceTypes().isEmpty());
    feed(handler, dataPacket(lambda(100)));
    QVERIFY(probe.jobsAfter(Job, 50).isEmpty());
}

void TestInnovateDataHandler::configChangeIsReadBeforeTheNextPacket()
{
    writeConfig(QByteArray(), inputConfig("N", "LC-2", {{"AUX_0_5V", 11}}));
    RingProbe probe;
    InnovateDataHandler handler(Job);
    feed(handler, names({"N"}) + types({"LC-2"}) + dataPacket(aux(1023)));
    QVERIFY(probe.waitFor(Job));
    QCOMPARE(described(*probe.jobs(Job).at(0).job), QStringList{"N_1=5 V"});

    InputConfigItem edited;
    edited.sensorPrefix = QStringLiteral("N");
    edited.devType = QStringLiteral("LC-2");
    edited.number = 1;
    edited.sensorFunc = QStringLiteral("OIL_PRESSURE_BAR");
    edited.unitNum = 2;
    QVERIFY(InnovateMTSExtConfig::instance()->updateSensorConfg(edited, edited));
    feed(handler, dataPacket(aux(1023)));
    QVERIFY(probe.waitFor(Job, 2));
    QCOMPARE(described(*probe.jobs(Job).at(1).job), QStringList{"N_1=10 bar"});
}

void TestInnovateDataHandler::chainOverAPseudoTerminal()
{
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    // Three MTX-L gauges of one name, each a lambda and an auxiliary input.
    // The second burns diesel (14.5) and the third E85 (9.7): each its own fuel's ratio.
    ScriptedChain chain(pty, names({"MTX", "MTX", "MTX"}), types({"MTXL", "MTXL", "MTXL"}),
        dataPacket(lambda(500) + aux(1023) + lambda(600, 0, 145) + aux(0) + lambda(400, 0, 97)
            + aux(512)));
    RingProbe probe;
    QElapsedTimer clock;
    clock.start();
    InnovateDataHandler handler(Job);
    ComSettings settings = handler.comSettings();
    QCOMPARE(settings.baudRate, 19200);
    settings.portName = pty.portPath();
    handler.setComSettings(settings);
    handler.start();
    chain.start(clock);

    QVERIFY(waitForPackets(probe, 2, 30000));
    const QList<RingProbe::Publication> jobs = packetJobs(probe);
    QVERIFY(jobs.size() >= 2);
    QCOMPARE(chain.receivedBytes(), QByteArray("\xce\xf3"));
    const qint64 ce = chain.received.at(0).ms;
    const qint64 f3 = chain.received.at(1).ms;
    // About 250 ms after the handler was made, then about 500 ms later; never early by more than a
    // coarse timer's slack. Both are measured from before the handler was made: the device's thread
    // noting a byte late on a busy machine only makes them later.
    QVERIFY2(ce >= 200, qPrintable(QString::number(ce)));
    QVERIFY2(f3 >= 200 + 450, qPrintable(QStringLiteral("%1 after %2").arg(f3).arg(ce)));
    // Packets before both replies were dropped.
    QVERIFY(chain.answeredAt > 0);
    QVERIFY(jobs.first().job->lastExecTime >= chain.answeredAt);
    // The configurations written for the new devices are read by the packet that made them.
    QCOMPARE(described(*jobs.first().job), described(*jobs.at(1).job));
    const CJob &job = *jobs.at(1).job;
    QCOMPARE(job.ecuName, std::string("INNOVATE"));
    QCOMPARE(described(job),
        (QStringList{"MTX_1=14.7 AFR", "MTX_2=5 V", "MTXa_1=15.95 AFR", "MTXa_2=0 V",
            "MTXb_1=8.73 AFR", "MTXb_2=2.50244 V"}));
    QCOMPARE(job.resultAt(4).displayName, std::string("MTXb_LAMBDA_1"));
    handler.stop();
}

void TestInnovateDataHandler::missingReplyIsAskedForAgain()
{
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    writeConfig(QByteArray(), inputConfig("L", "LC-2", {{"LAMBDA", UnitConverter::NoUnit}}));
    ScriptedChain chain(pty, names({"L"}), types({"LC-2"}), dataPacket(lambda(500) + aux(0)));
    chain.ignoreTypes = 1; // the first type reply is lost
    LogCapture log(
        QStringLiteral("innovate"), LogCapture::Options{log4cplus::DEBUG_LOG_LEVEL, true, true});
    RingProbe probe;
    QElapsedTimer clock;
    clock.start();
    InnovateDataHandler handler(Job);
    ComSettings settings = handler.comSettings();
    settings.portName = pty.portPath();
    handler.setComSettings(settings);
    handler.start();
    chain.start(clock);

    QVERIFY(waitForPackets(probe, 1, 15000));
    // The names came back, so only the type query is repeated.
    QCOMPARE(chain.receivedBytes(), QByteArray("\xce\xf3\xf3"));
    // The repeat comes three seconds after the first type query, itself about 750 ms after the
    // handler was made (never early by more than a coarse timer's slack). Measured from before the
    // handler was made: the device's thread noting a byte late on a busy machine only adds.
    QVERIFY2(chain.received.at(2).ms >= 200 + 450 + 2850,
        qPrintable(QString::number(chain.received.at(2).ms)));
    QVERIFY(log.lines().contains(
        QStringLiteral("INFO no reply yet to the device type query; asking again in 3 s")));
    QCOMPARE(described(*packetJobs(probe).first().job), QStringList{"L_1=14.7 AFR"});
    // Answered: no more queries.
    const QByteArray before = chain.receivedBytes();
    QVERIFY(!QTest::qWaitFor(
        [&] { return chain.receivedBytes() != before; }, InnovateDataHandler::QueryRetryMs + 500));
    handler.stop();
}

void TestInnovateDataHandler::unpluggedPortIsPublishedOnceAndReadAgain()
{
    // The source opens a fixed name that points at whichever terminal is plugged in.
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyinnovate"));
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    QVERIFY(QFile::link(pty.slavePath(), link));
    writeConfig(QByteArray(), inputConfig("L", "LC-2", {{"LAMBDA", UnitConverter::NoUnit}}));
    const QByteArray packet = dataPacket(lambda(500) + aux(0));
    auto chain = std::make_unique<ScriptedChain>(pty, names({"L"}), types({"LC-2"}), packet);
    RingProbe probe;
    QElapsedTimer clock;
    clock.start();
    InnovateDataHandler handler(Job);
    ComSettings settings = handler.comSettings();
    settings.portName = link;
    handler.setComSettings(settings);
    handler.start();
    chain->start(clock);
    QVERIFY(probe.waitFor(Job, 1, 15000));

    const auto failures = [&] {
        QList<RingProbe::Publication> out;
        for (const RingProbe::Publication &p : probe.jobs(Job))
            if (p.status != 0)
                out << p;
        return out;
    };
    // Unplugged: one failure job that says so, whatever the closed port keeps reporting.
    chain.reset();
    pty.closeMaster();
    QTRY_COMPARE_WITH_TIMEOUT(failures().size(), 1, 30000);
    QCOMPARE(failures().first().status, 349);
    QCOMPARE(failures().first().job->errorText, std::string("port lost"));
    QCOMPARE(failures().first().job->ecuName, std::string("INNOVATE"));
    QVERIFY(handler.streamHandler().isLost());

    // Plugged in again: the chain is read on, without asking the names and types once more.
    PtyPair second;
    QVERIFY2(second.isOpen(), qPrintable(second.errorString()));
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(second.slavePath(), link));
    ScriptedChain again(second, names({"L"}), types({"LC-2"}), packet);
    const int before = int(probe.jobs(Job).size());
    again.start(clock);
    QVERIFY(probe.waitFor(Job, before + 2, 15000));
    const QList<RingProbe::Publication> jobs = probe.jobs(Job);
    QCOMPARE(jobs.last().status, 0);
    QCOMPARE(described(*jobs.last().job), QStringList{"L_1=14.7 AFR"});
    QCOMPARE(failures().size(), 1);
    QVERIFY(!handler.streamHandler().isLost());
    QCOMPARE(again.receivedBytes(), QByteArray());
    handler.stop();
}

void TestInnovateDataHandler::usbSourceKeepsItsJobName()
{
    FakeLm2UsbDriver driver(m_folder->filePath(QStringLiteral("lm2.lock")));
    lm2UsbInstallBackend(&driver);
    const auto uninstall = qScopeGuard([] {
        lm2UsbClose();
        lm2UsbInstallBackend(nullptr);
    });
    writeConfig(QByteArray(), inputConfig("LM2", "LM-2", {{"LAMBDA", UnitConverter::NoUnit}}));
    RingProbe probe;
    {
        InnovateDataHandler handler(QStringLiteral("INNOVATE_USB"));
        handler.setUSB(true);
        handler.start();
        QVERIFY(handler.streamHandler().isPolling());
        QTRY_COMPARE_WITH_TIMEOUT(driver.written(), QByteArray("\xce\xf3"), 30000);
        driver.send(names({"LM2"}) + types({"LM-2"}));
        driver.send(dataPacket(lambda(500) + aux(0)));
        QVERIFY(probe.waitFor(QStringLiteral("INNOVATE_USB")));
        const CJob &job = *probe.jobs(QStringLiteral("INNOVATE_USB")).first().job;
        QCOMPARE(job.ecuName, std::string("INNOVATE"));
        QCOMPARE(job.jobName, std::string("INNOVATE_USB"));
        QCOMPARE(described(job), QStringList{"LM2_1=14.7 AFR"});
        handler.stop();
        QVERIFY(!handler.streamHandler().isPolling());
    }
}

QTEST_GUILESS_MAIN(TestInnovateDataHandler)
#include "tst_innovatedatahandler.moc"
