#pragma once
// Publishes every value of every finished job to an MQTT broker: a reader of the result stream
// like the CSV logger and the day database. Each result goes to its own topic (MqttTopics) as a
// JSON payload with its unit beside it (MqttValueMessage), retained when the settings say so, at
// QoS 0 or 1; with discovery on, each topic's Home Assistant config goes out before its first
// value. Publishing only: the client subscribes to nothing, and nothing from the broker can start
// a job.
//
// Played rows are passed on marked (RingReader, PassMarked): a played value goes to a topic of
// its own under "played/" (MqttTopics::playedValueTopic), says "played": true, is never retained
// and never announced for discovery, which belongs to the live topics; a text is sent as text.
// The player waits for this reader: while the broker is there and the hold queue is half full the
// played lane is not read, so a replay slows down rather than push live values out of the queue;
// while the broker is away played values are passed over (they were never the car's), not held
// and not counted as lost.
//
// Lives on the thread it was made on (AppServices gives it one of its own); start, stop and the
// drain run there. libmosquitto's callbacks, on its network thread, only append to an event list
// that this thread works through in order, so every count is kept on one thread. At rest it costs
// nothing: the drain sleeps while the ring is quiet (RingDrainClock), the broker's answers wake it,
// and the only timers that run are the answer watch, while values wait for the broker, and the
// pace of a backlog being sent.
//
// Bounds and what happens at them:
// - A value the rate bound thins (its topic had one less than minIntervalMs before) is counted
//   as thinned, never as lost. A played value's topic takes one every PlayedIntervalMs of the
//   log's time at most (a log of 100 Hz played at 20x would send each topic 2,000 a second).
// - Values wait in the hold queue while the broker cannot be reached, and while the settings'
//   inFlight messages are unacknowledged; at holdLimit the oldest held value is dropped and
//   counted as lost. On reconnect, or when a stalled broker answers again, the held values go out
//   in order, after what libmosquitto resends itself, as acknowledgements make room in the window
//   and no faster than MqttCatchUpPace allows (twice the live rate): a broker passes
//   QoS 1 messages on to a subscriber a few at a time and queues a bounded number, and drops
//   what a burst brings beyond that, though it acknowledged every one of them to us.
// - A broker that leaves what was sent unacknowledged for its keep-alive is said not answering
//   (NotAnswering, and once in the log), while the connection stays: it may only be stalled, and
//   libmosquitto ends the connection itself when its ping goes unanswered too.
// - A QoS 0 message that was not written when the connection dropped is counted as lost.
// - Runs the ring skipped because this reader fell more than a lap behind are counted apart
//   (RingLossReport): their values were never seen.
// Every loss is said in the log (the first at once, then once a minute) and in status().
// While enabled: published = delivered + lost + held + in flight.

#include "core/ringdrainclock.h"
#include "core/ringreader.h"
#include "core/unitsystem.h"
#include "mqtt/mqttcatchuppace.h"
#include "mqtt/mqttsettings.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class MqttClient;

class MqttPublisher : public QObject
{
    Q_OBJECT

public:
    enum class State { Off, Connecting, Connected, BrokerLost, Refused, NotAnswering };

    // What the status bar shows; any thread.
    struct Status
    {
        State state = State::Off;
        quint64 held = 0; // waiting for the broker, in the hold queue and in flight
        quint64 lost = 0; // every value lost since start, the ring's skipped runs apart
        quint64 ringSkipped = 0;
        QString broker; // host:port
        QString reason; // the broker's refusal, the last connection error or its silence
    };

    // The counts since construction, as one pass left them (published = delivered + lost + held
    // + in flight holds in every snapshot); any thread.
    struct Figures
    {
        quint64 published = 0; // values accepted for publishing (thinned ones are not)
        quint64 delivered = 0; // acknowledged by the broker (QoS 1) or written (QoS 0)
        quint64 lost = 0;
        quint64 thinned = 0;
        quint64 held = 0;
        quint64 inFlight = 0;
        quint64 ringSkipped = 0;
        quint64 discoveryConfigs = 0; // discovery configs acknowledged or written
        quint64 played = 0; // played values accepted for publishing (never retained or announced)
    };

    static constexpr int DrainIntervalMs = 20;
    static constexpr int CountsSaidMs = 1000;
    static constexpr int PlayedIntervalMs = 200;
    // How long stop() lets held and in-flight values go out before it counts them as lost.
    static constexpr int StopFlushMs = 2000;

    explicit MqttPublisher(ResultLanes lanes = ResultLanes::process(), QObject *parent = nullptr);
    ~MqttPublisher() override;

