// The publisher against a real Mosquitto started per test on a free loopback port, read by a real
// libmosquitto subscriber: values on their topics with their units, retained values and the will
// for a late subscriber, the broker stopped mid-run and started again (every QoS 1 value
// delivered or counted lost, and said), refusals of a wrong password and of TLS certificates,
// Home Assistant's discovery configs against the documented fields, thinning counted apart
// from losses, and played values said as played and never kept as a topic's retained value.

#include "core/jobresultring.h"
#include "core/playedjob.h"
#include "core/resultlanes.h"
#include "core/unitsystem.h"
#include "jobresults.h"
#include "logcapture.h"
#include "memorysecretstore.h"
#include "mosquittobroker.h"
#include "mqtt/mqttpublisher.h"
#include "mqtt/mqttservice.h"
#include "mqtt/mqttsettings.h"
#include "mqtt/mqtttopics.h"
#include "mqtttestsubscriber.h"
#include "settingsfolder.h"
#include "spawnedprocess.h"
#include "tcprelay.h"
#include "testcertificates.h"

#include <QFile>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <limits>
#include <thread>

namespace {

constexpr qint64 BaseMs = 1797581702000;

CJobResult real(const char *name, double value, const char *unit)
{
    CJobResult result = morvatest::realResult(name, value);
    result.unit = unit;
    return result;
}

CJobResult text(const char *name, const char *value)
{
    return morvatest::textResult(name, QString::fromUtf8(value));
}

JobPtr job(qint64 ms, std::vector<CJobResult> results, const char *ecu = "DME",
    const char *name = "STATUS_MESSWERTE")
{
    JobPtr job(new CJob(ecu, name));
    job->lastExecTime = ms;
    job->results = std::move(results);
    return job;
}

MqttSettings settingsFor(quint16 port)
{
    MqttSettings settings;
    settings.enabled = true;
    settings.port = port;
    return settings;
}

QJsonObject json(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

bool anyLineHas(const QStringList &lines, const QString &text)
{
    for (const QString &line : lines) {
        if (line.contains(text))
            return true;
    }
    return false;
}

// Home Assistant's documented configuration variables of an MQTT sensor, of an availability entry
// and of a device (home-assistant.io, integrations/sensor.mqtt).
const QSet<QString> SensorFields{QStringLiteral("availability"),
    QStringLiteral("availability_mode"), QStringLiteral("availability_template"),
    QStringLiteral("availability_topic"), QStringLiteral("device"), QStringLiteral("device_class"),
    QStringLiteral("enabled_by_default"), QStringLiteral("encoding"),
    QStringLiteral("entity_category"), QStringLiteral("entity_picture"),
    QStringLiteral("expire_after"), QStringLiteral("force_update"), QStringLiteral("icon"),
    QStringLiteral("json_attributes_template"), QStringLiteral("json_attributes_topic"),
    QStringLiteral("last_reset_value_template"), QStringLiteral("name"),
    QStringLiteral("object_id"), QStringLiteral("options"), QStringLiteral("payload_available"),
    QStringLiteral("payload_not_available"), QStringLiteral("platform"), QStringLiteral("qos"),
    QStringLiteral("state_class"), QStringLiteral("state_topic"),
    QStringLiteral("suggested_display_precision"), QStringLiteral("unique_id"),
    QStringLiteral("unit_of_measurement"), QStringLiteral("value_template")};
const QSet<QString> AvailabilityFields{QStringLiteral("payload_available"),
    QStringLiteral("payload_not_available"), QStringLiteral("topic"),
    QStringLiteral("value_template")};
const QSet<QString> DeviceFields{QStringLiteral("configuration_url"), QStringLiteral("connections"),
    QStringLiteral("hw_version"), QStringLiteral("identifiers"), QStringLiteral("manufacturer"),
    QStringLiteral("model"), QStringLiteral("model_id"), QStringLiteral("name"),
    QStringLiteral("serial_number"), QStringLiteral("suggested_area"), QStringLiteral("sw_version"),
    QStringLiteral("via_device")};
const QStringList SensorRequired{QStringLiteral("name"), QStringLiteral("unique_id"),
    QStringLiteral("state_topic"), QStringLiteral("value_template"), QStringLiteral("availability"),
    QStringLiteral("device")};

// A broker that wants TLS and a client certificate, with the certificate and key <name>.crt and
// <name>.key of the folder, and its CA ca.crt.
MosquittoBroker::Options tlsBrokerOptions(const QString &folder, const char *name)
{
    const auto file = [&folder](const QString &leaf) { return folder + u'/' + leaf; };
    const QString certificate = QString::fromLatin1(name);
    MosquittoBroker::Options options;
    options.extra
        = QStringLiteral("cafile %1\ncertfile %2\nkeyfile %3\nrequire_certificate true\n")
              .arg(file(QStringLiteral("ca.crt")), file(certificate + QStringLiteral(".crt")),
                  file(certificate + QStringLiteral(".key")))
              .toUtf8();
    return options;
}

QStringList unknownKeys(const QJsonObject &object, const QSet<QString> &documented)
{
    QStringList unknown;
    for (const QString &key : object.keys()) {
        if (!documented.contains(key))
            unknown << key;
    }
    return unknown;
}

} // namespace

class TstMqttPublisher : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void valuesArriveOnTheirTopicsWithUnits_data();
    void valuesArriveOnTheirTopicsWithUnits();
    void lateSubscriberSeesRetainedValuesAndWill();
    void brokerStoppedAndStartedAgain_data();
    void brokerStoppedAndStartedAgain();
    void stalledBrokerIsSaidAndDeliversEveryHeldValue();
    void refusalIsSaid_data();
    void refusalIsSaid();
    void tlsFailuresAreSaid_data();
    void tlsFailuresAreSaid();
    void tlsFailureAfterAcceptanceIsRetried();
    void discoveryConfigsHaveTheDocumentedFields();
    void thinnedValuesAreCountedNotLost();
    void playedValuesGoApartUnretainedAndUnannounced();
    void serviceRunsThePublisherOnItsThread();

private:
    std::unique_ptr<SettingsFolder> m_settings;
    std::unique_ptr<MemorySecretStore::Installed> m_store;
    UnitSystem::Choice m_units;
};

