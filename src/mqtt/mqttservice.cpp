/*
 * Runs an MQTT publisher on a thread of its own and steers it by posting work to that thread.
 * Applying the settings posts a job that loads them there and then starts, restarts or stops the
 * publisher. Shutting down posts a stop, ends the thread and drops the pointer, and settings
 * applied after that are ignored.
 */
#include "mqtt/mqttservice.h"

#include "core/morvalog.h"
#include "core/tsanannotations.h"
#include "mqtt/mqttsettings.h"

MqttService::MqttService(QObject *parent)
    : QObject(parent)
{
    m_thread.setObjectName(QStringLiteral("mqtt"));
    // Made without a parent, since Qt refuses to move an object that has one to another thread.
    m_publisher = new MqttPublisher;
    m_publisher->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_publisher, &QObject::deleteLater);
    m_thread.start();
}

MqttService::~MqttService()
{
    shutDown();
}

void MqttService::applySettings()
{
    if (m_shutDown || !m_publisher)
        return;
    MqttPublisher *publisher = m_publisher;
    // The job captures the pointer and not this service, so it touches no member from the
    // publisher's thread.
    morva::tsan::postCall(publisher, [publisher] {
        QString error;
        const MqttSettings settings = MqttSettings::load(true, &error);
        if (!error.isEmpty())
            MLOG_WARN("mqtt",
                QStringLiteral("The MQTT password could not be read from the secret store: %1")
                    .arg(error));
        // Unchanged settings keep the connection (and what it holds) as it is.
        if (!settings.enabled)
            publisher->stop();
        else if (!publisher->isRunning() || publisher->settings() != settings)
            publisher->start(settings);
    });
}

void MqttService::shutDown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    MqttPublisher *publisher = m_publisher;
    morva::tsan::postCall(publisher, [publisher] { publisher->stop(); });
    m_thread.quit();
    // The stop's flush is bounded; the wait leaves it room and a reconnect pause's wake-up.
    if (!m_threadEnd.wait(QDeadlineTimer(MqttPublisher::StopFlushMs + 3000))) {
        MLOG_WARN("mqtt", QStringLiteral("The MQTT thread did not end within its bound"));
        return;
    }
    // From here status() gives a default Status instead of reading a deleted object.
    m_publisher = nullptr;
}

MqttPublisher::Status MqttService::status() const
{
    return m_publisher ? m_publisher->status() : MqttPublisher::Status();
}
