#pragma once
// Edits the two poll timing values of the 14Point7 source by hand: Apply emits them as a timing
// record and hands them to every 14Point7 source the source manager holds, so a running source
// polls at the new pace from its next poll. GUI thread.

#include "sources/q14point7timingsettings.h"

#include <QWidget>

#include <memory>

namespace Ui {
class Q14Point7SettingsAdjuster;
}

class Q14Point7SettingsAdjuster : public QWidget
{
    Q_OBJECT

public:
    explicit Q14Point7SettingsAdjuster(QWidget *parent = nullptr);
    ~Q14Point7SettingsAdjuster() override;

    Q14point7TimingSettings settings() const { return m_settings; }

signals:
    void settingsChanged(Q14point7TimingSettings settings);

private slots:
    void on_pushButton_clicked();

private:
    std::unique_ptr<Ui::Q14Point7SettingsAdjuster> ui;
    Q14point7TimingSettings m_settings;
};
