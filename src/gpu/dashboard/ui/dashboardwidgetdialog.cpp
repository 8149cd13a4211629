/*
 * Edits one dashboard widget in a form: the constructor fills the fields from a definition, and
 * widget() reads them back into a copy of it. The range and the limits are numbers in the unit
 * held by m_rangeUnit, and changeUnit restates them when that unit changes, either by typing or by
 * picking a received result. Limits are plain text, where an empty field means none. The dialog
 * changes only its own fields, so the caller has to take the outcome from widget().
 */
#include "gpu/dashboard/ui/dashboardwidgetdialog.h"

#include "core/unitscale.h"
#include "core/unitsystem.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QDoubleValidator>
#include <QFormLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>

#include <cmath>

namespace {

// LimitTitles, LimitMembers and m_limits share one index, so a change of order in one must be made
// in the others. The same holds for the two colour tables and m_colours.
const char *const LimitTitles[] = {"Warning at or below", "Warning at or above",
    "Danger at or below", "Danger at or above"};

double DashboardWidgetDef::*const LimitMembers[] = {&DashboardWidgetDef::warningLow,
    &DashboardWidgetDef::warningHigh, &DashboardWidgetDef::dangerLow,
    &DashboardWidgetDef::dangerHigh};

QColor DashboardWidgetDef::*const ColourMembers[]
    = {&DashboardWidgetDef::colour, &DashboardWidgetDef::warningColour,
        &DashboardWidgetDef::dangerColour};
const char *const ColourTitles[] = {"Colour", "Warning colour", "Danger colour"};

// Range and decimals must be set before the value: a fresh QDoubleSpinBox stops at 99.99 and
// rounds to two decimals, so 8000 would be cut on the way in.
QDoubleSpinBox *rangeBox(double value)
{
    auto *box = new QDoubleSpinBox;
    box->setRange(-1e9, 1e9);
    box->setDecimals(3);
    box->setValue(value);
    return box;
}

} // namespace