void TstMqttPublisher::init()
{
    m_settings = std::make_unique<SettingsFolder>();
    m_store = std::make_unique<MemorySecretStore::Installed>();
    m_units = UnitSystem::current();
}

void TstMqttPublisher::cleanup()
{
    UnitSystem::setCurrent(m_units);
    m_store.reset();
    m_settings.reset();
}

void TstMqttPublisher::valuesArriveOnTheirTopicsWithUnits_data()
{
    QTest::addColumn<bool>("userUnits");
    QTest::addColumn<int>("qos");
    QTest::addColumn<double>("temperature");
    QTest::addColumn<QString>("temperatureUnit");
    // The user's choice is imperial in every row: only userUnits decides.
    QTest::newRow("as measured, QoS 1") << false << 1 << 90.0 << QStringLiteral("°C");
    QTest::newRow("user's units, QoS 1") << true << 1 << 194.0 << QStringLiteral("°F");
    QTest::newRow("user's units, QoS 0") << true << 0 << 194.0 << QStringLiteral("°F");
}

void TstMqttPublisher::valuesArriveOnTheirTopicsWithUnits()
{
    QFETCH(bool, userUnits);
    QFETCH(int, qos);
    QFETCH(double, temperature);
    QFETCH(QString, temperatureUnit);
    UnitSystem::Choice imperial;
    imperial.system = UnitSystem::System::Imperial;
    UnitSystem::setCurrent(imperial);

    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    MqttTestSubscriber subscriber(broker.port(), "morva/#");
    QVERIFY(subscriber.waitSubscribed());
    JobResultRing ring;
    MqttPublisher publisher(ring);
    MqttSettings settings = settingsFor(broker.port());
    settings.userUnits = userUnits;
    settings.qos = qos;
    QVERIFY(publisher.start(settings));
    QTRY_COMPARE(publisher.status().state, MqttPublisher::State::Connected);
    QCOMPARE(MqttPublisher::statusText(publisher.status()),
        QStringLiteral("MQTT: connected to 127.0.0.1:%1").arg(broker.port()));

    ring.publish(job(BaseMs + 125,
                     {real("STAT_OELTEMPERATUR", 90.0, "°C"), text("STAT_GANG", "D"),
                         real("A/B+#", 1.5, "bar")}),
        0);
    JobPtr failed = job(BaseMs + 250, {real("STAT_OELTEMPERATUR", 0.0, "°C")});
    failed->errorText = "IFH-0009: NO RESPONSE FROM CONTROLUNIT";
    ring.publish(failed, 19);
    QTRY_COMPARE(publisher.figures().delivered, quint64(4));
    QTRY_COMPARE(subscriber.count(), 5); // the status's "online" and four values

    const QByteArray base = "morva/car/DME/STATUS_MESSWERTE/";
    const QList<MqttTestSubscriber::Message> all = subscriber.messages();
    QList<QJsonObject> temperatures;
    for (const MqttTestSubscriber::Message &message : all) {
        if (message.topic == base + "STAT_OELTEMPERATUR")
            temperatures << json(message.payload);
    }
    QCOMPARE(temperatures.size(), 2);
    const QJsonObject ok = temperatures.at(0);
    QCOMPARE(ok.value(QStringLiteral("value")).toDouble(), temperature);
    QCOMPARE(ok.value(QStringLiteral("unit")).toString(), temperatureUnit);
    QCOMPARE(
        ok.value(QStringLiteral("time")).toString(), QStringLiteral("2026-12-18T08:15:02.125Z"));
    QCOMPARE(ok.value(QStringLiteral("ms")).toInteger(), BaseMs + 125);
    QCOMPARE(ok.value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
    const QJsonObject error = temperatures.at(1);
    QCOMPARE(error.value(QStringLiteral("status")).toString(), QStringLiteral("error"));
    QCOMPARE(error.value(QStringLiteral("code")).toInt(), 19);
    QCOMPARE(error.value(QStringLiteral("error")).toString(),
        QStringLiteral("IFH-0009: NO RESPONSE FROM CONTROLUNIT"));
    QCOMPARE(error.value(QStringLiteral("unit")).toString(), temperatureUnit);

    const QJsonObject gear = json(subscriber.last(base + "STAT_GANG").payload);
    QCOMPARE(gear.value(QStringLiteral("value")).toString(), QStringLiteral("D"));
    // The hostile name is one level, not three.
    const QByteArray hostile = base + MqttTopics::level(QStringLiteral("A/B+#")).toUtf8();
    QVERIFY(hostile.startsWith(base + "A_B__~"));
    QCOMPARE(json(subscriber.last(hostile).payload).value(QStringLiteral("unit")).toString(),
        userUnits ? QStringLiteral("psi") : QStringLiteral("bar"));
    QCOMPARE(subscriber.last("morva/car/status").payload, QByteArray("online"));
    const MqttPublisher::Figures figures = publisher.figures();
    QCOMPARE(figures.published, quint64(4));
    QCOMPARE(figures.lost, quint64(0));
}

void TstMqttPublisher::lateSubscriberSeesRetainedValuesAndWill()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    // The publisher reaches the broker through a relay that can cut the line as a lost network
    // would: the broker then sends the will, as no DISCONNECT came.
    TcpRelay relay(broker.port());
    JobResultRing ring;
    MqttPublisher publisher(ring);
    QVERIFY(publisher.start(settingsFor(relay.port())));
    QTRY_COMPARE(publisher.status().state, MqttPublisher::State::Connected);
    ring.publish(job(BaseMs, {real("STAT_DREHZAHL", 800, "1/min")}), 0);
    ring.publish(job(BaseMs + 100, {real("STAT_DREHZAHL", 2500, "1/min")}), 0);
    ring.publish(
        job(BaseMs + 100, {real("STAT_LADEDRUCK", 1.2, "bar")}, "DME", "STATUS_LADEDRUCK"), 0);
    QTRY_COMPARE(publisher.figures().delivered, quint64(3));

    {
        MqttTestSubscriber late(broker.port(), "morva/#");
        QVERIFY(late.waitSubscribed());
        QTRY_COMPARE(late.count(), 3); // the last value of each topic and the status
        for (const MqttTestSubscriber::Message &message : late.messages())
            QVERIFY2(message.retained, message.topic.constData());
        QCOMPARE(json(late.last("morva/car/DME/STATUS_MESSWERTE/STAT_DREHZAHL").payload)
                     .value(QStringLiteral("value"))
                     .toDouble(),
            2500.0);
        QCOMPARE(late.last("morva/car/status").payload, QByteArray("online"));
    }

    relay.cut();
    QTRY_COMPARE(publisher.status().state, MqttPublisher::State::BrokerLost);
    MqttTestSubscriber later(broker.port(), "morva/#");
    QVERIFY(later.waitSubscribed());
    QTRY_COMPARE(later.last("morva/car/status").payload, QByteArray("offline"));
    QVERIFY(later.last("morva/car/status").retained);
    // The retained values come in the broker's order, not necessarily before the status.
    QTRY_COMPARE(json(later.last("morva/car/DME/STATUS_LADEDRUCK/STAT_LADEDRUCK").payload)
                     .value(QStringLiteral("unit"))
                     .toString(),
        QStringLiteral("bar"));
}

