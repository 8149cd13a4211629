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
    return SettingsKeys::storedKey(key);
}

QVariant storedOrDefault(const QSettings &settings, const SettingsKeys::Key &key)
{
    return settings.value(keyOf(key), SettingsKeys::defaultValue(key));
}

QString settingsPath(const QString &path)
{
    return path.isEmpty() ? AppSettings::instance().path() : path;
}

} // namespace

LoggingSettings::LoggingSettings()
    : commaAsDecimalSeparator(SettingsKeys::LoggingCommaAsDecimalSeparator.defaultValue)
    , fillAllColumns(SettingsKeys::LoggingFillAllColumns.defaultValue)
    , enableMarkers(SettingsKeys::LoggingEnableMarkers.defaultValue)
    , colUnits(SettingsKeys::LoggingColUnits.defaultValue)
    , startImmediately(SettingsKeys::LoggingStartImmediately.defaultValue)
    , compatibleCsv(SettingsKeys::LoggingCompatibleCsv.defaultValue)
    , timeformat(SettingsKeys::LoggingTimeFormat.defaultValue)
    , CSVSeparator(SettingsKeys::LoggingCsvSeparator.defaultValue)
    , resultFormat(SettingsKeys::LoggingResultFormat.defaultValue)
    , rowInterval(SettingsKeys::LoggingRowInterval.defaultValue)
    , userUnits(SettingsKeys::LoggingUserUnits.defaultValue)
    , logfilepath(defaultLogFolder())
{
}

QString LoggingSettings::defaultLogFolder()
{
    return SettingsKeys::defaultLogFilePath(true);
}

void LoggingSettings::load(const QString &path)
{
    using namespace SettingsKeys;
    const QString file = settingsPath(path);
    const QString defaultFolder = defaultLogFolder();
    {
        // Held for the whole read so that no AppSettings write lands between two keys.
        QMutexLocker locker(&AppSettings::instance().fileMutex());
        QSettings settings(file, QSettings::IniFormat);
        timeformat = storedOrDefault(settings, LoggingTimeFormat).toInt();
        CSVSeparator = storedOrDefault(settings, LoggingCsvSeparator).toInt();
        resultFormat = storedOrDefault(settings, LoggingResultFormat).toInt();
        logfilepath = settings.value(keyOf(LoggingLogFilePath), defaultFolder).toString();
        logfileprefix = storedOrDefault(settings, LoggingLogFilePrefix).toString();
        preset = storedOrDefault(settings, LoggingPreset).toString();
        colUnits = storedOrDefault(settings, LoggingColUnits).toBool();
        commaAsDecimalSeparator
            = storedOrDefault(settings, LoggingCommaAsDecimalSeparator).toBool();
        fillAllColumns = storedOrDefault(settings, LoggingFillAllColumns).toBool();
        enableMarkers = storedOrDefault(settings, LoggingEnableMarkers).toBool();
        startImmediately = storedOrDefault(settings, LoggingStartImmediately).toBool();
        compatibleCsv = storedOrDefault(settings, LoggingCompatibleCsv).toBool();
        rowInterval = std::max(0, storedOrDefault(settings, LoggingRowInterval).toInt());
        userUnits = storedOrDefault(settings, LoggingUserUnits).toBool();
    }
    // A folder removed since it was stored would make every new log fail to open.
    if (logfilepath.isEmpty() || !QDir(logfilepath).exists())
        logfilepath = defaultFolder;
}

void LoggingSettings::save(const QString &path) const
{
    using namespace SettingsKeys;
    const QString file = settingsPath(path);
    QMutexLocker locker(&AppSettings::instance().fileMutex());
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(keyOf(LoggingTimeFormat), timeformat);
    settings.setValue(keyOf(LoggingCsvSeparator), CSVSeparator);
    settings.setValue(keyOf(LoggingResultFormat), resultFormat);
    settings.setValue(keyOf(LoggingLogFilePath), logfilepath);
    settings.setValue(keyOf(LoggingLogFilePrefix), logfileprefix);
    settings.setValue(keyOf(LoggingPreset), preset);
    settings.setValue(keyOf(LoggingColUnits), colUnits);
    settings.setValue(keyOf(LoggingCommaAsDecimalSeparator), commaAsDecimalSeparator);
    settings.setValue(keyOf(LoggingFillAllColumns), fillAllColumns);
    settings.setValue(keyOf(LoggingEnableMarkers), enableMarkers);
    settings.setValue(keyOf(LoggingStartImmediately), startImmediately);
    settings.setValue(keyOf(LoggingCompatibleCsv), compatibleCsv);
    settings.setValue(keyOf(LoggingRowInterval), rowInterval);
    settings.setValue(keyOf(LoggingUserUnits), userUnits);
    settings.sync();
}

QChar LoggingSettings::separatorChar() const
{
    QChar separator = QLatin1Char(';');
    if (CSVSeparator == 1)
        separator = QLatin1Char(',');
    else if (CSVSeparator == 2)
        separator = QLatin1Char('\t');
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
    return commaAsDecimalSeparator ? QLatin1Char(',') : QLatin1Char('.');
}

bool LoggingSettings::operator==(const LoggingSettings &other) const
{
    return commaAsDecimalSeparator == other.commaAsDecimalSeparator
        && fillAllColumns == other.fillAllColumns && enableMarkers == other.enableMarkers
        && colUnits == other.colUnits && startImmediately == other.startImmediately
        && timeformat == other.timeformat && CSVSeparator == other.CSVSeparator
        && resultFormat == other.resultFormat && logfilepath == other.logfilepath
        && logfileprefix == other.logfileprefix && preset == other.preset
        && compatibleCsv == other.compatibleCsv && rowInterval == other.rowInterval
        && userUnits == other.userUnits;
}
