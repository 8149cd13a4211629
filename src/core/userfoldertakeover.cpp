#include "core/userfoldertakeover.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const char kSettingsName[] = "morva.ini";

// Copies name from one folder to another unless the target exists; true when it was copied.
bool copyInto(const QDir &from, const QDir &to, const QString &name, QStringList *failures)
{
    const QString target = to.filePath(name);
    if (QFileInfo::exists(target))
        return false;
    if (QFile::copy(from.filePath(name), target))
        return true;
    failures->append(name);
    return false;
}

} // namespace

bool UserFolderTakeover::choosePortable(bool asked, const QString &executableFolder)
{
    if (asked)
        return true;
    const QFileInfo settings(QDir(executableFolder).filePath(QLatin1String(kSettingsName)));
    return settings.exists() && QFileInfo(executableFolder).isWritable();
}

QStringList UserFolderTakeover::takeOver(
    const QString &executableFolder, const QString &settingsFolder, const QString &dataFolder)
{
    const QDir from(executableFolder);
    const QDir settingsTo(settingsFolder);
    const QDir dataTo(dataFolder);
    if (settingsTo.exists(QLatin1String(kSettingsName)))
        return {};
    if (!from.exists(QLatin1String(kSettingsName)) || from == settingsTo)
        return {};
    if (!QDir().mkpath(settingsFolder) || !QDir().mkpath(dataFolder)) {
        return {QStringLiteral("cannot create %1 or %2 to take over the files of %3")
                    .arg(settingsFolder, dataFolder, executableFolder)};
    }

    QStringList failures;
    QStringList lines;
    if (copyInto(from, settingsTo, QLatin1String(kSettingsName), &failures)) {
        lines << QStringLiteral("took over the settings %1 into %2 (the old file stays)")
                     .arg(from.filePath(QLatin1String(kSettingsName)), settingsFolder);
    }
    static const QRegularExpression dayFile(QStringLiteral("^\\d{4}_\\d\\d_\\d\\d\\.db$"));
    int databases = 0;
    const QStringList names = from.entryList(QDir::Files, QDir::Name);
    for (const QString &name : names) {
        if (!dayFile.match(name).hasMatch())
            continue;
        if (copyInto(from, dataTo, name, &failures)) {
            ++databases;
            // A database that was not closed keeps part of its rows in these.
            for (const char *suffix : {"-wal", "-shm"}) {
                const QString side = name + QLatin1String(suffix);
                if (from.exists(side))
                    copyInto(from, dataTo, side, &failures);
            }
        }
    }
    if (databases > 0) {
        lines << QStringLiteral("took over %1 day database(s) from %2 into %3 (the old files stay)")
                     .arg(databases)
                     .arg(executableFolder, dataFolder);
    }
    if (!failures.isEmpty()) {
        lines << QStringLiteral("could not take over %1 from %2")
                     .arg(failures.join(QStringLiteral(", ")), executableFolder);
    }
    return lines;
}