void TstMqttPublisher::brokerStoppedAndStartedAgain_data()
{
    QTest::addColumn<int>("holdLimit");
    QTest::addColumn<bool>("dropsHeld");
    QTest::newRow("held within the bound") << 100000 << false;
    QTest::newRow("the bound overrun") << 40 << true;
}

void TstMqttPublisher::brokerStoppedAndStartedAgain()
{
    QFETCH(int, holdLimit);
    QFETCH(bool, dropsHeld);
    LogCapture log(QStringLiteral("mqtt"), log4cplus::INFO_LOG_LEVEL);
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    // A persistent session: what arrives while the subscriber is away waits in the broker's store.
    MqttTestSubscriber subscriber(broker.port(), "morva/car/DME/#", "tst-mqtt-subscriber");
    QVERIFY(subscriber.waitSubscribed());
    JobResultRing ring;
    MqttPublisher publisher(ring);
    MqttSettings settings = settingsFor(broker.port());
    settings.holdLimit = holdLimit;
    QVERIFY(publisher.start(settings));
    QTRY_COMPARE(publisher.status().state, MqttPublisher::State::Connected);

    int next = 0;
    const auto publishValues = [&](int count) {
        for (int i = 0; i < count; ++i, ++next)
            ring.publish(job(BaseMs + next, {real("STAT_ZAEHLER", next, "")}), 0);
    };
    // While the broker answers, a few at a time: even a small hold bound keeps them all.
    for (int sent = 20; sent <= 100; sent += 20) {
        publishValues(20);
        QTRY_COMPARE(publisher.figures().delivered, quint64(sent));
    }
    // Mid-run: values on their way as the broker goes.
    publishValues(50);
    publisher.drain();
    QVERIFY(broker.stop());
    QTRY_COMPARE(publisher.status().state, MqttPublisher::State::BrokerLost);
    publishValues(200);
    QTRY_COMPARE(publisher.figures().published, quint64(350));
    const MqttPublisher::Status lost = publisher.status();
    QVERIFY(lost.held > 0);
    const QString said = MqttPublisher::statusText(lost);
    QVERIFY2(
        said.startsWith(
            QStringLiteral("MQTT: broker lost: %1 held, %2 lost").arg(lost.held).arg(lost.lost)),
        qPrintable(said));
    QCOMPARE(lost.lost > 0, dropsHeld);

    QVERIFY2(broker.start(), qPrintable(broker.error()));
    QTRY_COMPARE(publisher.status().state, MqttPublisher::State::Connected);
    publishValues(50);
    QTRY_VERIFY(publisher.figures().published == 400 && publisher.figures().held == 0
        && publisher.figures().inFlight == 0);
    const MqttPublisher::Figures figures = publisher.figures();
    QCOMPARE(figures.delivered + figures.lost, figures.published);

    // Every value the broker acknowledged reaches the subscriber; none beyond those came.
    const auto distinct = [&subscriber] {
        QList<int> order;
        QSet<int> seen;
        for (const MqttTestSubscriber::Message &message : subscriber.messages()) {
            const int value = json(message.payload).value(QStringLiteral("value")).toInt();
            if (!seen.contains(value)) {
                seen.insert(value);
                order << value;
            }
        }
        return order;
    };
    QTRY_COMPARE(quint64(distinct().size()), figures.delivered);
    const QList<int> order = distinct();
    QCOMPARE(quint64(order.size()) + figures.lost, quint64(400));
    // Held values went out in order.
    for (int i = 1; i < order.size(); ++i)
        QVERIFY2(order.at(i) > order.at(i - 1), qPrintable(QString::number(order.at(i))));

    const QStringList lines = log.lines();
    QVERIFY2(anyLineHas(lines, QStringLiteral("was lost")), qPrintable(lines.join(u'\n')));
    QVERIFY2(anyLineHas(lines, QStringLiteral("is back: sending")), qPrintable(lines.join(u'\n')));
    QCOMPARE(anyLineHas(lines, QStringLiteral("values lost")), dropsHeld);
    if (dropsHeld)
        QVERIFY(anyLineHas(lines, QStringLiteral("%1 values are held at most").arg(holdLimit)));
}

