/*
 * Moves the CSV logging options between a record in memory and an INI settings file. readFrom and
 * writeTo pair each field with its settings row and know nothing of files: load and save pass them
 * callbacks that work on QSettings, the constructor passes one that finds nothing, and the
 * comparison collects what writeTo hands out. File access holds the mutex of AppSettings. The two
 * character methods turn the stored codes into what a log is written with.
 */
#include "logging/loggingsettings.h"

#include "core/appsettings.h"
#include "core/morvalog.h"

#include <QDir>
#include <QMutexLocker>
#include <QSettings>

#include <algorithm>

namespace {

QString keyOf(const SettingsKeys::Key &key)
{
    // Load and save both take their key from here, so a value is read back under the name it was
    // stored under.
    return SettingsKeys::storedKey(key);
}

QString settingsPath(const QString &path)
{
    return path.isEmpty() ? AppSettings::instance().path() : path;
}

} // namespace

LoggingSettings::LoggingSettings()
{
    // Every field at its row's default.
    readFrom([](const SettingsKeys::Key &) { return QVariant(); });
    logfilepath = defaultLogFolder();
}

QString LoggingSettings::defaultLogFolder()
{
    return SettingsKeys::defaultLogFilePath(true);
}

// The folder fallback changes only this record; the file keeps the old path until save runs.
void LoggingSettings::load(const QString &path)
{
    const QString file = settingsPath(path);
    {
        // Held for the whole read so that no AppSettings write lands between two keys.
        QMutexLocker locker(&AppSettings::instance().fileMutex());
        QSettings settings(file, QSettings::IniFormat);
        // QSettings gives an invalid variant for an absent key, which readFrom turns into the
        // row's default.
        readFrom([&settings](const SettingsKeys::Key &row) { return settings.value(keyOf(row)); });
    }
    // A folder removed since it was stored would make every new log fail to open.
    if (logfilepath.isEmpty() || !QDir(logfilepath).exists())
        logfilepath = defaultLogFolder();
}

void LoggingSettings::save(const QString &path) const
{
    const QString file = settingsPath(path);
    // Declared before settings, so it is released after settings is destroyed and covers any write
    // that happens then.
    QMutexLocker locker(&AppSettings::instance().fileMutex());
    QSettings settings(file, QSettings::IniFormat);
    writeTo([&settings](const SettingsKeys::Key &row, const QVariant &value) {
        settings.setValue(keyOf(row), value);
    });
    settings.sync();
}

// The bool and integer fields have no initialisers in the class, so a new one must be assigned
// here or the constructor leaves it indeterminate.
void LoggingSettings::readFrom(const std::function<QVariant(const SettingsKeys::Key &)> &stored)
{
    using namespace SettingsKeys;
    const auto read = [&stored](const auto &row) { return typedValue(row, stored(row)); };
    timeformat = read(LoggingTimeFormat);
    CSVSeparator = read(LoggingCsvSeparator);
    resultFormat = read(LoggingResultFormat);
    logfilepath = read(LoggingLogFilePath);
    logfileprefix = read(LoggingLogFilePrefix);
    preset = read(LoggingPreset);
    colUnits = read(LoggingColUnits);
    commaAsDecimalSeparator = read(LoggingCommaAsDecimalSeparator);
    fillAllColumns = read(LoggingFillAllColumns);
    enableMarkers = read(LoggingEnableMarkers);
    startImmediately = read(LoggingStartImmediately);
    compatibleCsv = read(LoggingCompatibleCsv);
    rowInterval = read(LoggingRowInterval);
    userUnits = read(LoggingUserUnits);
}

// A field missing here is neither saved nor compared by operator==.
void LoggingSettings::writeTo(
    const std::function<void(const SettingsKeys::Key &, const QVariant &)> &store) const
{
    using namespace SettingsKeys;
    store(LoggingTimeFormat, timeformat);
    store(LoggingCsvSeparator, CSVSeparator);
    store(LoggingResultFormat, resultFormat);
    store(LoggingLogFilePath, logfilepath);
    store(LoggingLogFilePrefix, logfileprefix);
    store(LoggingPreset, preset);
    store(LoggingColUnits, colUnits);
    store(LoggingCommaAsDecimalSeparator, commaAsDecimalSeparator);
    store(LoggingFillAllColumns, fillAllColumns);
    store(LoggingEnableMarkers, enableMarkers);
    store(LoggingStartImmediately, startImmediately);
    store(LoggingCompatibleCsv, compatibleCsv);
    store(LoggingRowInterval, rowInterval);
    store(LoggingUserUnits, userUnits);
}

QChar LoggingSettings::separatorChar() const
{
    QChar separator = QLatin1Char(';');
    if (CSVSeparator == 1)
        separator = QLatin1Char(',');
    else if (CSVSeparator == 2)
        separator = QLatin1Char('\t');
    // With code 1 and a decimal comma, 1.5 and 2.5 would come out as 1,5,2,5; the fallback gives
    // 1,5;2,5. Codes 0 and 2 pass unchanged.
    if (separator == QLatin1Char(',') && commaAsDecimalSeparator) {
        MLOG_WARN("logging",
            "decimal comma with the separator \",\" would split every number; "
            "the log uses \";\" as separator");
        separator = QLatin1Char(';');
    }
    return separator;
}

QChar LoggingSettings::decimalChar() const
{
    // Needs no look at the separator, since separatorChar is the one that gives way.
    return commaAsDecimalSeparator ? QLatin1Char(',') : QLatin1Char('.');
}

bool LoggingSettings::operator==(const LoggingSettings &other) const
{
    const auto fields = [](const LoggingSettings &record) {
        QVariantList values;
        record.writeTo(
            [&values](const SettingsKeys::Key &, const QVariant &value) { values.append(value); });
        return values;
    };
    return fields(*this) == fields(other);
}
