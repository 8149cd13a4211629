#include "core/boundedsetting.h"

#include "core/morvalog.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace {

// Says once per key and stored text that a setting was not used as stored.
void noteUnusable(
    const SettingsKeys::Key &key, const QString &stored, const QString &used, const char *why)
{
    static QMutex lock;
    static QSet<QString> said;
    const QString id = SettingsKeys::storedKey(key) + QLatin1Char('=') + stored;
    {
        QMutexLocker locker(&lock);
        if (said.contains(id))
            return;
        said.insert(id);
    }
    MLOG_WARN("settings",
        QStringLiteral("[%1] %2 = \"%3\" %4; using %5")
            .arg(QLatin1String(key.group), QLatin1String(key.key), stored, QLatin1String(why),
                used));
}

template <typename T, typename Read>
T bounded(const AppSettings &store, const SettingsKeys::Key &key, T minimum, T maximum, Read read)
{
    const QVariant fallback = SettingsKeys::defaultValue(key);
    const QVariant stored = store.value(key);
    bool ok = false;
    T number = read(stored, &ok);
    if (!ok) {
        const T used = std::clamp(read(fallback, &ok), minimum, maximum);
        noteUnusable(
            key, stored.toString(), QVariant::fromValue(used).toString(), "is not a number");
        return used;
    }
    if (number < minimum || number > maximum) {
        const T used = std::clamp(number, minimum, maximum);
        noteUnusable(key, stored.toString(), QVariant::fromValue(used).toString(),
            number < minimum ? "is below the working range" : "is above the working range");
        return used;
    }
    return number;
}

} // namespace

int BoundedSetting::readInt(
    const AppSettings &store, const SettingsKeys::Key &key, int minimum, int maximum)
{
    return bounded<int>(store, key, minimum, maximum,
        [](const QVariant &v, bool *ok) { return v.toString().trimmed().toInt(ok); });
}

double BoundedSetting::readReal(
    const AppSettings &store, const SettingsKeys::Key &key, double minimum, double maximum)
{
    return bounded<double>(store, key, minimum, maximum, [](const QVariant &v, bool *ok) {
        const double number = v.toString().trimmed().toDouble(ok);
        *ok = *ok && std::isfinite(number);
        return number;
    });
}
