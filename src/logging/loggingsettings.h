#pragma once
// The CSV logging options of group "logging" as one plain value record: where new logs go, how
// they are named and how their columns and numbers are written. Load and save run on the GUI thread.

#include <QChar>
#include <QString>
#include <QVariant>

#include <functional>

namespace SettingsKeys {
struct Key;
}

class LoggingSettings
{
public:
    LoggingSettings();

    // "Morva_Logs" on the desktop (the home folder when there is no desktop), native separators;
    // created when missing.
    static QString defaultLogFolder();

    // An empty path means the settings file that AppSettings uses.
    void load(const QString &path = QString());
    void save(const QString &path = QString()) const;

    // Every field from its row's stored value (an invalid variant: absent) read as the row's
    // type: absent or unusable, the row's default. Every field into store under its row.
    void readFrom(const std::function<QVariant(const SettingsKeys::Key &)> &stored);
    void writeTo(
        const std::function<void(const SettingsKeys::Key &, const QVariant &)> &store) const;

    // ";" for code 0, "," for 1, tab for 2, ";" otherwise. A decimal comma never goes with the
    // comma separator (each number would split in two): that pair gives ";".
    QChar separatorChar() const;
    QChar decimalChar() const;

    bool operator==(const LoggingSettings &other) const;
    bool operator!=(const LoggingSettings &other) const { return !(*this == other); }

    bool commaAsDecimalSeparator;
    bool fillAllColumns;
    bool enableMarkers;
    bool colUnits;
    bool startImmediately;
    // The log's shape: the older Latin-1 one titled by display names, for readers that need it.
    bool compatibleCsv;
    qint32 timeformat;
    qint32 CSVSeparator;
    qint32 resultFormat;
    // Milliseconds between rows, each holding every column's last value; 0: a row per job run.
    qint32 rowInterval;
    // Logs in the user's unit system, numbers and header units converted together; otherwise
    // (the default) as measured.
    bool userUnits;
    QString logfilepath;
    QString logfileprefix;
    QString preset;
};
