/*
 * Moves values from the result ring to the broker: readRing() hands jobs to publishJob(), hold()
 * queues their messages, and feed() passes them to the client as connection, window and pace
 * allow, until onPublished() takes them out of m_inFlight. The client's callbacks reach this flow
 * only through postEvent() and takeEvents(), so the queues and their counters need no lock.
 * m_heldValues and m_inFlightValues count values alone, while the containers also carry discovery
 * configs; whoever moves an entry must keep both in step. Other threads see only what is stored
 * under m_statusMutex.
 */
#include "mqtt/mqttpublisher.h"

#include "core/morvalog.h"
#include "core/tsanannotations.h"
#include "core/unitsystem.h"
#include "mqtt/mqttclient.h"
#include "mqtt/mqttdiscovery.h"
#include "mqtt/mqtttopics.h"
#include "mqtt/mqttvaluemessage.h"

#include <QDateTime>
#include <QDeadlineTimer>

#include <mosquitto.h>

#include <algorithm>
#include <chrono>

namespace {

const char *const MqttLog = "mqtt";
constexpr qint64 LossRepeatMs = 60 * 1000;

QString brokerName(const MqttSettings &settings)
{
    return QStringLiteral("%1:%2").arg(settings.host).arg(settings.port);
}

} // namespace

MqttPublisher::MqttPublisher(ResultLanes lanes, QObject *parent)
    : QObject(parent)
    // Played values go out marked, on topics of their own.
    , m_reader(PlayedPolicy::passMarked(), MqttLog, QStringLiteral("The MQTT publisher"),
          QStringLiteral("runs"), lanes)
    // Children, so that they move with the publisher to its thread.
    , m_drainClock([this] { drain(); }, this)
    , m_answerWatch(this)
    , m_countsTimer(this)
    , m_paceTimer(this)
{
    // Runs for the whole life of the object and is never restarted, so the times given to m_pace
    // stay comparable from one start to the next.
    m_paceClock.start();
    // Single shot, since the feed() inside the drain it causes arms it again if a backlog is still
    // waiting.
    m_paceTimer.setSingleShot(true);
    connect(&m_paceTimer, &QTimer::timeout, this, &MqttPublisher::drain);
    m_answerWatch.setSingleShot(true);
    connect(&m_answerWatch, &QTimer::timeout, this, &MqttPublisher::onAnswerWatch);
    m_countsTimer.setSingleShot(true);
    connect(&m_countsTimer, &QTimer::timeout, this, &MqttPublisher::sayCounts);
}

MqttPublisher::~MqttPublisher()
{
    // The client's callbacks capture this object, so the client has to be gone before the members
    // they use are destroyed. This can block for the flush time of stop().
    stop();
}

bool MqttPublisher::start(const MqttSettings &settings, QString *error)
{
    // Comes before the settings are replaced, because the flush still sends and logs with the old
    // ones.
    stop();
    m_settings = settings;
    QString why;
    if (!settings.isUsable(&why)) {
        MLOG_ERROR(MqttLog, QStringLiteral("MQTT publishing does not start: %1").arg(why));
        setState(State::Refused, why);
        if (error)
            *error = why;
        return false;
    }
    m_statusTopic = MqttTopics::statusTopic(settings.prefix, settings.vehicle);
    // The cached topics contain the prefix and the vehicle, so they are of no use under other
    // settings.
    m_topics.clear();
    m_lastSentMs.clear();
    m_announcedUnit.clear();
    m_connected = false;
    m_wasConnected = false;
    m_lastReason.clear();
    m_pace.end();
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        m_status.broker = brokerName(settings);
    }
    // The event's code carries a return code for the two connection events and the message id for
    // Published.
    MqttClient::Events events;
    events.connected = [this](int code) { postEvent({Event::Connected, code, {}}); };
    events.disconnected = [this](int code) { postEvent({Event::Disconnected, code, {}}); };
    events.published = [this](int mid) { postEvent({Event::Published, mid, {}}); };
    events.failed = [this](const QString &text) { postEvent({Event::Failed, 0, text}); };
    m_client = std::make_unique<MqttClient>(std::move(events));
    setState(State::Connecting);
    // A failed start leaves m_client null, so isRunning() says false and a later stop() has
    // nothing to do.
    if (!m_client->start(settings, m_statusTopic, &why)) {
        m_client.reset();
        MLOG_ERROR(MqttLog, QStringLiteral("MQTT publishing does not start: %1").arg(why));
        setState(State::Refused, why);
        if (error)
            *error = why;
        return false;
    }
    // Subscribed only once the client has started, so that a failed start leaves no reader on the
    // ring.
    m_reader.subscribe();
    MLOG_INFO(MqttLog,
        QStringLiteral("MQTT publishing to %1 as %2 (QoS %3, %4)")
            .arg(brokerName(settings), QString::fromUtf8(m_statusTopic).chopped(7))
            .arg(settings.qos)
            .arg(settings.tls ? QStringLiteral("TLS") : QStringLiteral("no TLS")));
    m_drainClock.start(m_reader, DrainIntervalMs);
    return true;
}

