#pragma once
// The status bar's MQTT state: off, connecting, connected, broker lost with the values held and
// lost, or the broker's refusal. Reads the service's status when the publisher says it changed
// (its state at once, its counts at most once a second), so a publisher at rest never wakes it.
// GUI thread.

#include <QLabel>

class MqttService;

class MqttStatusLabel : public QLabel
{
    Q_OBJECT

public:
    explicit MqttStatusLabel(MqttService *service, QWidget *parent = nullptr);

    void refresh();

private:
    MqttService *m_service = nullptr;
};
