#include "core/settingsbinder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>

#include <algorithm>
#include <limits>

namespace {

constexpr unsigned IntMax = unsigned(std::numeric_limits<int>::max());

template <typename T> bool bounded(const SettingsKeys::Setting<T> &row)
{
    return row.minimum != row.maximum;
}

} // namespace

SettingsBinder::SettingsBinder(QObject *parent, Keep keep)
    : QObject(parent)
    , m_keep(keep)
{
}

QString SettingsBinder::labelOf(const SettingsKeys::Key &row, const char *label)
{
    if (!label)
        return QString::fromLatin1(row.key);
    return QCoreApplication::translate("SettingsKeys", label);
}

// show(value) puts a value of the row's type into the control; shown() is the control's value;
// the control's signal changed says the user changed it.
template <typename T, typename Control, typename Signal, typename Show, typename Shown>
void SettingsBinder::add(
    Control *control, Signal changed, const SettingsKeys::Setting<T> &row, Show show, Shown shown)
{
    if (row.label)
        control->setAccessibleName(labelOf(row, row.label));
    const size_t index = m_bindings.size();
    m_bindings.push_back({&row,
        [&row, show](const Read &read) { show(SettingsKeys::typedValue(row, read(row))); },
        [&row, shown](const Write &write) { return write(row, QVariant::fromValue(shown())); }});
    connect(control, changed, this, [this, index] { onEdited(index); });
}

void SettingsBinder::onEdited(size_t index)
{
    if (m_loading)
        return;
    const Binding &binding = m_bindings.at(index);
    if (m_keep == Keep::AtOnce && !binding.save(storeWrite()))
        emit keepFailed(*binding.row);
    emit changed(*binding.row);
}

void SettingsBinder::bind(QCheckBox *box, const SettingsKeys::Setting<bool> &row)
{
    if (row.label)
        box->setText(labelOf(row, row.label));
    add(
        box, &QCheckBox::toggled, row, [box](bool value) { box->setChecked(value); },
        [box] { return box->isChecked(); });
}

void SettingsBinder::bind(QSpinBox *spin, const SettingsKeys::Setting<int> &row)
{
    if (bounded(row))
        spin->setRange(row.minimum, row.maximum);
    add(
        spin, &QSpinBox::valueChanged, row, [spin](int value) { spin->setValue(value); },
        [spin] { return spin->value(); });
}

void SettingsBinder::bind(QSpinBox *spin, const SettingsKeys::Setting<unsigned> &row)
{
    // A spin box counts in int: the row's range as far as an int reaches.
    spin->setRange(bounded(row) ? int(std::min(row.minimum, IntMax)) : 0,
        bounded(row) ? int(std::min(row.maximum, IntMax)) : std::numeric_limits<int>::max());
    add(
        spin, &QSpinBox::valueChanged, row,
        [spin](unsigned value) { spin->setValue(int(std::min(value, IntMax))); },
        [spin] { return unsigned(spin->value()); });
}

void SettingsBinder::bind(QDoubleSpinBox *spin, const SettingsKeys::Setting<double> &row)
{
    if (bounded(row))
        spin->setRange(row.minimum, row.maximum);
    add(
        spin, &QDoubleSpinBox::valueChanged, row, [spin](double value) { spin->setValue(value); },
        [spin] { return spin->value(); });
}

void SettingsBinder::bind(QComboBox *combo, const SettingsKeys::Setting<int> &row)
{
    add(
        combo, &QComboBox::currentIndexChanged, row,
        [combo, &row](int value) {
            // An index the list does not have shows the default's entry.
            combo->setCurrentIndex(value >= 0 && value < combo->count() ? value : row.defaultValue);
        },
        [combo] { return combo->currentIndex(); });
}

void SettingsBinder::bind(QComboBox *combo, const SettingsKeys::Setting<SettingsKeys::Text> &row)
{
    add(
        combo, &QComboBox::currentTextChanged, row,
        [combo, &row](const QString &value) {
            if (combo->isEditable()) {
                combo->setCurrentText(value);
                return;
            }
            const auto entryOf = [combo](const QString &text) {
                const int at = combo->findData(text);
                return at >= 0 ? at : combo->findText(text);
            };
            // A value the list does not offer shows the default's entry.
            int at = entryOf(value);
            if (at < 0)
                at = entryOf(QString::fromUtf8(row.defaultValue));
            if (at >= 0)
                combo->setCurrentIndex(at);
        },
        [combo] {
            const int at = combo->currentIndex();
            const QVariant data = at >= 0 ? combo->itemData(at) : QVariant();
            if (data.isValid() && combo->currentText() == combo->itemText(at))
                return data.toString();
            return combo->currentText();
        });
}

void SettingsBinder::bind(QLineEdit *edit, const SettingsKeys::Setting<SettingsKeys::Text> &row)
{
    bindText(edit, row);
}

void SettingsBinder::bind(QLineEdit *edit, const SettingsKeys::Setting<SettingsKeys::Computed> &row)
{
    bindText(edit, row);
}

template <typename T>
void SettingsBinder::bindText(QLineEdit *edit, const SettingsKeys::Setting<T> &row)
{
    add(
        edit, &QLineEdit::textChanged, row, [edit](const QString &value) { edit->setText(value); },
        [edit] { return edit->text(); });
}

SettingsBinder::Read SettingsBinder::storeRead()
{
    return
        [](const SettingsKeys::Key &row) { return AppSettings::instance().value(row, QVariant()); };
}

SettingsBinder::Write SettingsBinder::storeWrite()
{
    return [](const SettingsKeys::Key &row, const QVariant &value) {
        return AppSettings::instance().setValue(row, value);
    };
}

void SettingsBinder::load()
{
    load(storeRead());
}

void SettingsBinder::load(const Read &read)
{
    const bool wasLoading = m_loading;
    m_loading = true;
    for (const Binding &binding : m_bindings)
        binding.load(read);
    m_loading = wasLoading;
}

bool SettingsBinder::save()
{
    return save(storeWrite());
}

bool SettingsBinder::save(const Write &write)
{
    bool allKept = true;
    for (const Binding &binding : m_bindings)
        allKept = binding.save(write) && allKept;
    return allKept;
}