void MqttPublisher::stop()
{
    // Makes a second stop() harmless, as when the destructor follows an explicit one.
    if (!m_client)
        return;
    m_drainClock.stop();
    m_answerWatch.stop();
    // The flush at the end goes as fast as the broker takes it: what it cannot take is lost.
    m_pace.end();
    m_paceTimer.stop();
    // Picks up the rows that arrived since the last drain, which would otherwise be left behind
    // when the reader retires.
    readRing();
    takeEvents();
    feed();
    // What is held goes out while the broker is there, within a bound; the rest is said lost.
    const QDeadlineTimer deadline(StopFlushMs);
    // Ends when everything is acknowledged, the connection drops or the time is up. This thread is
    // blocked here, so the drain that postEvent() posts cannot run and the loop has to take the
    // events itself.
    while (m_connected && (!m_held.empty() || !m_inFlight.empty()) && !deadline.hasExpired()) {
        {
            std::unique_lock<std::mutex> lock(m_eventMutex);
            // Looked at under the lock, so an event posted since the last takeEvents() is not
            // slept through. A wake without an event only costs one more round.
            if (m_events.empty())
                m_eventArrived.wait_for(
                    lock, std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime())));
        }
        takeEvents();
        feed();
    }
    // An unacknowledged value may have reached the broker, but nobody will be left to take its
    // answer, so it counts as lost.
    const quint64 unsent = m_heldValues + m_inFlightValues;
    if (unsent > 0)
        countLost(unsent, QStringLiteral("not sent to the broker before publishing stopped"));
    m_held.clear();
    m_inFlight.clear();
    m_heldValues = 0;
    m_inFlightValues = 0;
    m_client->stop();
    m_client.reset();
    {
        // Cleared after the client is gone, so that no acknowledgement of this run is matched with
        // a message id of the next. m_eventsPosted stays as it is: if set, a posted drain is still
        // on its way and resets it.
        std::lock_guard<std::mutex> lock(m_eventMutex);
        m_events.clear();
    }
    // A loss still waiting for its minute would otherwise go unsaid.
    sayLosses(true);
    m_reader.retire();
    m_connected = false;
    updateHeld();
    setState(State::Off);
    MLOG_INFO(MqttLog, QStringLiteral("MQTT publishing stopped"));
}

void MqttPublisher::drain()
{
    // Events come first, so that the rows are read with the current connection state and with the
    // room that acknowledgements have made in the window. The figures come after feed(), when each
    // value has settled in one count.
    takeEvents();
    readRing();
    feed();
    updateHeld();
    sayLosses(false);
}

// ---- events from libmosquitto's thread ----------------------------------------------------------

void MqttPublisher::postEvent(Event event)
{
    std::lock_guard<std::mutex> lock(m_eventMutex);
    m_events.push_back(std::move(event));
    // For stop(), which waits on this condition while its thread runs no event loop.
    m_eventArrived.notify_all();
    // One posted drain serves all events that gather before it runs: a hundred acknowledgements in
    // a row cost one call.
    if (m_eventsPosted)
        return;
    m_eventsPosted = true;
    morva::tsan::postCall(this, [this] { drain(); });
}