// A broker stopped (SIGSTOP) for 30 s with its connections open, as a hung host or a paused
// virtual machine leaves it, then continued, with values coming at a steady 500 a second before,
// during and after: the publisher, on the default settings, says it is not answering within its
// keep-alive and holds the 15,000 values of the stall (within the default hold), and when the
// broker takes up again the held values go out at a pace a broker as installed (a QoS 1 subscriber
// gets 20 in flight and 1000 queued, the rest dropped) passes on without a drop, to a QoS 1
// subscriber that counts every value. The load is modest so that the test's own subscriber, in
// the test's process and under a sanitizer, keeps up with twice its rate on a busy machine.
void TstMqttPublisher::stalledBrokerIsSaidAndDeliversEveryHeldValue()
{
    constexpr int Results = 20;
    constexpr int JobsPerSecond = 25;
    constexpr int StallSeconds = 30;
    constexpr int StalledJobs = StallSeconds * JobsPerSecond;
    LogCapture log(QStringLiteral("mqtt"), log4cplus::INFO_LOG_LEVEL);
    MosquittoBroker::Options options;
    options.extra = "max_queued_messages 1000\n"; // the default again, over the fixture's "all"
    MosquittoBroker broker(options);
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    MqttTestSubscriber subscriber(broker.port(), "morva/car/DME/#");
    QVERIFY(subscriber.waitSubscribed());
    // As the program runs it: the service's publisher on a thread of its own, reading the
    // program's ring, with the settings as the page keeps them.
    // QoS 1, the default hold, window and keep-alive: the stall ends once the keep-alive has
    // passed without an answer, well before the broker's own limit (one and a half keep-alives).
    MqttSettings settings = settingsFor(broker.port());
    QCOMPARE(settings.keepAliveSeconds, StallSeconds);
    QVERIFY(StalledJobs * Results <= settings.holdLimit);
    QVERIFY(settings.save(QString()));
    MqttService service;
    service.applySettings();
    QTRY_COMPARE(service.status().state, MqttPublisher::State::Connected);
    const MqttPublisher &publisher = *service.publisher();

    // The load: jobs of Results values, each value a number of its own, from a thread of their
    // own as a runner publishes them, until stopped or up to a count.
    std::atomic<int> jobs{0};
    std::atomic<bool> stop{false};
    std::thread generator;
    const auto endLoad = [&] {
        stop.store(true);
        if (generator.joinable())
            generator.join();
    };
    const auto startLoad = [&](int upTo) {
        endLoad();
        stop.store(false);
        generator = std::thread([&jobs, &stop, upTo] {
            const auto begin = std::chrono::steady_clock::now();
            const auto period = std::chrono::microseconds(1000000 / JobsPerSecond);
            for (int n = 0; !stop.load() && jobs.load() < upTo; ++n) {
                // literal wait: the pace of the load, not a wait for an event
                std::this_thread::sleep_until(begin + period * n);
                const int next = jobs.load();
                std::vector<CJobResult> results;
                for (int r = 0; r < Results; ++r)
                    results.push_back(
                        real(qPrintable(QStringLiteral("R%1").arg(r)), next * Results + r, "V"));
                JobResultRing::instance().publish(job(BaseMs + next, std::move(results)), 0);
                jobs.store(next + 1);
            }
        });
    };
    const auto endLoadAtTheEnd = qScopeGuard(endLoad);
    startLoad(std::numeric_limits<int>::max());
    // Kept up with while the broker answers.
    QTRY_VERIFY(publisher.figures().delivered >= quint64(2 * Results * JobsPerSecond));

    QCOMPARE(::kill(pid_t(broker.pid()), SIGSTOP), 0);
    const int stalledFrom = jobs.load();
    // The stall's load comes at its pace, and the silence is said once a keep-alive has passed.
    const int stallBound = morvatest::waitBound(2 * StallSeconds * 1000);
    QTRY_VERIFY_WITH_TIMEOUT(jobs.load() >= stalledFrom + StalledJobs, stallBound);
    endLoad();
    QTRY_COMPARE_WITH_TIMEOUT(
        publisher.status().state, MqttPublisher::State::NotAnswering, stallBound);
    const QString said = MqttPublisher::statusText(publisher.status());
    QVERIFY2(said.startsWith(QStringLiteral("MQTT: broker not answering: ")), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("held, 0 lost (no answer for ")), qPrintable(said));
    // Held, not pushed at the stalled broker: the window is all that went.
    QVERIFY(publisher.figures().inFlight <= quint64(settings.inFlight));
    QVERIFY(publisher.figures().held >= quint64(StalledJobs * Results - settings.inFlight));
    startLoad(std::numeric_limits<int>::max());
    QCOMPARE(::kill(pid_t(broker.pid()), SIGCONT), 0);

    // Caught up with the live values, then the load ends and the rest goes.
    QTRY_VERIFY_WITH_TIMEOUT(
        log.lines().join(u'\n').contains(QStringLiteral("are sent")), 2 * stallBound);
    endLoad();
    const quint64 published = quint64(jobs.load()) * Results;
    QTRY_VERIFY(publisher.figures().published == published && publisher.figures().held == 0
        && publisher.figures().inFlight == 0);
    const MqttPublisher::Figures figures = publisher.figures();
    QCOMPARE(figures.delivered + figures.lost, figures.published);
    QCOMPARE(figures.lost, quint64(0));
    QCOMPARE(publisher.status().state, MqttPublisher::State::Connected);
    // Every value reached the subscriber; the broker dropped none.
    const auto counted = [&subscriber] {
        QSet<int> values;
        for (const MqttTestSubscriber::Message &message : subscriber.messages())
            values.insert(json(message.payload).value(QStringLiteral("value")).toInt());
        return quint64(values.size());
    };
    QFile brokerLog(broker.folder() + QStringLiteral("/broker.log"));
    const auto brokerSaid = [&brokerLog] {
        brokerLog.close();
        return brokerLog.open(QIODevice::ReadOnly) ? brokerLog.readAll() : QByteArray();
    };
    const QStringList lines = log.lines();
    QTRY_VERIFY2(counted() == published,
        qPrintable(QStringLiteral("%1 of %2 counted\n%3\n%4")
                       .arg(counted())
                       .arg(published)
                       .arg(QString::fromUtf8(brokerSaid()), lines.join(u'\n'))));
    QVERIFY2(!brokerSaid().contains("dropped"), brokerSaid().constData());

    QVERIFY2(
        anyLineHas(lines, QStringLiteral("has not answered for")), qPrintable(lines.join(u'\n')));
    QVERIFY2(anyLineHas(lines, QStringLiteral("answers again")), qPrintable(lines.join(u'\n')));
    QVERIFY(!anyLineHas(lines, QStringLiteral("was lost")));
    service.shutDown();
}