// The fields are created without a parent. Adding them to the form hands them to the dialog, which
// then deletes them.
DashboardWidgetDialog::DashboardWidgetDialog(
    const DashboardWidgetDef &widget, const QList<CJob> &jobs, QWidget *parent)
    : QDialog(parent)
    , m_start(widget)
{
    setWindowTitle(tr("Dashboard widget"));
    auto *form = new QFormLayout(this);
    m_kind = new QComboBox;
    // The entries are added in the order of the enum, so an entry's index is its Kind.
    // setCurrentIndex here and the cast in widget() both rely on that.
    for (int k = 0; k < DashboardWidgetDef::KindCount; ++k)
        m_kind->addItem(DashboardWidgetDef::kindTitle(DashboardWidgetDef::Kind(k)));
    m_kind->setCurrentIndex(int(widget.kind));
    form->addRow(tr("Kind"), m_kind);

    m_pick = new QComboBox;
    m_pick->addItem(tr("(pick a result received)"));
    for (const CJob &job : jobs)
        for (const CJobResult &result : job.results) {
            if (result.format == CJobResult::FormatText
                || result.format == CJobResult::FormatBinary)
                continue;
            const QString name = QString::fromStdString(result.name);
            // The item carries job, result name and unit as its data, so nothing has to be parsed
            // out of the visible text. The first entry has no data.
            m_pick->addItem(job.getName() + QStringLiteral(" / ") + name,
                QStringList{job.getName(), name, QString::fromStdString(result.unit)});
        }
    // activated comes only from a choice by the user, so filling the list does not overwrite the
    // widget's fields.
    connect(m_pick, &QComboBox::activated, this, &DashboardWidgetDialog::onResultPicked);
    form->addRow(tr("Result"), m_pick);
    m_job = new QLineEdit(widget.jobName);
    m_result = new QLineEdit(widget.resultName);
    form->addRow(tr("Job"), m_job);
    form->addRow(tr("Result name"), m_result);
    m_label = new QLineEdit(widget.label);
    m_label->setPlaceholderText(tr("the result's name"));
    form->addRow(tr("Label"), m_label);
    m_minimum = rangeBox(widget.minimum);
    m_maximum = rangeBox(widget.maximum);
    form->addRow(tr("Minimum"), m_minimum);
    form->addRow(tr("Maximum"), m_maximum);
    m_unit = new QLineEdit(widget.unit);
    m_unit->setPlaceholderText(tr("as the result comes"));
    // Must match the numbers just filled in, since the first change of unit converts from it.
    m_rangeUnit = widget.unit;
    // editingFinished comes on Enter or when the field loses focus, not on each key, so a
    // half-typed unit never converts the numbers.
    connect(m_unit, &QLineEdit::editingFinished, this,
        [this] { changeUnit(m_unit->text().trimmed()); });
    form->addRow(tr("Unit"), m_unit);
    m_decimals = new QSpinBox;
    m_decimals->setRange(0, 9);
    m_decimals->setValue(widget.decimals);
    form->addRow(tr("Decimals"), m_decimals);
    for (int i = 0; i < 4; ++i) {
        const double limit = widget.*LimitMembers[i];
        m_limits[i] = new QLineEdit(std::isnan(limit) ? QString() : QString::number(limit, 'g', 12));
        m_limits[i]->setPlaceholderText(tr("none"));
        auto *validator = new QDoubleValidator(m_limits[i]);
        // The limits are written and parsed with a decimal point, so the validator must not follow
        // the user's locale, where a comma may be expected.
        validator->setLocale(QLocale::c());
        m_limits[i]->setValidator(validator);
        form->addRow(tr(LimitTitles[i]), m_limits[i]);
    }
    for (int i = 0; i < 3; ++i) {
        m_colours[i] = colourButton(widget.*ColourMembers[i]);
        form->addRow(tr(ColourTitles[i]), m_colours[i]);
    }
    m_plotSeconds = new QSpinBox;
    // At least one second, because drawPlot divides by this time.
    m_plotSeconds->setRange(1, 3600);
    m_plotSeconds->setSuffix(tr(" s"));
    m_plotSeconds->setValue(widget.plotSeconds);
    form->addRow(tr("Plot shows"), m_plotSeconds);
    m_vertical = new QCheckBox(tr("Bar grows upwards"));
    m_vertical->setChecked(widget.vertical);
    form->addRow(QString(), m_vertical);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

void DashboardWidgetDialog::onResultPicked(int index)
{
    const QStringList picked = m_pick->itemData(index).toStringList();
    // The placeholder entry yields an empty list, and the fields stay as they are.
    if (picked.size() != 3)
        return;
    m_job->setText(picked.at(0));
    m_result->setText(picked.at(1));
    // The unit the user reads the result in (the 14Point7's AFR as lambda, boost in hPa as psi
    // under imperial), so that its range and limits are judged in it.
    const QString unit = UnitSystem::convert(0.0, picked.at(2), UnitSystem::current()).unit;
    m_unit->setText(unit);
    // setText does not emit editingFinished, so the conversion is called by hand. It also restates
    // limits the user has already set.
    changeUnit(unit);
    const UnitScale scale = UnitScale::of(unit);
    // For a unit without a known scale the range stays as changeUnit left it, and so do the
    // decimals.
    if (scale.known) {
        m_minimum->setValue(scale.minimum);
        m_maximum->setValue(scale.maximum);
        m_decimals->setValue(scale.decimals);
    }
}

void DashboardWidgetDialog::changeUnit(const QString &unit)
{
    if (unit == m_rangeUnit)
        return;
    const UnitSystem::Linear linear
        = UnitSystem::between(m_rangeUnit, unit, UnitSystem::current().stoichRatio);
    // Taken over even if no conversion is known: the numbers then stay as they are and count as
    // being in the new unit from here on.
    m_rangeUnit = unit;
    if (!linear.known || (linear.factor == 1.0 && linear.offset == 0.0))
        return;
    // Restated, never reinterpreted: 17 AFR becomes 1.156 lambda, not 17 lambda.
    const double low = linear.apply(m_minimum->value());
    const double high = linear.apply(m_maximum->value());
    // A conversion with a negative factor turns the range round, so the ends are sorted again: 0
    // to 10 with a factor of -1 becomes -10 to 0.
    m_minimum->setValue(qMin(low, high));
    m_maximum->setValue(qMax(low, high));
    for (QLineEdit *limit : m_limits) {
        bool ok = false;
        const double value = QLocale::c().toDouble(limit->text().trimmed(), &ok);
        // An empty limit does not parse and stays empty.
        if (ok)
            limit->setText(UnitSystem::text(linear.apply(value)));
    }
}

// The button's "colour" property holds the value, and the text and background only show it. Both
// must be set again with each new colour, and colourOf reads the property alone.
QPushButton *DashboardWidgetDialog::colourButton(const QColor &colour)
{
    auto *button = new QPushButton(colour.name());
    button->setProperty("colour", colour);
    button->setStyleSheet(QStringLiteral("background-color:%1").arg(colour.name()));
    connect(button, &QPushButton::clicked, this, [this, button] {
        const QColor chosen = QColorDialog::getColor(colourOf(button), this);
        // Cancelling the colour dialog returns an invalid colour, and the old one is kept.
        if (!chosen.isValid())
            return;
        button->setProperty("colour", chosen);
        button->setText(chosen.name());
        button->setStyleSheet(QStringLiteral("background-color:%1").arg(chosen.name()));
    });
    return button;
}

QColor DashboardWidgetDialog::colourOf(const QPushButton *button)
{
    return button->property("colour").value<QColor>();
}

DashboardWidgetDef DashboardWidgetDialog::widget() const
{
    // Starting from the definition passed in keeps what the form has no field for, such as the
    // widget's cells.
    DashboardWidgetDef w = m_start;
    w.kind = DashboardWidgetDef::Kind(m_kind->currentIndex());
    w.jobName = m_job->text().trimmed();
    w.resultName = m_result->text().trimmed();
    w.label = m_label->text().trimmed();
    w.minimum = m_minimum->value();
    w.maximum = m_maximum->value();
    // A unit typed but not yet confirmed names the unit of the numbers as they stand.
    w.unit = m_unit->text().trimmed();
    w.decimals = m_decimals->value();
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const double limit = QLocale::c().toDouble(m_limits[i]->text().trimmed(), &ok);
        w.*LimitMembers[i] = ok ? limit : DashboardWidgetDef::NoLimit;
    }
    for (int i = 0; i < 3; ++i)
        w.*ColourMembers[i] = colourOf(m_colours[i]);
    w.plotSeconds = m_plotSeconds->value();
    w.vertical = m_vertical->isChecked();
    return w;
}
