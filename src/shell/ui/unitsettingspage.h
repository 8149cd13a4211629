#pragma once
// The settings window's "Units" page: the unit system values are shown in (as measured, metric or
// imperial), mixture as lambda or air/fuel ratio, and the fuel's stoichiometric ratio. Each change
// is kept and takes effect at once, with no Apply. GUI thread.

#include <QWidget>

class QComboBox;
class QDoubleSpinBox;

class UnitSettingsPage : public QWidget
{
    Q_OBJECT

public:
    explicit UnitSettingsPage(QWidget *parent = nullptr);

private:
    QComboBox *m_system = nullptr;
    QComboBox *m_mixture = nullptr;
    QDoubleSpinBox *m_stoichRatio = nullptr;
};
