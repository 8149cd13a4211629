#pragma once
// Ties a form's controls to rows of the settings table, so that a setting a form edits is one row
// and one control: load() shows each row's stored value (its default when absent or unusable),
// save() stores what each control shows, in the form the file has always held. A check box is
// given its row's label, a spin box its row's range. With Keep::AtOnce, each change the user
// makes is stored the moment it is made. A form that edits a record of settings rather than the
// store itself loads from and saves to the record's values instead. GUI thread.
//
// The header lives in core/, not beside its code in core/ui/, because the forms of every
// subsystem's ui/ use it and another subsystem's ui/ folder is not theirs to include (only the
// shell puts windows together). It names the widget classes only forward; the code that touches
// them builds from core/ui/ into morva_core_ui.

#include "core/appsettings.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;

class SettingsBinder : public QObject
{
    Q_OBJECT

public:
    enum class Keep { OnSave, AtOnce };
    // A row's value as stored (an invalid variant: absent), and a row's value to store (false:
    // it could not be kept).
    using Read = std::function<QVariant(const SettingsKeys::Key &)>;
    using Write = std::function<bool(const SettingsKeys::Key &, const QVariant &)>;

    explicit SettingsBinder(QObject *parent = nullptr, Keep keep = Keep::OnSave);

    void bind(QCheckBox *box, const SettingsKeys::Setting<bool> &row);
    void bind(QSpinBox *spin, const SettingsKeys::Setting<int> &row);
    void bind(QSpinBox *spin, const SettingsKeys::Setting<unsigned> &row);
    void bind(QDoubleSpinBox *spin, const SettingsKeys::Setting<double> &row);
    // The index of the entry shown.
    void bind(QComboBox *combo, const SettingsKeys::Setting<int> &row);
    // The entry's item data when it has some, else its text; an editable combo box shows any
    // stored text, another one the default's entry for a value it does not offer.
    void bind(QComboBox *combo, const SettingsKeys::Setting<SettingsKeys::Text> &row);
    void bind(QLineEdit *edit, const SettingsKeys::Setting<SettingsKeys::Text> &row);
    void bind(QLineEdit *edit, const SettingsKeys::Setting<SettingsKeys::Computed> &row);

    // Every control from the store (or from read), without reporting a change.
    void load();
    void load(const Read &read);
    // Every control into the store (or into write); false when a write failed (each is still
    // tried).
    bool save();
    bool save(const Write &write);

    // The label of a row as the program shows it.
    static QString labelOf(const SettingsKeys::Key &row, const char *label);

signals:
    // The user changed the control of row (with Keep::AtOnce: after it was stored).
    void changed(const SettingsKeys::Key &row);
    // With Keep::AtOnce: the store refused the value of row.
    void keepFailed(const SettingsKeys::Key &row);

private:
    struct Binding
    {
        const SettingsKeys::Key *row;
        std::function<void(const Read &)> load;
        std::function<bool(const Write &)> save;
    };
    template <typename T, typename Control, typename Signal, typename Show, typename Shown>
    void add(Control *control, Signal changed, const SettingsKeys::Setting<T> &row, Show show,
        Shown shown);
    template <typename T> void bindText(QLineEdit *edit, const SettingsKeys::Setting<T> &row);
    void onEdited(size_t index);
    static Read storeRead();
    static Write storeWrite();

    std::vector<Binding> m_bindings;
    Keep m_keep;
    // Set while load() writes the controls, so that their notifications stay silent.
    bool m_loading = false;
};
