#pragma once
// The process-wide settings store over the INI file "morva.ini" in the program's settings folder
// (ProgramDataFolder: beside the executable or in the user's configuration folder; tests move it
// to a temporary folder). Usable from
// any thread: every operation holds one mutex and reads the file anew, and every write reaches the
// file before it returns.
//
//   const int size = AppSettings::instance().get(SettingsKeys::UiFontSize);
//   AppSettings::instance().set(SettingsKeys::UiFontSize, 11);
//   AppSettings::instance().value(QLatin1String(SettingsKeys::GroupAi), aiLastModelKey(id));
//
// Tests point the store at their own file with AppSettings::setFilePathForTesting().

#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <limits>
#include <optional>
#include <type_traits>

class CJob;
class QByteArray;
class QRect;

// Every setting the system reads or writes is declared once, in appsettingstable.inc, with its
// group, key, type and default; code reads and writes settings through those declarations.
namespace SettingsKeys {

// Where a setting is stored: the key of a group is stored as "group/key".
struct Key
{
    const char *group;
    const char *key;
};

// Types of the declaration table beside the plain numbers and bool.
using Text = const char *;
// A value of type T that has no default: absent, it reads as an invalid variant.
template <typename T> struct Absent
{
};
// A default worked out when it is read, by the function called with false.
struct Computed
{
    QString (*make)(bool);
};

// A declared setting, one row of the table: where it is stored, its default, the text a form
// shows beside its control (none for a setting no form edits) and, for a number, the range it
// must lie in (equal bounds: any value). Hand it to AppSettings::get and set; the default in code
// is SettingsKeys::Name.defaultValue.
template <typename T> struct Setting : Key
{
    T defaultValue;
    const char *label = nullptr;
    T minimum{};
    T maximum{};
};

// What AppSettings::get hands back for a row of type T.
template <typename T> struct ValueOf
{
    using type = T;
};
template <> struct ValueOf<Text>
{
    using type = QString;
};
template <> struct ValueOf<Computed>
{
    using type = QString;
};
template <typename T> struct ValueOf<Absent<T>>
{
    using type = T;
};
template <typename T> using ValueOfT = typename ValueOf<T>::type;

// A stored value read as a type, or nothing when it is not one: a boolean is true or false (any
// case) or an integer (non-zero: true); a number is the whole text, nothing before or after it; a
// text that Qt's INI format split at its commas is joined again with ", ".
std::optional<bool> storedBool(const QVariant &stored);
std::optional<qint64> storedInteger(const QVariant &stored);
std::optional<double> storedReal(const QVariant &stored);
std::optional<QString> storedText(const QVariant &stored);
// Says in the program log that the stored value of key was not used (its type or range is
// wrong) and the default was; once per key and stored text.
void noteRefused(const Key &key, const QVariant &stored);

// The value of row as stored (an invalid variant: absent) read as the row's type. Absent, it is
// the default; of the wrong type or outside the row's range, it is the default too, and noted.
template <typename T> ValueOfT<T> typedValue(const Setting<T> &row, const QVariant &stored)
{
    if constexpr (std::is_same_v<T, Text> || std::is_same_v<T, Computed>) {
        const QString fallback = [&row] {
            if constexpr (std::is_same_v<T, Text>)
                return QString::fromUtf8(row.defaultValue);
            else
                return row.defaultValue.make(false);
        }();
        if (!stored.isValid())
            return fallback;
        if (const std::optional<QString> text = storedText(stored))
            return *text;
        noteRefused(row, stored);
        return fallback;
    } else if constexpr (std::is_same_v<T, ValueOfT<T>>) {
        static_assert(std::is_arithmetic_v<T>, "a row is a number, bool, Text, Computed or Absent");
        if (!stored.isValid())
            return row.defaultValue;
        if constexpr (std::is_same_v<T, bool>) {
            if (const std::optional<bool> flag = storedBool(stored))
                return *flag;
        } else {
            std::optional<T> number;
            if constexpr (std::is_integral_v<T>) {
                const std::optional<qint64> whole = storedInteger(stored);
                if (whole && qint64(T(*whole)) == *whole && (*whole < 0) == (T(*whole) < 0))
                    number = T(*whole);
            } else if (const std::optional<double> real = storedReal(stored)) {
                number = T(*real);
            }
            const bool bounded = row.minimum != row.maximum;
            if (number && (!bounded || (*number >= row.minimum && *number <= row.maximum)))
                return *number;
        }
        noteRefused(row, stored);
        return row.defaultValue;
    } else {
        // Absent<X>: no default to fall back on, the type's empty value.
        using X = ValueOfT<T>;
        if constexpr (std::is_same_v<X, QVariant>)
            return stored;
        else
            return stored.isValid() && stored.canConvert<X>() ? stored.value<X>() : X();
    }
}

inline constexpr char GroupUi[] = "ui";
inline constexpr char GroupWindows[] = "windows";
inline constexpr char GroupServices[] = "services";
inline constexpr char GroupMcp[] = "mcp";
inline constexpr char GroupEdiabas[] = "ediabas";
inline constexpr char GroupSerial[] = "serial";
inline constexpr char GroupCustomJob[] = "customjob";
inline constexpr char GroupLogging[] = "logging";
inline constexpr char GroupGraph[] = "graph";
inline constexpr char GroupPlotWindow[] = "plotwindow";
inline constexpr char GroupChart2D[] = "chart2D";
inline constexpr char Group3DSurface[] = "3dsurface";
inline constexpr char GroupTranslation[] = "translation";
inline constexpr char Group14Point7[] = "14point7";
inline constexpr char GroupExternalSource[] = "external_source";
inline constexpr char GroupScripting[] = "scripting";
inline constexpr char GroupAi[] = "ai";
inline constexpr char GroupUpdates[] = "updates";
inline constexpr char GroupAbout[] = "about";
inline constexpr char GroupCrashUpload[] = "crashupload";
inline constexpr char GroupMqtt[] = "mqtt";

// Installed (ProgramDataFolder's user folders): "logs" in the program's data folder. Otherwise the
// folder "Morva_Logs" in the user's desktop folder (the home folder when there is none). In native
// separators; created first when createWhenMissing is set.
QString defaultLogFilePath(bool createWhenMissing = false);

#define MORVA_SETTING(name, type, group, key, ...)                                                 \
    inline constexpr Setting<type> name{{group, key}, __VA_ARGS__};
#include "core/appsettingstable.inc"
#undef MORVA_SETTING

// Values that settings take besides their defaults.
inline constexpr char EdiabasImplementationEdiabasLib[] = "ediabaslib";
inline constexpr char EdiabasImplementationBmw[] = "bmw";
inline constexpr unsigned SerialPauseBeforeFirstRun = 0;
inline constexpr unsigned SerialPauseReadFirstRun = 0;
inline constexpr unsigned SerialPauseAfterFirstRun = 20;
inline constexpr int SerialSyncWriteFirstRun = 1;
inline constexpr char GraphFpsRealtime[] = "realtime";
inline constexpr char AiSystemPromptFileCustom[] = "config/ai_system_prompt_custom.txt";

// The per-provider keys of group ai, both empty by default. providerId + "ApiKey", for example
// "claudeApiKey": the keys themselves are kept in the secret store; a value still found here is
// moved there (SecretMigration).
QString aiApiKeyKey(const QString &providerId);
// "last_<providerId>_model".
QString aiLastModelKey(const QString &providerId);

// "group/key" as stored in the file.
QString storedKey(const Key &key);

// The default of a declared key (or a per-provider ai key) as a variant of its type; an invalid
// variant for keys without a default and for keys not declared.
QVariant defaultValue(const Key &key);

// One row of the declaration table, for code that walks all settings.
struct Declaration
{
    Key key;
    // What the value is read as (QVariant for a value of several types).
    QMetaType type;
    // The default, worked out anew on every call; invalid when there is none.
    QVariant (*defaultOf)();
};
const QList<Declaration> &declarations();

} // namespace SettingsKeys