void TstMqttPublisher::refusalIsSaid_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("right password") << QStringLiteral("car") << QStringLiteral("S3cret-pw") << true;
    QTest::newRow("wrong password") << QStringLiteral("car") << QStringLiteral("wrong-pw") << false;
    QTest::newRow("no user") << QString() << QString() << false;
}

void TstMqttPublisher::refusalIsSaid()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    LogCapture log(QStringLiteral("mqtt"), log4cplus::INFO_LOG_LEVEL);
    MosquittoBroker::Options options;
    options.anonymous = false;
    options.users = {{QStringLiteral("car"), QStringLiteral("S3cret-pw")}};
    MosquittoBroker broker(options);
    QVERIFY2(broker.start(), qPrintable(broker.error()));

    // Through the settings as the page keeps them: the password in the secret store only.
    MqttSettings kept = settingsFor(broker.port());
    kept.user = user;
    QVERIFY(kept.save(password));
    QFile ini(AppSettings::instance().path());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray iniText = ini.readAll();
    QVERIFY(iniText.contains("[mqtt]"));
    if (!password.isEmpty())
        QVERIFY(!iniText.contains(password.toUtf8()));
    const MqttSettings loaded = MqttSettings::load();
    QCOMPARE(loaded.password, password);

    JobResultRing ring;
    MqttPublisher publisher(ring);
    QVERIFY(publisher.start(loaded));
    QTRY_VERIFY(publisher.status().state == MqttPublisher::State::Connected
        || publisher.status().state == MqttPublisher::State::Refused);
    if (accepted) {
        QCOMPARE(publisher.status().state, MqttPublisher::State::Connected);
        return;
    }
    const MqttPublisher::Status status = publisher.status();
    QCOMPARE(status.state, MqttPublisher::State::Refused);
    QVERIFY2(status.reason.contains(QStringLiteral("not authorised")), qPrintable(status.reason));
    QCOMPARE(
        MqttPublisher::statusText(status), QStringLiteral("MQTT: refused: %1").arg(status.reason));
    const QStringList lines = log.lines();
    QVERIFY2(anyLineHas(lines,
                 QStringLiteral("refused the connection: %1 (CONNACK 5)").arg(status.reason)),
        qPrintable(lines.join(u'\n')));
    if (!password.isEmpty())
        QVERIFY(!anyLineHas(lines, password));
}

