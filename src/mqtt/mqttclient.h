#pragma once
// One connection to an MQTT broker through libmosquitto, publishing only: it subscribes to
// nothing, so nothing the broker sends can reach the program beyond the acknowledgements of our
// own messages. A network thread of our own runs libmosquitto's loop and reconnects after every
// error (1 s, doubling to 10 s): libmosquitto's own threaded loop gives up for good after a TLS,
// protocol or name-lookup error, even on a broker that accepted us before and is fixed a minute
// later. Its callbacks, and so the events given here, run on that thread. The will ("offline",
// retained, QoS 1) is set on the status topic before the first connect; "online" goes out,
// retained, on every accepted connect. publish() may be called from any one thread at a time.
//
// A quiet connection costs nothing: the loop sleeps until a packet comes, a publish or a stop
// wakes it, or the keep-alive wants a ping (libmosquitto shortens the wait to that), so a broker
// that is never sent anything is pinged once a keep-alive and nothing else wakes the thread.
//
// A QoS 1 message libmosquitto took (a message id given) stays in its own queue until the broker
// acknowledges it, across reconnects: it is resent after the next connect, and published fires
// then. A QoS 0 message goes out once, or not at all when the connection is down.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

struct mosquitto;
class MqttSettings;

class MqttClient
{
public:
    struct Events
    {
        // The broker's CONNACK: 0 accepted, else its refusal (reasonText says which).
        std::function<void(int code)> connected;
        // The connection ended (0: we asked for it).
        std::function<void(int code)> disconnected;
        // The message of this id is done: acknowledged (QoS 1) or written (QoS 0).
        std::function<void(int mid)> published;
        // An error libmosquitto reported while (re)connecting: TLS and socket failures.
        std::function<void(const QString &text)> failed;
    };

    // libmosquitto's own bound of QoS 1 messages on their way: the caller keeps a smaller window
    // of its own (MqttSettings::inFlight) and holds the rest.
    static constexpr int MaxInFlight = 1000;
    // The longest pause between reconnects.
    static constexpr int MaxPauseSeconds = 10;

    MqttClient(Events events);
    // Ends the connection (see stop) and the loop.
    ~MqttClient();
    MqttClient(const MqttClient &) = delete;
    MqttClient &operator=(const MqttClient &) = delete;

    // Sets up TLS, the user, the will and starts connecting in the background. False with error
    // when libmosquitto refused a setting (a TLS file it cannot use, say).
    bool start(const MqttSettings &settings, const QByteArray &statusTopic, QString *error);
    // The status topic's "offline" and a clean disconnect (the will is then not sent), once.
    void stop();

    // libmosquitto's result (MOSQ_ERR_SUCCESS, MOSQ_ERR_NO_CONN, ...) and in mid the id it gave
    // the message (0 when it took none).
    int publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain, int *mid);

    // The broker's refusal as words ("not authorised", "bad user name or password").
    static QString reasonText(int connackCode);
    static QString errorText(int mosquittoError);

private:
    static void onConnect(mosquitto *, void *self, int code);
    static void onDisconnect(mosquitto *, void *self, int code);
    static void onPublish(mosquitto *, void *self, int mid);
    static void onLog(mosquitto *, void *self, int level, const char *text);
    // The network thread: libmosquitto's loop, and after each error a pause and a reconnect.
    void runLoop();
    // Waits the seconds given; false when stop was asked meanwhile.
    bool pause(int seconds);

    Events m_events;
    mosquitto *m_mosq = nullptr;
    int m_keepAliveSeconds = 30;
    QByteArray m_statusTopic;
    std::thread m_loop;
    QString m_where; // "host:port", for what a failed reconnect says
    // Asked under the mutex, so that a reconnect never starts after the disconnect that stops.
    std::mutex m_stopMutex;
    std::condition_variable m_stopWake;
    bool m_stopAsked = false;
    // Set by an accepted connect: the next pause starts again from a second.
    std::atomic<bool> m_accepted{false};
    // The first connect's error text, while start() runs it (before the loop's thread exists).
    bool m_capturing = false;
    QString m_lastError;
    bool m_stopped = false;
    // The ids of the status messages ("online", "offline"): their acknowledgements are ours,
    // not the caller's.
    std::atomic<int> m_onlineMid{0};
    std::atomic<int> m_offlineMid{0};
};