void MqttPublisher::takeEvents()
{
    std::vector<Event> events;
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        // Swapped out so that the handlers run without the lock and the network thread need not
        // wait for them. The flag falls under the same lock, so an event that comes later posts a
        // drain of its own.
        events.swap(m_events);
        m_eventsPosted = false;
    }
    for (const Event &event : events) {
        switch (event.kind) {
        case Event::Connected:
            onConnected(event.code);
            break;
        case Event::Disconnected:
            onDisconnected(event.code);
            break;
        case Event::Published:
            onPublished(event.code);
            break;
        case Event::Failed:
            onFailed(event.text);
            break;
        }
    }
}

void MqttPublisher::onConnected(int code)
{
    // A refusal arrives as a connect event too, with a code other than 0.
    if (code != 0) {
        m_connected = false;
        const QString reason = MqttClient::reasonText(code);
        // Said once per refusal, not at every retry of the loop.
        if (reason != m_lastReason)
            MLOG_ERROR(MqttLog,
                QStringLiteral("The MQTT broker %1 refused the connection: %2 (CONNACK %3)")
                    .arg(brokerName(m_settings), reason)
                    .arg(code));
        m_lastReason = reason;
        setState(State::Refused, reason);
        return;
    }
    // Nothing is sent from here; the feed() that follows takeEvents() in drain() and stop() does
    // that.
    m_connected = true;
    const quint64 held = m_heldValues + m_inFlightValues;
    // Values gathered before the first connect are a backlog as well as those of a lost broker.
    startCatchingUp();
    // Still tells of connections before this one, as it is set only further down.
    if (m_wasConnected) {
        MLOG_INFO(MqttLog,
            QStringLiteral("The MQTT broker %1 is back: sending %2 held values%3")
                .arg(brokerName(m_settings))
                .arg(held)
                .arg(m_pace.isActive() ? QStringLiteral(", at most %1 a second")
                                             .arg(qRound64(m_pace.perSecond(m_paceClock.elapsed())))
                                       : QString()));
    } else
        MLOG_INFO(
            MqttLog, QStringLiteral("Connected to the MQTT broker %1").arg(brokerName(m_settings)));
    m_wasConnected = true;
    m_lastReason.clear();
    // A broker that restarted without its store has forgotten the retained configs.
    m_announcedUnit.clear();
    setState(State::Connected);
    // What libmosquitto resends waits for this connection's answers.
    heardFromBroker();
}

void MqttPublisher::onDisconnected(int code)
{
    // A TLS connection the broker closes before it ever accepted one (a client certificate it
    // wants and does not get, its handshake ended after ours) is closed the same way at every
    // retry: said as refused, as a handshake OpenSSL fails itself is.
    if (!m_connected && !m_wasConnected && m_settings.tls && code != 0) {
        onFailed(QStringLiteral("the broker ended the TLS connection before accepting it (%1); "
                                "does it want a client certificate?")
                     .arg(MqttClient::errorText(code)));
        return;
    }
    // A retry that fails also ends here. With no accepted connection there is nothing to drop, and
    // the loss has been said.
    if (!m_connected)
        return;
    m_connected = false;
    m_answerWatch.stop();
    // The next connect judges the backlog anew and starts the pace again if it needs one.
    m_pace.end();
    m_paceTimer.stop();
    // libmosquitto keeps and resends its QoS 1 messages; a QoS 0 one not yet written is gone.
    quint64 dropped = 0;
    // The QoS 1 entries that stay also keep their places in the window: with 20 of them in flight
    // and a window of 20, nothing new goes out until a resent one is acknowledged.
    for (auto it = m_inFlight.begin(); it != m_inFlight.end();) {
        if (it->second.qos == 0) {
            if (it->second.value) {
                ++dropped;
                --m_inFlightValues;
            }
            it = m_inFlight.erase(it);
        } else {
            ++it;
        }
    }
    if (dropped > 0)
        countLost(dropped, QStringLiteral("QoS 0 values not written before the broker was lost"));
    // Code 0 is a disconnect this side asked for, so it is no lost broker. QoS 0 values dropped
    // with it have been counted above.
    if (code == 0)
        return;
    MLOG_WARN(MqttLog,
        QStringLiteral("The MQTT broker %1 was lost (%2): holding up to %3 values until it is back")
            .arg(brokerName(m_settings), MqttClient::errorText(code))
            .arg(m_settings.holdLimit));
    setState(State::BrokerLost);
}

