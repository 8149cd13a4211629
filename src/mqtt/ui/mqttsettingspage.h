#pragma once
// The settings window's "MQTT" page: whether live values go to an MQTT broker, the broker and its
// TLS files, the user and password (the password goes to the secret store, never to the settings
// file), the topic prefix and vehicle name, QoS, retain, Home Assistant discovery, the units, the
// bounds and the keep-alive. The dialog keeps the page with its other fields when it closes
// (save); the publisher then picks the settings up. GUI thread.

#include "mqtt/mqttsettings.h"

#include <QWidget>

class QCheckBox;
class SettingsBinder;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

class MqttSettingsPage : public QWidget
{
    Q_OBJECT

public:
    explicit MqttSettingsPage(QWidget *parent = nullptr);

    // The fields as settings (the password apart).
    MqttSettings fields() const;
    // Whether a field differs from what was stored when the page was made, or a password was typed.
    bool changed() const;
    // Writes the fields and a typed password when something changed; false with error (also
    // shown on the page) when a field is not usable or a store refused.
    bool save(QString *error = nullptr);

private:
    void showProblem();
    // Ties the plain fields to their rows of the settings table (the password and Units apart).
    void bindRows();

    MqttSettings m_opened;
    SettingsBinder *m_binder = nullptr;
    bool m_passwordStored = false;
    QCheckBox *m_enabled = nullptr;
    QLineEdit *m_host = nullptr;
    QSpinBox *m_port = nullptr;
    QCheckBox *m_tls = nullptr;
    QLineEdit *m_caFile = nullptr;
    QLineEdit *m_certFile = nullptr;
    QLineEdit *m_keyFile = nullptr;
    QLineEdit *m_user = nullptr;
    QLineEdit *m_password = nullptr;
    QLineEdit *m_prefix = nullptr;
    QLineEdit *m_vehicle = nullptr;
    QComboBox *m_qos = nullptr;
    QCheckBox *m_retain = nullptr;
    QComboBox *m_units = nullptr;
    QSpinBox *m_minInterval = nullptr;
    QSpinBox *m_holdLimit = nullptr;
    QSpinBox *m_inFlight = nullptr;
    QSpinBox *m_keepAlive = nullptr;
    QCheckBox *m_discovery = nullptr;
    QLineEdit *m_discoveryPrefix = nullptr;
    QLabel *m_status = nullptr;
};
