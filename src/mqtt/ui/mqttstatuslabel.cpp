#include "mqtt/ui/mqttstatuslabel.h"

#include "mqtt/mqttservice.h"

MqttStatusLabel::MqttStatusLabel(MqttService *service, QWidget *parent)
    : QLabel(parent)
    , m_service(service)
{
    setObjectName(QStringLiteral("mqttStatus"));
    if (m_service && m_service->publisher())
        connect(m_service->publisher(), &MqttPublisher::statusChanged, this,
            &MqttStatusLabel::refresh, Qt::QueuedConnection);
    refresh();
}

void MqttStatusLabel::refresh()
{
    const MqttPublisher::Status status = m_service ? m_service->status() : MqttPublisher::Status();
    setText(MqttPublisher::statusText(status));
    setToolTip(status.reason.isEmpty() ? QString() : status.reason);
}
