/*
 * Runs a libmosquitto client whose callbacks, on the library's network thread, fill a list that
 * the test reads. onConnect() subscribes, onSubscribe() raises the flag waitSubscribed() waits
 * for, and onMessage() appends under m_mutex, which the readers take too.
 */
#include "mqtttestsubscriber.h"

#include "trytimeout.h"

#include <mosquitto.h>

MqttTestSubscriber::MqttTestSubscriber(
    quint16 port, const QByteArray &filter, const QByteArray &clientId)
    : m_filter(filter)
{
    mosquitto_lib_init();
    // libmosquitto makes up an id only for a clean session, so both arguments hang on the same
    // test. The last one, this, comes back to the callbacks as self.
    m_mosq = mosquitto_new(
        clientId.isEmpty() ? nullptr : clientId.constData(), clientId.isEmpty(), this);
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_reconnect_delay_set(m_mosq, 1, 1, false);
    // Callbacks are set before the loop thread starts, so it finds them in place from its first
    // event.
    mosquitto_connect_callback_set(m_mosq, &MqttTestSubscriber::onConnect);
    mosquitto_subscribe_callback_set(m_mosq, &MqttTestSubscriber::onSubscribe);
    mosquitto_message_callback_set(m_mosq, &MqttTestSubscriber::onMessage);
    mosquitto_connect_async(m_mosq, "127.0.0.1", port, 30);
    mosquitto_loop_start(m_mosq);
}

MqttTestSubscriber::~MqttTestSubscriber()
{
    // The order matters: without force, loop_stop waits for the thread, which ends only after a
    // disconnect. Destroying comes last, when no callback can run any more.
    mosquitto_disconnect(m_mosq);
    mosquitto_loop_stop(m_mosq, false);
    mosquitto_destroy(m_mosq);
}

bool MqttTestSubscriber::waitSubscribed()
{
    // The flag is not lowered on a lost connection: after a reconnect this returns true from the
    // earlier confirmation.
    return morvatest::waitUntil([this] { return m_subscribed.load(); }, 10000);
}

namespace {

// A copy that shares no data with the kept one: the list is appended to on the network thread,
// and Qt's shared data would tie the copy to it.
MqttTestSubscriber::Message ownCopy(const MqttTestSubscriber::Message &message)
{
    return {QByteArray(message.topic.constData(), message.topic.size()),
        QByteArray(message.payload.constData(), message.payload.size()), message.retained};
}

} // namespace

QList<MqttTestSubscriber::Message> MqttTestSubscriber::messages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<Message> copy;
    copy.reserve(m_messages.size());
    for (const Message &message : m_messages)
        copy.append(ownCopy(message));
    return copy;
}

int MqttTestSubscriber::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_messages.size());
}

MqttTestSubscriber::Message MqttTestSubscriber::last(const QByteArray &topic) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Walks from the newest: with payloads 1 and then 2 on the topic, 2 is returned.
    for (auto it = m_messages.crbegin(); it != m_messages.crend(); ++it) {
        if (it->topic == topic)
            return ownCopy(*it);
    }
    return {};
}

void MqttTestSubscriber::onConnect(mosquitto *mosq, void *self, int code)
{
    auto *subscriber = static_cast<MqttTestSubscriber *>(self);
    // Runs on each accepted connection, so a clean session, which the broker forgets on
    // disconnect, gets its filter back after a reconnect.
    if (code == 0)
        mosquitto_subscribe(mosq, nullptr, subscriber->m_filter.constData(), 1);
}

void MqttTestSubscriber::onSubscribe(mosquitto *, void *self, int, int, const int *)
{
    static_cast<MqttTestSubscriber *>(self)->m_subscribed.store(true);
}

void MqttTestSubscriber::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *subscriber = static_cast<MqttTestSubscriber *>(self);
    Message kept;
    kept.topic = QByteArray(message->topic);
    // Copied by length, since a payload may hold zero bytes, and because the library frees the
    // message after the callback.
    kept.payload = QByteArray(static_cast<const char *>(message->payload), message->payloadlen);
    kept.retained = message->retain;
    std::lock_guard<std::mutex> lock(subscriber->m_mutex);
    subscriber->m_messages.push_back(std::move(kept));
}