void MqttPublisher::onPublished(int mid)
{
    const auto it = m_inFlight.find(mid);
    // An id that is not in the map belongs to no message feed() is waiting for, or to one already
    // counted as lost. Counting it here would upset the sum of the figures.
    if (it == m_inFlight.end())
        return;
    if (it->second.value) {
        m_delivered.fetch_add(1, std::memory_order_relaxed);
        --m_inFlightValues;
    } else {
        m_configs.fetch_add(1, std::memory_order_relaxed);
    }
    m_inFlight.erase(it);
    // Called after the entry is erased, since it stops the answer watch when nothing is left in
    // flight.
    heardFromBroker();
}

void MqttPublisher::onFailed(const QString &text)
{
    // The loop reports the same failure at each retry. A successful connect clears the text, so
    // the same failure is said again after it.
    if (text == m_lastReason)
        return;
    m_lastReason = text;
    // A TLS handshake that failed before this connection was ever accepted fails the same way at
    // every retry (libmosquitto's loop even gives up): the certificates are wrong.
    if (m_settings.tls && !m_wasConnected) {
        MLOG_ERROR(MqttLog,
            QStringLiteral("The MQTT broker %1 refused the TLS connection: %2")
                .arg(brokerName(m_settings), text));
        setState(State::Refused, QStringLiteral("TLS: %1").arg(text));
        return;
    }
    MLOG_WARN(MqttLog, QStringLiteral("MQTT broker %1: %2").arg(brokerName(m_settings), text));
    // While connected or not answering, the reason belongs to that state, and an error text must
    // not overwrite it.
    std::lock_guard<std::mutex> lock(m_statusMutex);
    if (m_status.state != State::Connected && m_status.state != State::NotAnswering)
        m_status.reason = text;
}

// ---- the broker's answers ---------------------------------------------------------------------

void MqttPublisher::heardFromBroker()
{
    // Read before the restart below, which would turn the length of the silence into 0.
    const qint64 silentMs = m_sinceAnswer.isValid() ? m_sinceAnswer.elapsed() : 0;
    m_sinceAnswer.start();
    if (m_notAnswering && m_connected) {
        startCatchingUp();
        MLOG_INFO(MqttLog,
            QStringLiteral("The MQTT broker %1 answers again after %2 s: sending %3 held values%4")
                .arg(brokerName(m_settings))
                .arg(silentMs / 1000)
                .arg(m_heldValues + m_inFlightValues)
                .arg(m_pace.isActive() ? QStringLiteral(", at most %1 a second")
                                             .arg(qRound64(m_pace.perSecond(m_paceClock.elapsed())))
                                       : QString()));
        setState(State::Connected);
    }
    // An answer leaves a running watch as it is; onAnswerWatch() works out the time that remains
    // when it fires.
    if (m_inFlight.empty())
        m_answerWatch.stop();
    else
        watchAnswers();
}

void MqttPublisher::startCatchingUp()
{
    // With a window of 20, a backlog of 20 goes without a pace and 21 starts one. feed() ends the
    // pace at the same bound.
    if (m_heldValues > window())
        m_pace.begin(m_paceClock.elapsed(), int(window()));
}

size_t MqttPublisher::window() const
{
    // At least 1, because feed() could never send anything with a window of 0.
    return size_t(std::clamp(m_settings.inFlight, 1, MqttClient::MaxInFlight));
}