    // Subscribes to the ring and connects with a copy of settings; a running publisher stops
    // first. False with error when the settings cannot make a connection (the state is then
    // Refused with that reason). Owner thread.
    bool start(const MqttSettings &settings, QString *error = nullptr);
    // Sends what it can within StopFlushMs, counts the rest as lost, says "offline" and
    // disconnects. Owner thread.
    void stop();
    bool isRunning() const { return m_client != nullptr; }
    // The settings of the running publisher. Owner thread.
    const MqttSettings &settings() const { return m_settings; }

    Status status() const;
    Figures figures() const;
    // "MQTT: connected", "MQTT: broker lost: 120 held, 0 lost", ...
    static QString statusText(const Status &status);

    // Reads the ring and sends what the broker can take. Owner thread; the timer calls it.
    void drain();

signals:
    // The state of status() changed (said at once) or one of its counts did (said at most once
    // every CountsSaidMs); queued to any receiver.
    void statusChanged();

private:
    struct Outgoing
    {
        QByteArray topic;
        QByteArray payload;
        bool value = true; // false: a discovery config
        bool retain = false;
    };
    struct InFlight
    {
        bool value = true;
        int qos = 0;
    };
    struct Event
    {
        enum Kind { Connected, Disconnected, Published, Failed } kind;
        int code = 0;
        QString text;
    };

    void postEvent(Event event);
    void takeEvents();
    void onConnected(int code);
    void onDisconnected(int code);
    void onPublished(int mid);
    void onFailed(const QString &text);
    void readRing();
    void publishJob(const CJob &job, int status, bool played, const UnitSystem::Choice &choice);
    void hold(Outgoing message);
    void feed();
    void countLost(quint64 values, const QString &why);
    // The losses not yet said: at once the first time, then once a minute (now: at once).
    void sayLosses(bool now);
    void setState(State state, const QString &reason = QString());
    void updateHeld();
    // statusChanged for changed counts, at most once every CountsSaidMs.
    void sayCounts();
    // The answer watch: runs while values wait for the broker's acknowledgement.
    void watchAnswers();
    void onAnswerWatch();
    void heardFromBroker();
    // The broker takes values again after an outage: a backlog goes out at the catch-up pace.
    void startCatchingUp();
    size_t window() const;

    RingReader m_reader; // subscribed from start to stop
    std::unique_ptr<MqttClient> m_client;
    MqttSettings m_settings;
    QByteArray m_statusTopic;
    RingDrainClock m_drainClock;
    QTimer m_answerWatch;
    // Since the broker last acknowledged something, or since a value began to wait for it.
    QElapsedTimer m_sinceAnswer;
    QTimer m_countsTimer;
    MqttCatchUpPace m_pace;
    QElapsedTimer m_paceClock;
    QTimer m_paceTimer;
    QElapsedTimer m_countsSaid;
    quint64 m_saidHeld = 0;
    quint64 m_saidLost = 0;

    // Owner thread.
    std::deque<Outgoing> m_held;
    quint64 m_heldValues = 0;
    std::unordered_map<int, InFlight> m_inFlight;
    quint64 m_inFlightValues = 0;
    QHash<QString, QByteArray> m_topics; // "ecu\x1fjob\x1fresult" -> value topic
    QHash<QByteArray, qint64> m_lastSentMs; // per topic, for the rate bound
    QHash<QByteArray, QString> m_announcedUnit; // per topic: the unit its discovery config names
    bool m_connected = false;
    bool m_wasConnected = false; // since start: a loss is a broker lost, not still connecting
    bool m_notAnswering = false; // the state is NotAnswering
    QString m_lastReason;
    quint64 m_unsaidLost = 0;
    QString m_lossCause;
    qint64 m_lastLossSaidMs = 0;

    // Filled on libmosquitto's thread, taken on the owner's. Standard mutex and condition:
    // ThreadSanitizer follows their waits.
    std::mutex m_eventMutex;
    std::condition_variable m_eventArrived;
    std::vector<Event> m_events;
    bool m_eventsPosted = false;

    mutable std::mutex m_statusMutex;
    Status m_status;
    Figures m_figures; // as of the end of the last pass (updateHeld)
    std::atomic<quint64> m_published{0};
    std::atomic<quint64> m_delivered{0};
    std::atomic<quint64> m_lost{0};
    std::atomic<quint64> m_thinned{0};
    std::atomic<quint64> m_configs{0};
    std::atomic<quint64> m_playedValues{0};
    std::atomic<quint64> m_ringSkipped{0};
};
