#pragma once
// The form that edits the CSV logging options: holds one LoggingSettings record, loads it from the
// settings file when built, mirrors it in its controls and keeps each change of the user in the
// settings file the moment it is made, so that however the window is closed nothing is lost and
// the next log uses it. A field the user changes reaches every other form of the process at once,
// which reports it as a change, so that every logging window's next log uses it. Only changes made
// by the user are written; refreshing the controls from the record is silent. GUI thread.

#include "logging/loggingsettings.h"

#include <QWidget>

class SettingsBinder;

namespace SettingsKeys {
struct Key;
}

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

protected:
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void on_pushButton_2_clicked();

private:
    // The form's controls, one line each: the control and its row of the settings table.
    void bindFields();
    // The user changed the control of row: the record takes it, the settings file keeps it and
    // every other form shows it.
    void onRowChanged(const SettingsKeys::Key &row);
    // Another form kept value under row: shown here and reported.
    void takeRow(const SettingsKeys::Key &row, const QVariant &value);

    void copyControlsToSettings();
    void refreshControls();
    void rebuildPrefixList();

    Ui::LoggingSettingsWidget *m_ui;
    LoggingSettings m_settings;
    SettingsBinder *m_binder;
    // A refused write is said once per form, not at every key stroke.
    bool m_writeFailureShown = false;
    // Set while the form itself writes its controls, so that their notifications stay silent.
    bool m_refreshing = false;
};
