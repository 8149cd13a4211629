#include "sources/ui/q14point7settingsadjuster.h"

#include "sources/extsourcemanager.h"
#include "sources/q14point7thread.h"

#include "ui_q14point7settingsadjuster.h"

Q14Point7SettingsAdjuster::Q14Point7SettingsAdjuster(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::Q14Point7SettingsAdjuster>())
{
    qRegisterMetaType<Q14point7TimingSettings>("Q14point7TimingSettings");
    ui->setupUi(this);
}

Q14Point7SettingsAdjuster::~Q14Point7SettingsAdjuster() = default;

void Q14Point7SettingsAdjuster::on_pushButton_clicked()
{
    // Text that is not a number reads as 0.
    m_settings.dataPause = ui->editDataPause->text().toInt();
    m_settings.readTimeout = ui->editReadTimeout->text().toInt();
    // The sources the setup window started are the manager's children; without this the values
    // would reach only whoever connected the signal, and nothing does.
    const QList<Q14Point7Thread *> sources
        = ExtSourceManager::instance()->findChildren<Q14Point7Thread *>();
    for (Q14Point7Thread *source : sources)
        source->onTimingSettingsChanged(m_settings);
    emit settingsChanged(m_settings);
}