void MqttPublisher::watchAnswers()
{
    if (m_answerWatch.isActive() || m_inFlight.empty() || !m_connected)
        return;
    const qint64 keepAliveMs = qint64(m_settings.keepAliveSeconds) * 1000;
    // With a keep-alive of 60 s and the last answer 10 s ago, it fires in 50 s. A silence already
    // past the keep-alive gives 0 instead of a negative interval.
    m_answerWatch.start(int(std::max<qint64>(0, keepAliveMs - m_sinceAnswer.elapsed())));
}

void MqttPublisher::onAnswerWatch()
{
    // The watch may fire after the last answer came or the connection ended, and then there is
    // nothing to wait for.
    if (m_inFlight.empty() || !m_connected)
        return;
    const qint64 silentMs = m_sinceAnswer.elapsed();
    // An answer came while the watch ran. Armed at 0 s for 60 s with an answer at 40 s, it finds
    // 20 s of silence and waits another 40 s.
    if (silentMs < qint64(m_settings.keepAliveSeconds) * 1000) {
        watchAnswers();
        return;
    }
    // feed() arms the watch again with a wait of 0 while the broker stays silent, and this keeps
    // the warning to one per silence.
    if (m_notAnswering)
        return;
    const QString silence = QStringLiteral("no answer for %1 s").arg(silentMs / 1000);
    MLOG_WARN(MqttLog,
        QStringLiteral("The MQTT broker %1 has not answered for %2 s, its keep-alive: %3 values "
                       "wait for it, held until it answers or the connection ends")
            .arg(brokerName(m_settings))
            .arg(silentMs / 1000)
            .arg(m_heldValues + m_inFlightValues));
    // m_connected stays true, so feed() goes on as soon as the window has room.
    setState(State::NotAnswering, silence);
}

// ---- values -----------------------------------------------------------------------------------

void MqttPublisher::readRing()
{
    if (!m_reader.isSubscribed())
        return;
    // Fetched once, so that the rows of one pass are shown in the same units even if the user
    // changes them meanwhile.
    const UnitSystem::Choice choice
        = m_settings.userUnits ? UnitSystem::current() : UnitSystem::Choice();
    RingReader::Row row;
    // The hold on played rows is decided anew before each read, since each round changes
    // m_heldValues. With a holdLimit of 1000 the played lane rests from 500 held values on and is
    // read again at 499.
    while (true) {
        // A replay waits while the broker is there but slow (half the hold queue taken), so that
        // it never pushes a live value out; it is not held while the broker is away.
        m_reader.holdPlayed(m_connected && m_heldValues * 2 >= quint64(m_settings.holdLimit));
        if (!m_reader.read(row))
            break;
        // Counted before the job is looked at, so that a row without a job still adds its loss.
        m_ringSkipped.fetch_add(row.lost, std::memory_order_relaxed);
        if (row.job && (!row.played || m_connected))
            publishJob(*row.job, row.status, row.played, choice);
        row = RingReader::Row();
        // Values go out as they are read: the hold bound is for a broker that cannot take them,
        // not for a drain that read many at once.
        feed();
    }
}

