#pragma once
// The form that edits the CSV logging options: holds one LoggingSettings record, loads it from the
// settings file when built, mirrors it in its controls and keeps each change of the user in the
// settings file the moment it is made, so that however the window is closed nothing is lost and
// the next log uses it. A field the user changes reaches every other form of the process at once,
// which reports it as a change, so that every logging window's next log uses it. Only changes made
// by the user are written; refreshing the controls from the record is silent. GUI thread.

#include "logging/loggingsettings.h"

#include <QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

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
    // One field of the record as the form shows and keeps it.
    struct Field
    {
        QWidget *control;
        std::function<void()> toRecord;
        std::function<void()> toControl;
        // Writes the record's value under the field's key; false when the file refused it.
        std::function<bool()> keep;
        // Takes the field's value from another form's record.
        std::function<void(const LoggingSettings &)> take;
    };

    // The form's fields, one line each: control, the record's member, its settings key.
    void bindFields();
    void bind(QCheckBox *box, bool LoggingSettings::*member, const SettingsKeys::Key &key);
    void bind(QComboBox *combo, qint32 LoggingSettings::*member, const SettingsKeys::Key &key);
    void bind(QComboBox *combo, QString LoggingSettings::*member, const SettingsKeys::Key &key);
    void bind(QSpinBox *spin, qint32 LoggingSettings::*member, const SettingsKeys::Key &key);
    void bind(QLineEdit *edit, QString LoggingSettings::*member, const SettingsKeys::Key &key);
    // The field's control shown by set, read by get, reported by its signal changed.
    template <typename Control, typename Value, typename Signal, typename Get, typename Set>
    void bindField(Control *control, Value LoggingSettings::*member, const SettingsKeys::Key &key,
        Signal changed, Get get, Set set);
    void onFieldChanged(size_t index);
    // Another form kept the field at index of its record: shown here and reported.
    void takeField(size_t index, const LoggingSettings &from);

    void copyControlsToSettings();
    void refreshControls();
    void rebuildPrefixList();

    Ui::LoggingSettingsWidget *m_ui;
    LoggingSettings m_settings;
    std::vector<Field> m_fields;
    // A refused write is said once per form, not at every key stroke.
    bool m_writeFailureShown = false;
    // Set while the form itself writes its controls, so that their notifications stay silent.
    bool m_refreshing = false;
};