void TstMqttPublisher::tlsFailuresAreSaid_data()
{
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<bool>("clientCertificate");
    QTest::addColumn<QString>("said"); // a pattern of the words; empty: connected
    QTest::newRow("the broker's CA and a client certificate")
        << QStringLiteral("ca.crt") << true << QString();
    QTest::newRow("a CA that did not sign the broker's certificate")
        << QStringLiteral("other.crt") << true << QStringLiteral("certificate verify failed");
    // OpenSSL's alert when it reaches the client during the handshake; when the handshake ends
    // first on the client's side (TLS 1.3, a slow machine), the broker's close says it.
    QTest::newRow("no client certificate")
        << QStringLiteral("ca.crt") << false
        << QStringLiteral("certificate required|does it want a client certificate");
}

void TstMqttPublisher::tlsFailuresAreSaid()
{
    QFETCH(QString, caFile);
    QFETCH(bool, clientCertificate);
    QFETCH(QString, said);
    LogCapture log(QStringLiteral("mqtt"), log4cplus::INFO_LOG_LEVEL);
    QTemporaryDir certificates;
    QString error;
    QVERIFY2(morvatest::makeCertificates(certificates.path(), &error), qPrintable(error));
    const auto file = [&certificates](const char *name) {
        return certificates.filePath(QString::fromLatin1(name));
    };
    MosquittoBroker broker(tlsBrokerOptions(certificates.path(), "server"));
    QVERIFY2(broker.start(), qPrintable(broker.error()));

    JobResultRing ring;
    MqttPublisher publisher(ring);
    MqttSettings settings = settingsFor(broker.port());
    settings.tls = true;
    settings.caFile = certificates.filePath(caFile);
    if (clientCertificate) {
        settings.certFile = file("client.crt");
        settings.keyFile = file("client.key");
    }
    const bool started = publisher.start(settings);
    if (said.isEmpty()) {
        QVERIFY(started);
        QTRY_COMPARE(publisher.status().state, MqttPublisher::State::Connected);
        return;
    }
    // Said at once, or by the handshake a moment later.
    if (started)
        QTRY_COMPARE(publisher.status().state, MqttPublisher::State::Refused);
    const MqttPublisher::Status status = publisher.status();
    QCOMPARE(status.state, MqttPublisher::State::Refused);
    const QRegularExpression words(said);
    QVERIFY2(status.reason.contains(words), qPrintable(status.reason));
    QVERIFY(MqttPublisher::statusText(status).contains(words));
    QVERIFY2(log.lines().indexOf(QRegularExpression(QStringLiteral(".*(%1).*").arg(said))) >= 0,
        qPrintable(log.lines().join(u'\n')));
}

// A broker that accepted the connection once and then comes back with a certificate the CA file
// does not vouch for (a renewal gone wrong, the wrong broker behind the address): the failure is
// said, and publishing carries on trying until the right broker is back.
void TstMqttPublisher::tlsFailureAfterAcceptanceIsRetried()
{
    QTemporaryDir certificates;
    QString error;
    QVERIFY2(morvatest::makeCertificates(certificates.path(), &error), qPrintable(error));
    const auto file = [&certificates](const char *name) {
        return certificates.filePath(QString::fromLatin1(name));
    };
    const auto brokerCertificate = [&](const char *name) {
        for (const char *suffix : {".crt", ".key"}) {
            const QString to = file("broker") + QString::fromLatin1(suffix);
            QFile::remove(to);
            if (!QFile::copy(file(name) + QString::fromLatin1(suffix), to))
                return false;
        }
        return true;
    };
    QVERIFY(brokerCertificate("server"));
    MosquittoBroker broker(tlsBrokerOptions(certificates.path(), "broker"));
    QVERIFY2(broker.start(), qPrintable(broker.error()));

    JobResultRing ring;
    MqttPublisher publisher(ring);
    MqttSettings settings = settingsFor(broker.port());
    settings.tls = true;
    settings.caFile = file("ca.crt");
    settings.certFile = file("client.crt");
    settings.keyFile = file("client.key");
    QVERIFY(publisher.start(settings));
    QTRY_COMPARE(publisher.status().state, MqttPublisher::State::Connected);

    // The same address, now with a certificate of a CA the client does not know.
    QVERIFY(broker.stop());
    QVERIFY(brokerCertificate("other"));
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    QTRY_VERIFY2(publisher.status().reason.contains(QStringLiteral("certificate verify failed")),
        qPrintable(publisher.status().reason));
    QCOMPARE(publisher.status().state, MqttPublisher::State::BrokerLost);

    QVERIFY(broker.stop());
    QVERIFY(brokerCertificate("server"));
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    QTRY_COMPARE(publisher.status().state, MqttPublisher::State::Connected);
}