void MqttPublisher::publishJob(
    const CJob &job, int status, bool played, const UnitSystem::Choice &choice)
{
    const QString source = QString::fromStdString(job.ecuName);
    const QString jobName = job.getName();
    const QString errorText = QString::fromStdString(job.errorText);
    // The job's own time goes into the payload and drives the rate bound, so how fast the rows are
    // drained does not change which values are thinned.
    const qint64 timeMs = job.lastExecTime;
    // A played value is never kept as a topic's last value, nor announced: a reader that comes
    // later would take an old drive for the car now. It has a topic of its own.
    const quint64 publishedBefore = m_published.load(std::memory_order_relaxed);
    for (const CJobResult &result : job.results) {
        const QString resultName = QString::fromStdString(result.name);
        // The separator keeps names apart that would read the same when joined, such as "AB" with
        // "C" and "A" with "BC". The played mark is needed because one result can have a live and
        // a played topic.
        const QString key = (played ? QStringLiteral("played\x1f") : QString()) + source + u'\x1f'
            + jobName + u'\x1f' + resultName;
        auto topicIt = m_topics.find(key);
        if (topicIt == m_topics.end())
            topicIt = m_topics.insert(key,
                played ? MqttTopics::playedValueTopic(
                    m_settings.prefix, m_settings.vehicle, source, jobName, resultName)
                       : MqttTopics::valueTopic(
                           m_settings.prefix, m_settings.vehicle, source, jobName, resultName));
        // Refers into m_topics and holds only until the next insert there, which comes with the
        // next result at the earliest.
        const QByteArray &topic = *topicIt;
        // With no bound set, a played topic still gets 200 ms; a bound of 1000 ms holds for both
        // kinds.
        const int interval = played ? std::max(m_settings.minIntervalMs, int(PlayedIntervalMs))
                                    : m_settings.minIntervalMs;
        if (interval > 0) {
            auto last = m_lastSentMs.find(topic);
            // With a bound of 200 ms and the last value at 1000, one at 1150 is thinned and one at
            // 1200 goes out. One at 500 goes out too: time that ran backwards must not silence the
            // topic until it has caught up.
            if (last != m_lastSentMs.end() && timeMs - *last < interval && timeMs >= *last) {
                m_thinned.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            // Only a value that goes out moves the mark. If thinned ones did, a steady stream
            // faster than the bound would never send again.
            m_lastSentMs.insert(topic, timeMs);
        }
        const MqttValueMessage::Shown shown = MqttValueMessage::shown(result, choice);
        if (m_settings.discovery && !played) {
            const auto announced = m_announcedUnit.constFind(topic);
            // A changed unit changes the classes in the config as well, so it is announced again.
            if (announced == m_announcedUnit.constEnd() || *announced != shown.unit) {
                MqttDiscovery::Sensor sensor;
                sensor.stateTopic = topic;
                sensor.statusTopic = m_statusTopic;
                sensor.name = MqttDiscovery::friendlyName(
                    resultName, QString::fromStdString(result.displayName));
                sensor.unit = shown.unit;
                sensor.vehicle = m_settings.vehicle;
                sensor.number = shown.number;
                // Queued ahead of the value below, and the queue keeps its order, so the config
                // goes out first.
                hold({MqttDiscovery::topic(m_settings.discoveryPrefix, topic),
                    MqttDiscovery::config(sensor), false, true});
                // Marked when queued, not when acknowledged, or the values that follow before the
                // broker answers would each queue it again.
                m_announcedUnit.insert(topic, shown.unit);
            }
        }
        // Thinned values never get this far, so this counts just those that end up delivered,
        // lost, held or in flight.
        m_published.fetch_add(1, std::memory_order_relaxed);
        if (played)
            m_playedValues.fetch_add(1, std::memory_order_relaxed);
        hold({topic, MqttValueMessage::payload(shown, timeMs, status, errorText, played), true,
            m_settings.retain && !played});
    }
    // Only values that passed the rate bound are reported, because the catch-up pace has to outrun
    // what really joins the queue.
    m_pace.noteIncoming(
        m_paceClock.elapsed(), m_published.load(std::memory_order_relaxed) - publishedBefore);
}

void MqttPublisher::hold(Outgoing message)
{
    const bool value = message.value;
    m_held.push_back(std::move(message));
    if (!value)
        return;
    ++m_heldValues;
    // With a limit of 100, the 101st value pushes out the oldest. Configs do not count towards the
    // limit.
    if (m_heldValues <= quint64(m_settings.holdLimit))
        return;
    // Full: the oldest held value goes (a discovery config stays: its sensor would go missing).
    for (auto it = m_held.begin(); it != m_held.end(); ++it) {
        // The erase ends the use of the iterator, so the function returns at once. One removal is
        // enough, as each call adds one message.
        if (it->value) {
            m_held.erase(it);
            --m_heldValues;
            countLost(1,
                QStringLiteral("the oldest held values were dropped: %1 values are held at most")
                    .arg(m_settings.holdLimit));
            return;
        }
    }
}

void MqttPublisher::feed()
{
    if (!m_client || !m_connected)
        return;
    if (m_inFlight.empty())
        m_sinceAnswer.start(); // what goes out now starts the wait for an answer
    const size_t window = this->window();
    const qint64 nowMs = m_paceClock.elapsed();
    // A backlog after an outage goes at the catch-up pace; live values as the window allows.
    quint64 allowed = m_pace.isActive() ? m_pace.allowance(nowMs) : ~quint64(0);
    // The window counts configs as well as values: with 20 places and 18 taken, two more messages
    // go out, whatever their kind.
    while (!m_held.empty() && m_inFlight.size() < window && allowed > 0) {
        Outgoing &message = m_held.front();
        // A config goes at QoS 1 whatever the settings say, so that a dropped connection does not
        // lose it.
        const int qos = message.value ? m_settings.qos : 1;
        int mid = 0;
        const int rc = m_client->publish(message.topic, message.payload, qos, message.retain, &mid);
        // libmosquitto keeps a QoS 1 message it gave an id, even on a connection that just
        // dropped, and resends it after the next connect.
        const bool taken
            = mid != 0 && (rc == MOSQ_ERR_SUCCESS || (qos == 1 && rc == MOSQ_ERR_NO_CONN));
        if (taken) {
            // The acknowledgement may already have been posted by now. It is worked through on
            // this thread in a later takeEvents(), so it finds this entry.
            m_inFlight[mid] = InFlight{message.value, qos};
            if (message.value) {
                --m_heldValues;
                ++m_inFlightValues;
            }
            m_held.pop_front();
            // The pace remembers what was taken for later passes, while allowed bounds this loop.
            // Configs use up the allowance too.
            if (m_pace.isActive()) {
                m_pace.take(1);
                --allowed;
            }
            continue;
        }
        // The message stays at the front and is still counted as held, so there is nothing to put
        // right.
        if (rc == MOSQ_ERR_NO_CONN)
            break; // kept for the next connect
        // Any other error would block all messages behind this one if it stayed, so it leaves the
        // queue, and a value is counted as lost.
        if (message.value) {
            --m_heldValues;
            countLost(1,
                QStringLiteral("the broker client refused a value of %1: %2")
                    .arg(QString::fromUtf8(message.topic), MqttClient::errorText(rc)));
        }
        m_held.pop_front();
    }
    if (m_pace.isActive()) {
        // What is left fits the window, which bounds it well enough without a pace.
        if (m_heldValues <= window) {
            m_pace.end();
            MLOG_INFO(MqttLog,
                QStringLiteral("MQTT: the values held for %1 are sent")
                    .arg(brokerName(m_settings)));
        } else if (allowed == 0 && m_inFlight.size() < window && !m_paceTimer.isActive()) {
            // A hundredth of a second's worth at a time, not a wake for every value.
            const quint64 next = quint64(std::max(1.0, m_pace.perSecond(nowMs) / 100));
            // At 2000 values a second it sleeps until 20 are allowed, at 50 a second until one is.
            // With a full window no timer is needed, since the next acknowledgement brings a
            // drain.
            m_paceTimer.start(int(std::max<qint64>(1, m_pace.msUntil(nowMs, next))));
        }
    }
    watchAnswers();
}

// ---- counts and words -------------------------------------------------------------------------

void MqttPublisher::countLost(quint64 values, const QString &why)
{
    m_lost.fetch_add(values, std::memory_order_relaxed);
    m_unsaidLost += values;
    // Only the latest cause is kept, so losses of several kinds within a minute are said under the
    // last one.
    m_lossCause = why;
    sayLosses(false);
}

void MqttPublisher::sayLosses(bool now)
{
    if (m_unsaidLost == 0)
        return;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    // A zero time means that no loss has been said yet. After one said at 0 s, those at 10 s and
    // 30 s add up and are said together by the first call from 60 s on.
    if (!now && m_lastLossSaidMs != 0 && nowMs - m_lastLossSaidMs < LossRepeatMs)
        return;
    m_lastLossSaidMs = nowMs;
    MLOG_WARN(MqttLog,
        QStringLiteral("MQTT: %1 values lost, the last because %2 (%3 lost since start; further "
                       "losses are said once a minute)")
            .arg(m_unsaidLost)
            .arg(m_lossCause)
            .arg(m_lost.load(std::memory_order_relaxed)));
    m_unsaidLost = 0;
}

void MqttPublisher::setState(State state, const QString &reason)
{
    // Set before the early return, so that it agrees with the state on every path.
    m_notAnswering = state == State::NotAnswering;
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        if (m_status.state == state && m_status.reason == reason)
            return;
        m_status.state = state;
        m_status.reason = reason;
    }
    // Sent after the lock is released: a receiver called directly may ask for status(), which
    // takes the same mutex and would hang.
    emit statusChanged();
}

