#include "mqtt/mqttclient.h"

#include "mqtt/mqttsettings.h"

#include <QSysInfo>
#include <QUuid>

#include <mosquitto.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>
#include <mutex>

namespace {

void initLibrary()
{
    // Once per process; mosquitto_lib_cleanup is left to the process's end, as clients of other
    // threads may still run while one ends.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

QByteArray optional(const QString &path)
{
    return path.isEmpty() ? QByteArray() : path.toLocal8Bit();
}

const char *orNull(const QByteArray &bytes)
{
    return bytes.isEmpty() ? nullptr : bytes.constData();
}

} // namespace

MqttClient::MqttClient(Events events)
    : m_events(std::move(events))
{
    initLibrary();
}

MqttClient::~MqttClient()
{
    stop();
    {
        // A client whose stop() had nothing to say (never connected) still ends its thread.
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopAsked = true;
        m_stopWake.notify_all();
    }
    if (m_loop.joinable())
        m_loop.join();
    if (m_mosq)
        mosquitto_destroy(m_mosq);
}

bool MqttClient::start(const MqttSettings &settings, const QByteArray &statusTopic, QString *error)
{
    const auto fail = [error](const QString &why, int rc) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(why, errorText(rc));
        return false;
    };
    m_statusTopic = statusTopic;
    // Unique per run: a second program of the same vehicle must not push this one off the broker.
    const QByteArray clientId = QStringLiteral("morva-%1-%2")
                                    .arg(QSysInfo::machineHostName().left(20),
                                        QUuid::createUuid().toString(QUuid::Id128).left(12))
                                    .toUtf8();
    m_mosq = mosquitto_new(clientId.constData(), true, this);
    if (!m_mosq)
        return fail(QStringLiteral("The MQTT client could not be made"), MOSQ_ERR_NOMEM);
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(m_mosq, MaxInFlight);
    // Our thread runs the loop: libmosquitto's publish only queues and wakes it.
    mosquitto_threaded_set(m_mosq, true);
    mosquitto_connect_callback_set(m_mosq, &MqttClient::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttClient::onDisconnect);
    mosquitto_publish_callback_set(m_mosq, &MqttClient::onPublish);
    mosquitto_log_callback_set(m_mosq, &MqttClient::onLog);
    if (!settings.user.isEmpty()) {
        const QByteArray user = settings.user.toUtf8();
        const QByteArray password = settings.password.toUtf8();
        const int rc = mosquitto_username_pw_set(
            m_mosq, user.constData(), settings.password.isEmpty() ? nullptr : password.constData());
        if (rc != MOSQ_ERR_SUCCESS)
            return fail(QStringLiteral("The user name was refused"), rc);
    }
    if (settings.tls) {
        const QByteArray ca = optional(settings.caFile);
        const QByteArray cert = optional(settings.certFile);
        const QByteArray key = optional(settings.keyFile);
        const int rc
            = mosquitto_tls_set(m_mosq, orNull(ca), nullptr, orNull(cert), orNull(key), nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return fail(QStringLiteral("The TLS files were refused"), rc);
    }
    static const char offline[] = "offline";
    int rc = mosquitto_will_set(
        m_mosq, m_statusTopic.constData(), int(sizeof offline - 1), offline, 1, true);
    if (rc != MOSQ_ERR_SUCCESS)
        return fail(QStringLiteral("The will was refused"), rc);
    const QByteArray host = settings.host.toUtf8();
    m_lastError.clear();
    m_capturing = true;
    m_keepAliveSeconds = settings.keepAliveSeconds;
    rc = mosquitto_connect_async(m_mosq, host.constData(), settings.port, m_keepAliveSeconds);
    const int connectErrno = errno;
    m_capturing = false;
    const QString where
        = QStringLiteral("Cannot connect to %1:%2").arg(settings.host).arg(settings.port);
    // A TLS handshake that fails (a broker certificate the CA file does not vouch for, a client
    // certificate the broker wants and does not get) fails again at every retry: it is final, said
    // with OpenSSL's own words. libmosquitto's loop would also end at the second.
    if (rc == MOSQ_ERR_TLS)
        return fail(where + QStringLiteral(" (%1)").arg(m_lastError), rc);
    if (settings.tls && rc == MOSQ_ERR_ERRNO && connectErrno == EPROTO) {
        if (error)
            *error = QStringLiteral("%1: the broker ended the TLS handshake (%2); does it want a "
                                    "client certificate?")
                         .arg(where, QString::fromLocal8Bit(std::strerror(connectErrno)));
        return false;
    }
    // A broker that is down now is tried again by the loop: only a setting it refuses is final.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_ERRNO && rc != MOSQ_ERR_NO_CONN
        && rc != MOSQ_ERR_EAI)
        return fail(where, rc);
    if (rc != MOSQ_ERR_SUCCESS && m_events.failed)
        m_events.failed(QStringLiteral("cannot reach %1:%2 (%3)")
                            .arg(settings.host)
                            .arg(settings.port)
                            .arg(errorText(rc)));
    m_where = QStringLiteral("%1:%2").arg(settings.host).arg(settings.port);
    try {
        m_loop = std::thread([this] { runLoop(); });
    } catch (const std::system_error &failure) {
        if (error)
            *error = QStringLiteral("The MQTT network thread could not start: %1")
                         .arg(QString::fromLocal8Bit(failure.what()));
        return false;
    }
    return true;
}