void TstMqttPublisher::discoveryConfigsHaveTheDocumentedFields()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    JobResultRing ring;
    MqttPublisher publisher(ring);
    MqttSettings settings = settingsFor(broker.port());
    settings.discovery = true;
    settings.vehicle = QStringLiteral("E46 330i");
    QVERIFY(publisher.start(settings));
    QTRY_COMPARE(publisher.status().state, MqttPublisher::State::Connected);
    ring.publish(job(BaseMs,
                     {real("STAT_OELTEMPERATUR", 90.0, "°C"), real("STAT_DREHZAHL", 800, "1/min"),
                         text("STAT_GANG", "D")}),
        0);
    ring.publish(job(BaseMs + 50, {real("STAT_OELTEMPERATUR", 91.0, "°C")}), 0);
    QTRY_COMPARE(publisher.figures().delivered, quint64(4));
    QTRY_COMPARE(publisher.figures().discoveryConfigs, quint64(3));

    // A late subscriber, as Home Assistant starting after the car: the configs are retained.
    MqttTestSubscriber ha(broker.port(), "homeassistant/#");
    QVERIFY(ha.waitSubscribed());
    MqttTestSubscriber values(broker.port(), "morva/#");
    QVERIFY(values.waitSubscribed());
    QTRY_COMPARE(ha.count(), 3);
    QTRY_COMPARE(values.count(), 4); // three topics and the status
    const QRegularExpression idCharacters(QStringLiteral("^[a-zA-Z0-9_-]+$"));
    QSet<QString> stateTopics;
    for (const MqttTestSubscriber::Message &message : ha.messages()) {
        QVERIFY(message.retained);
        const QJsonObject config = json(message.payload);
        QVERIFY2(unknownKeys(config, SensorFields).isEmpty(),
            qPrintable(unknownKeys(config, SensorFields).join(u',')));
        for (const QString &field : SensorRequired)
            QVERIFY2(config.contains(field), qPrintable(field));
        const QString uniqueId = config.value(QStringLiteral("unique_id")).toString();
        QVERIFY(idCharacters.match(uniqueId).hasMatch());
        QCOMPARE(
            message.topic, QByteArray("homeassistant/sensor/") + uniqueId.toUtf8() + "/config");
        const QByteArray stateTopic
            = config.value(QStringLiteral("state_topic")).toString().toUtf8();
        stateTopics << QString::fromUtf8(stateTopic);
        const QJsonObject value = json(values.last(stateTopic).payload);
        QVERIFY2(!value.isEmpty(), stateTopic.constData());
        QCOMPARE(config.value(QStringLiteral("value_template")).toString(),
            QStringLiteral("{{ value_json.value }}"));
        // The unit of the sensor is the unit its values carry; a text has none.
        const QString unit = value.value(QStringLiteral("unit")).toString();
        QCOMPARE(config.value(QStringLiteral("unit_of_measurement")).toString(), unit);
        QCOMPARE(config.contains(QStringLiteral("unit_of_measurement")), !unit.isEmpty());
        const QJsonArray availability = config.value(QStringLiteral("availability")).toArray();
        QCOMPARE(availability.size(), 1);
        const QJsonObject entry = availability.at(0).toObject();
        QVERIFY(unknownKeys(entry, AvailabilityFields).isEmpty());
        QCOMPARE(entry.value(QStringLiteral("topic")).toString(),
            QStringLiteral("morva/E46 330i/status"));
        QCOMPARE(values.last("morva/E46 330i/status").payload,
            entry.value(QStringLiteral("payload_available")).toString().toUtf8());
        const QJsonObject device = config.value(QStringLiteral("device")).toObject();
        QVERIFY(unknownKeys(device, DeviceFields).isEmpty());
        QVERIFY(!device.value(QStringLiteral("identifiers")).toArray().isEmpty());
        QCOMPARE(device.value(QStringLiteral("name")).toString(), QStringLiteral("E46 330i"));
    }
    QCOMPARE(stateTopics.size(), 3);

    // The user switches units: the sensor is announced again with the unit its values now carry.
    UnitSystem::Choice imperial;
    imperial.system = UnitSystem::System::Imperial;
    UnitSystem::setCurrent(imperial);
    ring.publish(job(BaseMs + 100, {real("STAT_OELTEMPERATUR", 92.0, "°C")}), 0);
    QTRY_COMPARE(publisher.figures().discoveryConfigs, quint64(4));
    QTRY_COMPARE(ha.count(), 4);
    QCOMPARE(
        json(ha.messages().last().payload).value(QStringLiteral("unit_of_measurement")).toString(),
        QStringLiteral("°F"));
}

void TstMqttPublisher::thinnedValuesAreCountedNotLost()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    MqttTestSubscriber subscriber(broker.port(), "morva/car/DME/#");
    QVERIFY(subscriber.waitSubscribed());
    JobResultRing ring;
    MqttPublisher publisher(ring);
    MqttSettings settings = settingsFor(broker.port());
    settings.minIntervalMs = 1000;
    QVERIFY(publisher.start(settings));
    QTRY_COMPARE(publisher.status().state, MqttPublisher::State::Connected);
    // Two topics, runs 100 ms apart over 2.5 s of the runs' own time: each topic keeps one value
    // a second.
    for (int i = 0; i <= 25; ++i)
        ring.publish(job(BaseMs + i * 100, {real("A", i, "V"), real("B", i, "V")}), 0);
    QTRY_COMPARE(publisher.figures().delivered, quint64(6));
    QTRY_COMPARE(subscriber.count(), 6);
    const MqttPublisher::Figures figures = publisher.figures();
    QCOMPARE(figures.published, quint64(6));
    QCOMPARE(figures.thinned, quint64(46));
    QCOMPARE(figures.lost, quint64(0));
    QCOMPARE(json(subscriber.last("morva/car/DME/STATUS_MESSWERTE/A").payload)
                 .value(QStringLiteral("value"))
                 .toInt(),
        20);
}