void MqttPublisher::updateHeld()
{
    // One snapshot for readers on other threads, taken between two passes: mid-pass a value is
    // already counted as published but not yet as held, or acknowledged but still in flight.
    Figures figures;
    figures.published = m_published.load(std::memory_order_relaxed);
    figures.delivered = m_delivered.load(std::memory_order_relaxed);
    figures.lost = m_lost.load(std::memory_order_relaxed);
    figures.thinned = m_thinned.load(std::memory_order_relaxed);
    figures.held = m_heldValues;
    figures.inFlight = m_inFlightValues;
    figures.ringSkipped = m_ringSkipped.load(std::memory_order_relaxed);
    figures.discoveryConfigs = m_configs.load(std::memory_order_relaxed);
    figures.played = m_playedValues.load(std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        m_figures = figures;
    }
    // Comes after the snapshot is stored, since a receiver of the signal reads the counts from it
    // through status().
    sayCounts();
}

void MqttPublisher::sayCounts()
{
    const quint64 held = m_heldValues + m_inFlightValues;
    const quint64 lost = m_lost.load(std::memory_order_relaxed);
    // A running timer calls this again and compares the counts of that moment, so the last change
    // in a burst is still said.
    if ((held == m_saidHeld && lost == m_saidLost) || m_countsTimer.isActive())
        return;
    // If the counts were said 300 ms ago, the timer waits the remaining 700 ms.
    const qint64 wait = m_countsSaid.isValid() ? CountsSaidMs - m_countsSaid.elapsed() : 0;
    if (wait > 0) {
        m_countsTimer.start(int(wait));
        return;
    }
    m_saidHeld = held;
    m_saidLost = lost;
    m_countsSaid.start();
    emit statusChanged();
}

