/*
 * Builds one session's settings by applying each source in turn to the same object. Entries from
 * files and environment variables all go through set(), which converts and checks one key at a
 * time. A rejected value leaves its field as it was, and the entries after it are still applied.
 * Each source brings its own base directory for relative paths.
 */
#include "platform/ediabas_sim/simconfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace ediabassim {

namespace {

QString absolute(const QString &path, const QString &baseDir)
{
    // Resolving an empty path would give baseDir itself; kept empty, it lets an empty SimScript or
    // SimTrace value clear the path.
    if (path.isEmpty())
        return path;
    return QDir::cleanPath(QDir(baseDir).absoluteFilePath(path));
}

} // namespace

SimConfig SimConfig::load(const QString &libraryDir, QString *error)
{
    SimConfig config;
    // A library in /app/bin gives /app here, so the default ECU folder is /app/ecu. Relative paths
    // in the file beside the library also start from /app.
    const QString appDir = QDir::cleanPath(libraryDir + QStringLiteral("/.."));
    config.ecuPath = appDir + QStringLiteral("/ecu");

    bool ok = config.readFile(libraryDir + QStringLiteral("/EdiabasLib.config"), appDir, error);
    const QString configDir = QString::fromLocal8Bit(qgetenv("EDIABAS_SIM_CONFIG_DIR"));
    // readFile() stands left of && so that it runs even when the first file had problems.
    if (!configDir.isEmpty())
        ok = config.readFile(configDir + QStringLiteral("/EdiabasLib.config"), configDir, error)
            && ok;

    const QString cwd = QDir::currentPath();
    const struct
    {
        const char *variable;
        const char *key;
    } fromEnvironment[] = {
        {"EDIABAS_SIM_SCRIPT", "SimScript"},
        {"EDIABAS_SIM_TRACE", "SimTrace"},
        {"EDIABAS_SIM_LATENCY", "SimLatency"},
    };
    for (const auto &e : fromEnvironment) {
        // A variable that is set but empty is still applied: it clears the script or trace path,
        // while SimLatency rejects it.
        if (qEnvironmentVariableIsSet(e.variable))
            ok = config.set(e.key, qgetenv(e.variable), cwd, error) && ok;
    }
    Q_UNUSED(ok)
    return config;
}

bool SimConfig::set(
    const QByteArray &name, const QByteArray &value, const QString &baseDir, QString *error)
{
    const QByteArray key = name.trimmed();
    const QString text = QString::fromUtf8(value).trimmed();
    if (key.compare("EcuPath", Qt::CaseInsensitive) == 0) {
        if (text.isEmpty()) {
            *error = QStringLiteral("EcuPath must not be empty");
            return false;
        }
        ecuPath = absolute(text, baseDir);
    } else if (key.compare("SimLatency", Qt::CaseInsensitive) == 0) {
        bool ok = false;
        const int ms = text.toInt(&ok);
        if (!ok || ms < 0 || ms > 600000) {
            *error = QStringLiteral("SimLatency must be 0 to 600000 ms, not \"%1\"").arg(text);
            return false;
        }
        latencyMs = ms;
    } else if (key.compare("SimNoAnswer", Qt::CaseInsensitive) == 0) {
        // The new list replaces the old one, so an empty value silences no ECU. "abc, def" gives
        // ABC and DEF.
        silentEcus.clear();
        for (const QString &ecu : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
            silentEcus.insert(ecu.trimmed().toUtf8().toUpper());
    } else if (key.compare("SimScript", Qt::CaseInsensitive) == 0) {
        scriptPath = absolute(text, baseDir);
    } else if (key.compare("SimTrace", Qt::CaseInsensitive) == 0) {
        tracePath = absolute(text, baseDir);
    } else if (key.isEmpty()) {
        *error = QStringLiteral("empty configuration name");
        return false;
    } else {
        // Stored under the trimmed name in its given case, with the value untrimmed.
        other.insert(key, value);
    }
    return true;
}

bool SimConfig::readFile(const QString &file, const QString &baseDir, QString *error)
{
    QFile f(file);
    // A missing file counts as success, because both configuration files are optional.
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly)) {
        *error += QStringLiteral("cannot read %1; ").arg(file);
        return false;
    }
    QString text = QString::fromUtf8(f.readAll());
    static const QRegularExpression comment(
        QStringLiteral("<!--.*?-->"), QRegularExpression::DotMatchesEverythingOption);
    // Matches only when key comes before value and both are in double quotes.
    static const QRegularExpression entry(
        QString::fromLatin1(R"re(<add\s+key\s*=\s*"([^"]*)"\s+value\s*=\s*"([^"]*)"\s*/?>)re"),
        QRegularExpression::CaseInsensitiveOption);
    // Removed before matching, or commented-out entries would be applied.
    text.remove(comment);
    bool ok = true;
    for (auto it = entry.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // set() overwrites its error string, so each reason is caught here and appended, which
        // keeps the earlier ones.
        QString reason;
        if (!set(m.captured(1).toUtf8(), m.captured(2).toUtf8(), baseDir, &reason)) {
            *error += QStringLiteral("%1: %2; ").arg(file, reason);
            ok = false;
        }
    }
    return ok;
}

} // namespace ediabassim
