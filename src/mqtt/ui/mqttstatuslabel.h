#pragma once
// The status bar's MQTT state: off, connecting, connected, broker lost with the values held and
// lost, or the broker's refusal. Reads the service's status once a second and when the publisher
// says its state changed. GUI thread.

#include <QLabel>
#include <QTimer>

class MqttService;

class MqttStatusLabel : public QLabel
{
    Q_OBJECT

public:
    explicit MqttStatusLabel(MqttService *service, QWidget *parent = nullptr);

    void refresh();

private:
    MqttService *m_service = nullptr;
    QTimer m_timer;
};