void MqttClient::runLoop()
{
    int delay = 0;
    // Longer than any wait libmosquitto keeps: it cuts the wait to the next keep-alive itself.
    const int quietWaitMs = (m_keepAliveSeconds + 1) * 1000;
    for (;;) {
        if (mosquitto_loop(m_mosq, quietWaitMs, 1) == MOSQ_ERR_SUCCESS)
            continue;
        // The connection is gone, never came, or a TLS handshake or the broker's protocol failed
        // (said by the log callback and the disconnect event). Every one is tried again.
        int rc = MOSQ_ERR_NO_CONN;
        while (rc != MOSQ_ERR_SUCCESS) {
            if (m_accepted.exchange(false))
                delay = 0;
            delay = delay == 0 ? 1 : std::min(delay * 2, MaxPauseSeconds);
            if (!pause(delay))
                return;
            std::lock_guard<std::mutex> lock(m_stopMutex);
            if (m_stopAsked)
                return;
            errno = 0;
            rc = mosquitto_reconnect(m_mosq);
            const int reconnectErrno = errno;
            // A TLS failure is said in OpenSSL's words by the log callback.
            if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_TLS && m_events.failed) {
                QString why = errorText(rc);
                if (rc == MOSQ_ERR_ERRNO && reconnectErrno != 0)
                    why = QString::fromLocal8Bit(std::strerror(reconnectErrno));
                m_events.failed(QStringLiteral("cannot reach %1 (%2)").arg(m_where, why));
            }
        }
    }
}

bool MqttClient::pause(int seconds)
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    return !m_stopWake.wait_for(
        lock, std::chrono::seconds(seconds), [this] { return m_stopAsked; });
}

void MqttClient::stop()
{
    if (!m_mosq || m_stopped || !m_loop.joinable())
        return;
    m_stopped = true;
    std::lock_guard<std::mutex> lock(m_stopMutex);
    m_stopAsked = true;
    m_stopWake.notify_all();
    static const char offline[] = "offline";
    int mid = 0;
    mosquitto_publish(
        m_mosq, &mid, m_statusTopic.constData(), int(sizeof offline - 1), offline, 1, true);
    m_offlineMid.store(mid);
    mosquitto_disconnect(m_mosq);
}

int MqttClient::publish(
    const QByteArray &topic, const QByteArray &payload, int qos, bool retain, int *mid)
{
    *mid = 0;
    if (!m_mosq)
        return MOSQ_ERR_INVAL;
    return mosquitto_publish(
        m_mosq, mid, topic.constData(), int(payload.size()), payload.constData(), qos, retain);
}

QString MqttClient::reasonText(int connackCode)
{
    return QString::fromUtf8(mosquitto_connack_string(connackCode));
}

QString MqttClient::errorText(int mosquittoError)
{
    return QString::fromUtf8(mosquitto_strerror(mosquittoError));
}

void MqttClient::onConnect(mosquitto *mosq, void *self, int code)
{
    auto *client = static_cast<MqttClient *>(self);
    if (code == 0) {
        client->m_accepted.store(true);
        static const char online[] = "online";
        int mid = 0;
        mosquitto_publish(
            mosq, &mid, client->m_statusTopic.constData(), int(sizeof online - 1), online, 1, true);
        client->m_onlineMid.store(mid);
    }
    if (client->m_events.connected)
        client->m_events.connected(code);
}

void MqttClient::onDisconnect(mosquitto *, void *self, int code)
{
    auto *client = static_cast<MqttClient *>(self);
    if (client->m_events.disconnected)
        client->m_events.disconnected(code);
}

void MqttClient::onPublish(mosquitto *, void *self, int mid)
{
    auto *client = static_cast<MqttClient *>(self);
    // Each status id is taken back at its acknowledgement: ids wrap at 65535, and a later value
    // may get the same one.
    int expected = mid;
    if (client->m_onlineMid.compare_exchange_strong(expected, 0))
        return;
    expected = mid;
    if (client->m_offlineMid.compare_exchange_strong(expected, 0))
        return;
    if (client->m_events.published)
        client->m_events.published(mid);
}

void MqttClient::onLog(mosquitto *, void *self, int level, const char *text)
{
    auto *client = static_cast<MqttClient *>(self);
    if (level != MOSQ_LOG_ERR)
        return;
    // During the first connect, which runs on the caller's thread, the text goes into its error.
    if (client->m_capturing) {
        client->m_lastError = QString::fromUtf8(text);
        return;
    }
    if (client->m_events.failed)
        client->m_events.failed(QString::fromUtf8(text));
}
