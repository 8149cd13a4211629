#pragma once
// A subscriber of the tests, on libmosquitto with its own network thread: subscribes to one
// filter at QoS 1 and keeps every message (topic, payload, retain flag) in arrival order. With a
// persistent session (a fixed client id, clean session off) the broker keeps what arrives while
// it is away, across a restart with its store; the loop reconnects by itself. Any thread reads.

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <mutex>

struct mosquitto;

class MqttTestSubscriber
{
public:
    struct Message
    {
        QByteArray topic;
        QByteArray payload;
        bool retained = false;
    };

    // clientId empty: a clean session with a made-up id.
    MqttTestSubscriber(quint16 port, const QByteArray &filter, const QByteArray &clientId = {});
    ~MqttTestSubscriber();

    // Waits (bounded, events) until the broker confirmed the subscription.
    bool waitSubscribed();
    QList<Message> messages() const;
    int count() const;
    // The last message of a topic; empty topic when none came.
    Message last(const QByteArray &topic) const;

private:
    static void onConnect(mosquitto *, void *self, int code);
    static void onSubscribe(mosquitto *, void *self, int, int, const int *);
    static void onMessage(mosquitto *, void *self, const struct mosquitto_message *message);

    mosquitto *m_mosq = nullptr;
    QByteArray m_filter;
    mutable std::mutex m_mutex;
    QList<Message> m_messages;
    std::atomic<bool> m_subscribed{false};
};
