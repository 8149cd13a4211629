#pragma once
// The editor of one dashboard widget: its kind, the result it shows (picked from the results of
// the jobs received so far, or typed), its label, range, unit and decimals, its warning and danger
// limits (empty: none) and its colours. A picked result takes the unit the user's unit system
// shows it in, with that unit's range; the range and the limits are typed in the widget's unit,
// and restated when the unit changes to another of the same quantity. GUI thread.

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
    // The unit field names unit now: the range and the limits, typed in the unit before, are
    // restated in it where the unit system knows how.
    void changeUnit(const QString &unit);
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
    QString m_rangeUnit; // the unit the range and the limits are typed in
    QSpinBox *m_decimals;
    QLineEdit *m_limits[4];
    QPushButton *m_colours[3];
    QSpinBox *m_plotSeconds;
    QCheckBox *m_vertical;
};
