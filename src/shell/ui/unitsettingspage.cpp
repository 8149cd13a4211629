#include "shell/ui/unitsettingspage.h"

#include "core/unitsystem.h"
#include "ediabas_setup/ui/settingsformparts.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

UnitSettingsPage::UnitSettingsPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("unitsPage"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    layout->addLayout(form);

    m_system = new QComboBox(this);
    m_system->setObjectName(QStringLiteral("unitSystemCombo"));
    m_system->addItem(tr("As measured"), int(UnitSystem::System::AsMeasured));
    m_system->addItem(tr("Metric (km/h, °C, bar, l)"), int(UnitSystem::System::Metric));
    m_system->addItem(tr("Imperial (mph, °F, psi, gal)"), int(UnitSystem::System::Imperial));
    form->addRow(tr("Unit system:"), m_system);

    m_mixture = new QComboBox(this);
    m_mixture->setObjectName(QStringLiteral("mixtureCombo"));
    m_mixture->addItem(tr("As measured"), int(UnitSystem::Mixture::AsMeasured));
    m_mixture->addItem(tr("Lambda"), int(UnitSystem::Mixture::Lambda));
    m_mixture->addItem(tr("Air/fuel ratio"), int(UnitSystem::Mixture::AirFuelRatio));
    form->addRow(tr("Mixture:"), m_mixture);

    m_stoichRatio = new QDoubleSpinBox(this);
    m_stoichRatio->setObjectName(QStringLiteral("stoichRatioSpin"));
    m_stoichRatio->setRange(5.0, 25.0);
    m_stoichRatio->setDecimals(2);
    m_stoichRatio->setSingleStep(0.1);
    m_stoichRatio->setToolTip(tr("Petrol 14.7, diesel 14.5, E85 9.8, methanol 6.4, LPG 15.5"));
    form->addRow(tr("Stoichiometric ratio of the fuel:"), m_stoichRatio);

    layout->addWidget(SettingsFormParts::newLabel(
        tr("Windows, browser pages and the chat's answers show values in these units. CSV logs "
           "and the session database keep every value as it was measured, with its unit."),
        "unitsNote", this));
    layout->addStretch(1);

    m_loading = true;
    const UnitSystem::Choice choice = UnitSystem::fromSettings();
    m_system->setCurrentIndex(m_system->findData(int(choice.system)));
    m_mixture->setCurrentIndex(m_mixture->findData(int(choice.mixture)));
    m_stoichRatio->setValue(choice.stoichRatio);
    m_loading = false;

    connect(m_system, &QComboBox::currentIndexChanged, this, &UnitSettingsPage::save);
    connect(m_mixture, &QComboBox::currentIndexChanged, this, &UnitSettingsPage::save);
    connect(m_stoichRatio, &QDoubleSpinBox::valueChanged, this, &UnitSettingsPage::save);
}

void UnitSettingsPage::save()
{
    if (m_loading)
        return;
    UnitSystem::Choice choice;
    choice.system = UnitSystem::System(m_system->currentData().toInt());
    choice.mixture = UnitSystem::Mixture(m_mixture->currentData().toInt());
    choice.stoichRatio = m_stoichRatio->value();
    UnitSystem::saveToSettings(choice);
}