class AppSettings
{
public:
    static AppSettings &instance();

    // The stored value, or defaultValue when the key is absent or the file cannot be read.
    QVariant value(
        const QString &group, const QString &key, const QVariant &defaultValue = QVariant()) const;
    QVariant value(const SettingsKeys::Key &key, const QVariant &defaultValue) const;
    // With the table's default (SettingsKeys::defaultValue).
    QVariant value(const SettingsKeys::Key &key) const;

    // The value of a declared setting as its row's type: the row's default when it is absent, of
    // the wrong type or outside the row's range (SettingsKeys::typedValue).
    template <typename T> SettingsKeys::ValueOfT<T> get(const SettingsKeys::Setting<T> &row) const
    {
        return SettingsKeys::typedValue(row, value(row, QVariant()));
    }
    // Stores a value of the row's type, as setValue does.
    template <typename T>
    bool set(const SettingsKeys::Setting<T> &row, const SettingsKeys::ValueOfT<T> &value)
    {
        return setValue(row, QVariant::fromValue(value));
    }

    // Stores the value and writes the file before returning. A failed write prints the warning
    // "AppSettings: write FAILED for <key> to <path> status= AccessError|FormatError" and returns
    // false; callers that don't care may ignore the result.
    bool setValue(const QString &group, const QString &key, const QVariant &value);
    bool setValue(const SettingsKeys::Key &key, const QVariant &value);

    bool contains(const QString &group, const QString &key) const;
    bool contains(const SettingsKeys::Key &key) const;

    // Removes the key from the file before returning; false when the file cannot be written.
    bool remove(const QString &group, const QString &key);
    bool remove(const SettingsKeys::Key &key);
    // The keys stored directly in group (not those of its subgroups).
    QStringList childKeys(const QString &group) const;

    QString path() const;

    // The store's lock, for code that opens the file itself (the logging settings record) and
    // must not interleave with the store. Not recursive: call path() before taking it.
    QMutex &fileMutex() const { return m_mutex; }

    // Writes pending changes; false when the file cannot be read or written.
    bool sync();

    // Status of the most recent setValue (QSettings::NoError before the first one).
    QSettings::Status lastWriteStatus() const;

    // First start: when serial/port is absent, writes the platform's first-run port
    // (platform::SerialPorts::firstRunPort; "COM1" on Windows), pause_before 0, pause_read 0,
    // pause_after 20 and syncwrite 1. Returns serial/port as it then reads.
    QString applySerialFirstRunDefaults();

    // Points the process-wide store at another file (tests: one file in a temporary folder each);
    // an empty path restores "morva.ini" in the program data folder (ProgramDataFolder).
    static void setFilePathForTesting(const QString &filePath);

    AppSettings(const AppSettings &) = delete;
    AppSettings &operator=(const AppSettings &) = delete;

private:
    AppSettings();
    static QString defaultFilePath();
    QString filePathLocked() const;
    bool setValueLocked(const QString &storedKey, const QVariant &value);

    mutable QMutex m_mutex;
    // The file a test named; empty: "morva.ini" in the program data folder.
    QString m_testPath;
    QSettings::Status m_lastWriteStatus = QSettings::NoError;
};