MqttPublisher::Status MqttPublisher::status() const
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    Status status = m_status;
    // State and reason are current, while the counts are those of the last finished pass, so the
    // two can differ for a moment.
    status.held = m_figures.held + m_figures.inFlight;
    status.lost = m_figures.lost;
    status.ringSkipped = m_figures.ringSkipped;
    return status;
}

MqttPublisher::Figures MqttPublisher::figures() const
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    return m_figures;
}

QString MqttPublisher::statusText(const Status &status)
{
    const QString lost = status.lost > 0 ? QStringLiteral(", %1 lost").arg(status.lost) : QString();
    // Why the broker cannot be reached (a TLS failure, a refused socket), when libmosquitto said.
    const QString why
        = status.reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(status.reason);
    switch (status.state) {
    case State::Off:
        return QStringLiteral("MQTT: off");
    case State::Connecting:
        // One arg() call fills in all four texts, so a percent sign with a digit inside a reason
        // is not taken for a place to fill.
        return QStringLiteral("MQTT: connecting to %1%2%3%4")
            .arg(status.broker,
                status.held > 0 ? QStringLiteral(": %1 held").arg(status.held) : QString(), lost,
                why);
    case State::Connected:
        return QStringLiteral("MQTT: connected to %1%2").arg(status.broker, lost);
    case State::BrokerLost:
        return QStringLiteral("MQTT: broker lost: %1 held, %2 lost%3")
            .arg(status.held)
            .arg(status.lost)
            .arg(why);
    case State::Refused:
        return QStringLiteral("MQTT: refused: %1%2").arg(status.reason, lost);
    case State::NotAnswering:
        return QStringLiteral("MQTT: broker not answering: %1 held, %2 lost%3")
            .arg(status.held)
            .arg(status.lost)
            .arg(why);
    }
    return QString();
}
