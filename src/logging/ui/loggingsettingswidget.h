#pragma once
// The form that edits the CSV logging options: holds one LoggingSettings record, loads it from the
// settings file when built, mirrors it in its controls and saves it on request. Only changes made
// by the user are reported; refreshing the controls from the record is silent. GUI thread.

#include "logging/loggingsettings.h"

#include <QWidget>

namespace Ui {
class LoggingSettingsWidget;
}

class LoggingSettingsWidget : public QWidget
{
    Q_OBJECT

public:
    explicit LoggingSettingsWidget(QWidget *parent = nullptr);
    ~LoggingSettingsWidget() override;

    LoggingSettings &settings() { return m_settings; }
    const LoggingSettings &settings() const { return m_settings; }
    void setSettings(const LoggingSettings &settings);
    void saveSettings();
    void loadSettings();

signals:
    void settingsChanged();

private slots:
    void on_pushButton_2_clicked();
    void onSettingChanged();

private:
    void copyControlsToSettings();
    void refreshControls();
    void rebuildPrefixList();

    Ui::LoggingSettingsWidget *m_ui;
    LoggingSettings m_settings;
    // Set while the form itself writes its controls, so that their notifications stay silent.
    bool m_refreshing = false;
};
