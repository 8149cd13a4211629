/*
 * Builds a form of two combo boxes and a spin box and ties each to a stored setting through a
 * SettingsBinder, which does the loading and keeping. Its changed signal makes UnitSystem read the
 * settings again, so the page holds no values beyond its widgets. The constructor does it all, in
 * order: widgets, binds, load, connection.
 */
#include "shell/ui/unitsettingspage.h"

#include "core/settingsbinder.h"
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
    // The position matters, not only the data: an entry inserted in the middle would make numbers
    // already stored select a different system. The mixture box follows the same rule.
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
    m_stoichRatio->setDecimals(2);
    // One step turns 14.7 into 14.8; the two decimals still let 14.68 be typed.
    m_stoichRatio->setSingleStep(0.1);
    m_stoichRatio->setToolTip(tr("Petrol 14.7, diesel 14.5, E85 9.8, methanol 6.4, LPG 15.5"));
    form->addRow(tr("Stoichiometric ratio of the fuel:"), m_stoichRatio);

    layout->addWidget(SettingsFormParts::newLabel(
        tr("Windows, browser pages and the chat's answers show values in these units. CSV logs "
           "and the session database keep every value as it was measured, with its unit."),
        "unitsNote", this));
    layout->addStretch(1);

    // The entries are in the order of the stored numbers, so an entry's index is its value.
    auto *binder = new SettingsBinder(this, SettingsBinder::Keep::AtOnce);
    binder->bind(m_system, SettingsKeys::UiUnitSystem);
    binder->bind(m_mixture, SettingsKeys::UiMixtureUnit);
    binder->bind(m_stoichRatio, SettingsKeys::UiStoichRatio);
    // Comes after the binds, so that there are widgets to fill, and before the connection below,
    // so that a change announced while filling does not reach UnitSystem.
    binder->load();
    // The running program follows what was just kept.
    connect(binder, &SettingsBinder::changed, this,
        [] { UnitSystem::setCurrent(UnitSystem::fromSettings()); });
}
