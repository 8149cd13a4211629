#pragma once
// The editor of one dashboard widget: its kind, the result it shows (picked from the results of
// the jobs received so far, or typed), its label, range, unit and decimals, its warning and danger
// limits (empty: none) and its colours. GUI thread.

#include "core/cjob.h"
#include "gpu/dashboard/dashboardwidgetdef.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

class DashboardWidgetDialog : public QDialog
{
    Q_OBJECT

public:
    // jobs: the results offered for binding (each job's numeric results).
    DashboardWidgetDialog(const DashboardWidgetDef &widget, const QList<CJob> &jobs,
        QWidget *parent = nullptr);

    // The widget as the fields say (its cells as given).
    DashboardWidgetDef widget() const;

private:
    void onResultPicked(int index);
    QPushButton *colourButton(const QColor &colour);
    static QColor colourOf(const QPushButton *button);

    DashboardWidgetDef m_start;
    QComboBox *m_kind;
    QComboBox *m_pick;
    QLineEdit *m_job;
    QLineEdit *m_result;
    QLineEdit *m_label;
    QDoubleSpinBox *m_minimum;
    QDoubleSpinBox *m_maximum;
    QLineEdit *m_unit;
    QSpinBox *m_decimals;
    QLineEdit *m_limits[4];
    QPushButton *m_colours[3];
    QSpinBox *m_plotSeconds;
    QCheckBox *m_vertical;
};
