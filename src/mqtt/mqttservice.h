#pragma once
// The program's MQTT publishing: the publisher on a thread of its own, started from the settings
// when they enable it and again whenever they are applied. AppServices owns it; the status bar
// reads status(). Lives on the GUI thread; the publisher's work never runs there (a connect, its
// name look-up and the flush at stop run on the publisher's thread).

#include "core/threadendmark.h"
#include "mqtt/mqttpublisher.h"

#include <QObject>
#include <QThread>

class MqttService : public QObject
{
    Q_OBJECT

public:
    explicit MqttService(QObject *parent = nullptr);
    // shutDown, when it has not run yet.
    ~MqttService() override;

    // Reads the settings (and the password) and starts, restarts or stops the publisher to
    // match. Returns at once.
    void applySettings();
    // Stops the publisher (its flush is bounded, MqttPublisher::StopFlushMs) and ends the thread.
    void shutDown();

    MqttPublisher::Status status() const;
    MqttPublisher *publisher() const { return m_publisher; }

private:
    QThread m_thread;
    // Its end seen by the thread sanitizer too: what the thread read and wrote comes before us.
    morva::ThreadEndMark m_threadEnd{&m_thread};
    MqttPublisher *m_publisher = nullptr; // deleted on its thread as the thread ends
    bool m_shutDown = false;
};