// A live 800 on a topic, then a drive a day old played through the played lane, with a number and
// a text: the played values go to topics of their own under "played/", say so, are not retained
// and are never announced to Home Assistant; the text goes as text. A late subscriber, as Home
// Assistant starting later, finds the live value kept and nothing of the replay.
void TstMqttPublisher::playedValuesGoApartUnretainedAndUnannounced()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    MqttTestSubscriber subscriber(broker.port(), "morva/#");
    QVERIFY(subscriber.waitSubscribed());
    JobResultRing live;
    JobResultRing played;
    MqttPublisher publisher(ResultLanes(live, played));
    MqttSettings settings = settingsFor(broker.port()); // retain on, as by default
    settings.discovery = true;
    QVERIFY(publisher.start(settings));
    QTRY_COMPARE(publisher.status().state, MqttPublisher::State::Connected);

    const QByteArray topic = "morva/car/DME/STATUS_MESSWERTE/STAT_DREHZAHL";
    const QByteArray playedTopic = "morva/car/played/DME/STATUS_MESSWERTE/STAT_DREHZAHL";
    const QByteArray playedText = "morva/car/played/DME/STATUS_MESSWERTE/STAT_GANG";
    live.publish(job(BaseMs, {real("STAT_DREHZAHL", 800, "1/min")}), 0);
    constexpr qint64 DayAgoMs = BaseMs - 24 * 3600 * 1000;
    JobPtr row = job(DayAgoMs, {real("STAT_DREHZAHL", 3000, "1/min"), text("STAT_GANG", "D")});
    PlayedJob::mark(*row, QStringLiteral("/logs/drive.csv"));
    played.publish(row, 0);
    QTRY_COMPARE(publisher.figures().delivered, quint64(3));
    QCOMPARE(publisher.figures().played, quint64(2));
    QCOMPARE(publisher.figures().discoveryConfigs, quint64(1));
    QCOMPARE(publisher.figures().lost, quint64(0));

    QTRY_VERIFY(!subscriber.last(playedText).topic.isEmpty());
    const QJsonObject shown = json(subscriber.last(playedTopic).payload);
    QCOMPARE(shown.value(QStringLiteral("ms")).toInteger(), DayAgoMs);
    QCOMPARE(shown.value(QStringLiteral("value")).toDouble(), 3000.0);
    QCOMPARE(shown.value(QStringLiteral("played")), QJsonValue(true));
    QVERIFY(!subscriber.last(playedTopic).retained);
    QCOMPARE(json(subscriber.last(playedText).payload).value(QStringLiteral("value")),
        QJsonValue(QStringLiteral("D")));
    const QJsonObject first = json(subscriber.last(topic).payload);
    QCOMPARE(first.value(QStringLiteral("value")).toDouble(), 800.0);
    QVERIFY(!first.contains(QStringLiteral("played")));

    MqttTestSubscriber late(broker.port(), "#");
    QVERIFY(late.waitSubscribed());
    QTRY_VERIFY(!late.last(topic).topic.isEmpty());
    QVERIFY(late.last(topic).retained);
    QCOMPARE(json(late.last(topic).payload).value(QStringLiteral("value")).toDouble(), 800.0);
    // What a late subscriber gets is what the broker kept: the status, the live value and its
    // sensor's config, nothing of the replay.
    QTRY_COMPARE(late.count(), 3);
    for (const MqttTestSubscriber::Message &message : late.messages())
        QVERIFY2(!message.topic.contains("played") && !message.payload.contains("played"),
            message.topic.constData());
}

void TstMqttPublisher::serviceRunsThePublisherOnItsThread()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    MqttTestSubscriber subscriber(broker.port(), "morva/#");
    QVERIFY(subscriber.waitSubscribed());
    MqttSettings kept = settingsFor(broker.port());
    kept.vehicle = QStringLiteral("van");
    QVERIFY(kept.save(QString()));

    MqttService service;
    QCOMPARE(service.status().state, MqttPublisher::State::Off);
    service.applySettings();
    QTRY_COMPARE(service.status().state, MqttPublisher::State::Connected);
    QVERIFY(service.publisher()->thread() != QThread::currentThread());
    JobResultRing::instance().publish(job(BaseMs, {real("STAT_SPANNUNG", 12.6, "V")}), 0);
    QTRY_COMPARE(json(subscriber.last("morva/van/DME/STATUS_MESSWERTE/STAT_SPANNUNG").payload)
                     .value(QStringLiteral("unit"))
                     .toString(),
        QStringLiteral("V"));

    // Applied again unchanged, the connection stays; switched off, it ends with "offline".
    service.applySettings();
    kept.enabled = false;
    QVERIFY(kept.save(QString()));
    service.applySettings();
    QTRY_COMPARE(service.status().state, MqttPublisher::State::Off);
    QTRY_COMPARE(subscriber.last("morva/van/status").payload, QByteArray("offline"));
    int online = 0;
    for (const MqttTestSubscriber::Message &message : subscriber.messages())
        online += message.topic == "morva/van/status" && message.payload == "online" ? 1 : 0;
    QCOMPARE(online, 1);
    service.shutDown();
}

QTEST_GUILESS_MAIN(TstMqttPublisher)
#include "tst_mqttpublisher.moc"
