/*
 * Keeps the program's settings in one INI file and turns stored values into the types the
 * declaration table asks for. The SettingsKeys functions build stored names, supply defaults and
 * interpret variants, while the AppSettings methods do the file access. Each file operation holds
 * m_mutex and opens its own QSettings on the path that filePathLocked gives at that moment.
 * Methods ending in Locked expect the caller to hold that mutex, which is not recursive. A failed
 * write or removal puts the former value back, so that later reads agree with the file.
 */
#include "core/appsettings.h"

#include "core/cjob.h"

#include "core/morvalog.h"
#include "core/programdatafolder.h"
#include "platform/serialports.h"

#include <QDataStream>
#include <QByteArray>
#include <QDir>
#include <QRect>
#include <QHash>
#include <QStringList>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QSet>
#include <QtDebug>

#include <cmath>

namespace SettingsKeys {

QString aiApiKeyKey(const QString &providerId)
{
    return providerId + QStringLiteral("ApiKey");
}

QString aiLastModelKey(const QString &providerId)
{
    return QStringLiteral("last_%1_model").arg(providerId);
}

QString defaultLogFilePath(bool createWhenMissing)
{
    QString folder;
    if (ProgramDataFolder::mode() == ProgramDataFolder::Mode::UserFolders
        && ProgramDataFolder::overrideFolder().isEmpty()) {
        // Installed, the CSV logs stay with the day databases in the user's data folder.
        folder = ProgramDataFolder::filePath(ProgramDataFolder::Kind::Data, QStringLiteral("logs"));
    } else {
        QString base = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        // The empty path needs its own test, because QDir takes an empty string as the working
        // folder, which would pass as existing.
        if (base.isEmpty() || !QDir(base).exists())
            base = QDir::homePath();
        folder = QDir(base).filePath(QStringLiteral("Morva_Logs"));
    }
    if (createWhenMissing)
        QDir().mkpath(folder);
    return QDir::toNativeSeparators(folder);
}

QString storedKey(const Key &key)
{
    return QLatin1String(key.group) + QLatin1Char('/') + QLatin1String(key.key);
}

namespace {

// One overload for each kind of default. Text and Computed are plain functions, so they win over
// the general template on an equal match; without this one a text default would go into the
// variant as a pointer, not as a string.
QVariant settingDefaultVariant(Text text)
{
    return QString::fromUtf8(text);
}

QVariant settingDefaultVariant(Computed computed)
{
    return computed.make(false);
}

// The invalid variant lets callers tell "no default" from an empty or zero one.
template <typename T> QVariant settingDefaultVariant(Absent<T>)
{
    return QVariant();
}

template <typename T> QVariant settingDefaultVariant(T value)
{
    return QVariant::fromValue(value);
}

// Chosen by the same overload rules as settingDefaultVariant, but only the argument's type matters
// and its value is ignored. Absent<T> reports T, so a setting without a default still has a known
// type.
QMetaType settingStoredType(Text)
{
    return QMetaType::fromType<QString>();
}

QMetaType settingStoredType(Computed)
{
    return QMetaType::fromType<QString>();
}

template <typename T> QMetaType settingStoredType(Absent<T>)
{
    return QMetaType::fromType<T>();
}

template <typename T> QMetaType settingStoredType(T)
{
    return QMetaType::fromType<T>();
}

// These keys are built from a provider id, so they are recognised by their shape: "claudeApiKey"
// and "last_claude_model" match within group ai, "last_claude" does not.
bool isPerProviderAiKey(const Key &key)
{
    if (qstrcmp(key.group, GroupAi) != 0)
        return false;
    const QLatin1String name(key.key);
    return name.endsWith(QLatin1String("ApiKey"))
        || (name.startsWith(QLatin1String("last_")) && name.endsWith(QLatin1String("_model")));
}

} // namespace

const QList<Declaration> &declarations()
{
    // The table is included a second time with another MORVA_SETTING, so a row that makes a
    // constant in the header also makes a Declaration here and the two cannot drift apart. The
    // first initialiser copies only the Key part of the setting. The default is kept as a
    // function, so it is worked out when asked for and not when this list is built.
    static const QList<Declaration> all = {
#define MORVA_SETTING(name, type, group, key, ...)                                                 \
    {name, settingStoredType(name.defaultValue),                                                   \
        [] { return settingDefaultVariant(name.defaultValue); }},
#include "core/appsettingstable.inc"
#undef MORVA_SETTING
    };
    return all;
}

QVariant defaultValue(const Key &key)
{
    // Built once, on the first call. Rows are found by the composed "group/key" text and not by
    // the pointers in Key, so a Key made elsewhere from equal strings finds its row too.
    static const QHash<QString, qsizetype> rowOf = [] {
        QHash<QString, qsizetype> rows;
        const QList<Declaration> &all = declarations();
        for (qsizetype row = 0; row < all.size(); ++row)
            rows.insert(storedKey(all.at(row).key), row);
        return rows;
    }();
    const auto row = rowOf.constFind(storedKey(key));
    if (row != rowOf.constEnd())
        return declarations().at(*row).defaultOf();
    if (isPerProviderAiKey(key))
        return QString();
    return QVariant();
}

// The words are tried before the numbers: " TRUE " gives true, "0" false and "2" true, while "yes"
// and "1.5" fit neither and give nothing, on which typedValue falls back to the default.
std::optional<bool> storedBool(const QVariant &stored)
{
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    const QString text = stored.toString().trimmed();
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    // Older files and hand edits write 1 and 0.
    if (const std::optional<qint64> number = storedInteger(stored))
        return *number != 0;
    return std::nullopt;
}

// An INI file gives plain numbers back as text, which the string case handles. The other cases
// serve variants that still carry their own type, such as a value QSettings has cached since it
// was set.
std::optional<qint64> storedInteger(const QVariant &stored)
{
    switch (stored.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return stored.toLongLong();
    case QMetaType::Double: {
        const double number = stored.toDouble();
        // Below 9.0e15, just under 2^53, a double holds every whole number exactly, and the cast
        // cannot overflow. So 12.0 gives 12, while 12.5, infinity and 1e16 give nothing.
        if (std::isfinite(number) && std::trunc(number) == number && std::abs(number) < 9.0e15)
            return qint64(number);
        return std::nullopt;
    }
    case QMetaType::ULongLong: {
        bool ok = false;
        const qint64 number = stored.toLongLong(&ok);
        return ok ? std::optional<qint64>(number) : std::nullopt;
    }
    case QMetaType::QString: {
        bool ok = false;
        // The whole trimmed text must be an integer: " 12 " gives 12, but "12 ms" and "12.0" give
        // nothing.
        const qint64 number = stored.toString().trimmed().toLongLong(&ok);
        return ok ? std::optional<qint64>(number) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<double> storedReal(const QVariant &stored)
{
    // A boolean is not in this list, so a stored true does not become 1.0, unlike in
    // storedInteger, where it becomes 1.
    switch (stored.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return stored.toDouble();
    case QMetaType::QString: {
        bool ok = false;
        const double number = stored.toString().trimmed().toDouble(&ok);
        // The conversion also accepts words such as "inf" and "nan", so success alone does not
        // prove a usable number.
        return ok && std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// A list comes back with one blank after each comma, whatever the file held: the unquoted text a,b
// is read as two parts and returned as "a, b".
std::optional<QString> storedText(const QVariant &stored)
{
    // Qt's INI format reads an unquoted text holding commas (as a hand-edited file has it) as a
    // list of its parts: the text is the parts joined again.
    if (stored.typeId() == QMetaType::QStringList)
        return stored.toStringList().join(QStringLiteral(", "));
    if (stored.canConvert<QString>())
        return stored.toString();
    return std::nullopt;
}

void noteRefused(const Key &key, const QVariant &stored)
{
    const QString text = stored.toString();
    static QMutex saidLock;
    static QSet<QString> said;
    const QString name = storedKey(key);
    {
        // Settings may be read from several threads, and typedValue runs after the store's mutex
        // has been released, so the set needs a lock of its own. The block ends before the log
        // call, so logging never happens under this lock.
        QMutexLocker locker(&saidLock);
        if (said.contains(name + QLatin1Char('\n') + text))
            return;
        said.insert(name + QLatin1Char('\n') + text);
    }
    MLOG_WARN("settings",
        QStringLiteral("%1: the stored value \"%2\" is not one this setting takes; the default is "
                       "used")
            .arg(name, text));
}

} // namespace SettingsKeys

namespace {

const char *statusName(QSettings::Status status)
{
    switch (status) {
    case QSettings::NoError:
        return "NoError";
    case QSettings::AccessError:
        return "AccessError";
    case QSettings::FormatError:
        return "FormatError";
    }
    return "UnknownError";
}

// QSettings hands later reads the variant object it was given while the file is unchanged. For
// our own types (a CJob keeps only its ten streamed fields in the file) that would differ from
// what the next start reads, so store the variant as it comes back from its stream form.
QVariant asStoredInFile(const QVariant &value)
{
    const QMetaType type = value.metaType();
    // Ids below User belong to Qt's own types, which are passed through. A type without registered
    // stream operators cannot make the round trip and is passed through as well.
    if (type.id() < QMetaType::User || !type.hasRegisteredDataStreamOperators())
        return value;
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << value;
    }
    QDataStream in(bytes);
    QVariant reloaded;
    in >> reloaded;
    // If the value cannot be read back, the original is used rather than an empty variant.
    return in.status() == QDataStream::Ok && reloaded.isValid() ? reloaded : value;
}

QString composeKey(const QString &group, const QString &key)
{
    return group + QLatin1Char('/') + key;
}

} // namespace

AppSettings::AppSettings() = default;

AppSettings &AppSettings::instance()
{
    static AppSettings store;
    return store;
}

QString AppSettings::defaultFilePath()
{
    return ProgramDataFolder::filePath(
        ProgramDataFolder::Kind::Settings, QStringLiteral("morva.ini"));
}

QString AppSettings::filePathLocked() const
{
    // Asked anew each time, so that the store follows the program data folder wherever it is set.
    return m_testPath.isEmpty() ? defaultFilePath() : m_testPath;
}

void AppSettings::setFilePathForTesting(const QString &filePath)
{
    AppSettings &store = instance();
    QMutexLocker locker(&store.m_mutex);
    store.m_testPath = filePath;
    // A failure on the former file must not be reported as the state of the new one.
    store.m_lastWriteStatus = QSettings::NoError;
}

QVariant AppSettings::value(
    const QString &group, const QString &key, const QVariant &defaultValue) const
{
    QMutexLocker locker(&m_mutex);
    QSettings settings(filePathLocked(), QSettings::IniFormat);
    return settings.value(composeKey(group, key), defaultValue);
}

QVariant AppSettings::value(const SettingsKeys::Key &key, const QVariant &defaultValue) const
{
    return value(QLatin1String(key.group), QLatin1String(key.key), defaultValue);
}

QVariant AppSettings::value(const SettingsKeys::Key &key) const
{
    // The default is worked out before the inner call takes the mutex, so a computed default does
    // not run under the store's lock.
    return value(key, SettingsKeys::defaultValue(key));
}

bool AppSettings::setValueLocked(const QString &storedKey, const QVariant &value)
{
    QSettings settings(filePathLocked(), QSettings::IniFormat);
    // Both are read before the change, for the way back. Whether the key existed is kept apart
    // from its value, so that a failed first write removes the key again instead of leaving an
    // empty one.
    const bool hadValue = settings.contains(storedKey);
    const QVariant previous = settings.value(storedKey);
    settings.setValue(storedKey, asStoredInFile(value));
    // Writes at once; only after this does the status tell whether the file took the value.
    settings.sync();
    // Kept before the old state is put back, so lastWriteStatus reports the failed write itself.
    m_lastWriteStatus = settings.status();
    if (m_lastWriteStatus == QSettings::NoError)
        return true;
    // QSettings keeps unsaved changes in a per-process cache of the file, so later reads would
    // report a value the file never got. Put the old state back so reads keep matching the file.
    if (hadValue)
        settings.setValue(storedKey, previous);
    else
        settings.remove(storedKey);
    qWarning().noquote() << "AppSettings: write FAILED for" << storedKey << "to" << filePathLocked()
                         << "status=" << statusName(m_lastWriteStatus);
    // Said in the program log too, where the user looks; once per key and status.
    static QMutex saidLock;
    static QSet<QString> said;
    // Ten failures of one key with AccessError make ten console warnings but a single log entry; a
    // later FormatError for that key is logged once more.
    const QString id = storedKey + QLatin1Char('|') + QLatin1String(statusName(m_lastWriteStatus));
    bool first = false;
    {
        QMutexLocker saidLocker(&saidLock);
        first = !said.contains(id);
        said.insert(id);
    }
    if (first) {
        MLOG_ERROR("settings",
            QStringLiteral("cannot write the setting %1 to %2 (%3); it keeps its earlier value")
                .arg(storedKey, filePathLocked(), QLatin1String(statusName(m_lastWriteStatus))));
    }
    return false;
}

bool AppSettings::setValue(const QString &group, const QString &key, const QVariant &value)
{
    QMutexLocker locker(&m_mutex);
    return setValueLocked(composeKey(group, key), value);
}

bool AppSettings::setValue(const SettingsKeys::Key &key, const QVariant &value)
{
    return setValue(QLatin1String(key.group), QLatin1String(key.key), value);
}

bool AppSettings::contains(const QString &group, const QString &key) const
{
    QMutexLocker locker(&m_mutex);
    QSettings settings(filePathLocked(), QSettings::IniFormat);
    return settings.contains(composeKey(group, key));
}

bool AppSettings::contains(const SettingsKeys::Key &key) const
{
    return contains(QLatin1String(key.group), QLatin1String(key.key));
}

bool AppSettings::remove(const QString &group, const QString &key)
{
    QMutexLocker locker(&m_mutex);
    QSettings settings(filePathLocked(), QSettings::IniFormat);
    const QString stored = composeKey(group, key);
    // An absent key counts as removed: nothing is written and m_lastWriteStatus stays as it was. A
    // removal that does reach the file sets that status, just as a write does.
    if (!settings.contains(stored))
        return true;
    const QVariant previous = settings.value(stored);
    settings.remove(stored);
    settings.sync();
    m_lastWriteStatus = settings.status();
    if (m_lastWriteStatus == QSettings::NoError)
        return true;
    settings.setValue(stored, previous); // reads keep matching the file (see setValueLocked)
    qWarning().noquote() << "AppSettings: remove FAILED for" << stored << "from" << filePathLocked()
                         << "status=" << statusName(m_lastWriteStatus);
    return false;
}

bool AppSettings::remove(const SettingsKeys::Key &key)
{
    return remove(QLatin1String(key.group), QLatin1String(key.key));
}

QStringList AppSettings::childKeys(const QString &group) const
{
    QMutexLocker locker(&m_mutex);
    QSettings settings(filePathLocked(), QSettings::IniFormat);
    // The group is opened on this local object only, so it needs no closing and does not affect
    // other calls.
    settings.beginGroup(group);
    return settings.childKeys();
}

QString AppSettings::path() const
{
    QMutexLocker locker(&m_mutex);
    return filePathLocked();
}

bool AppSettings::sync()
{
    QMutexLocker locker(&m_mutex);
    QSettings settings(filePathLocked(), QSettings::IniFormat);
    // QSettings objects for the same file share their pending changes within a process, so syncing
    // this new one also writes what others have left unsaved. The result is returned without
    // touching m_lastWriteStatus.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

QSettings::Status AppSettings::lastWriteStatus() const
{
    QMutexLocker locker(&m_mutex);
    return m_lastWriteStatus;
}

// The presence of the port key alone decides. If it exists, nothing is written; if it is absent,
// the other four keys are overwritten even when they hold values. This calls setValueLocked
// throughout, because setValue would wait for the mutex already held here.
QString AppSettings::applySerialFirstRunDefaults()
{
    using namespace SettingsKeys;
    QMutexLocker locker(&m_mutex);
    {
        QSettings settings(filePathLocked(), QSettings::IniFormat);
        if (settings.contains(storedKey(SerialPort)))
            return settings.value(storedKey(SerialPort)).toString();
    }
    // Held across all five writes so no other thread sees half of the first-run set.
    setValueLocked(storedKey(SerialPort), platform::SerialPorts::firstRunPort());
    setValueLocked(storedKey(SerialPauseBefore), SerialPauseBeforeFirstRun);
    setValueLocked(storedKey(SerialPauseRead), SerialPauseReadFirstRun);
    setValueLocked(storedKey(SerialPauseAfter), SerialPauseAfterFirstRun);
    setValueLocked(storedKey(SerialSyncWrite), SerialSyncWriteFirstRun);
    // The port is read back rather than returned from memory: if its write failed, the result is
    // an empty string and not a port that was never stored.
    QSettings settings(filePathLocked(), QSettings::IniFormat);
    return settings.value(storedKey(SerialPort)).toString();
}
