/*
 * Decides whether the program keeps its files beside the executable or in the user's folders, and
 * brings older files into the latter. choosePortable makes the choice from a flag and the state of
 * the folder, and portableRefusal tests with a real file whether that folder can hold any.
 * moveOldCasing renames entries out of their old folder, while takeOver copies and leaves the
 * source as it was. Both skip names the target already has and report as lines of text, so one
 * failed entry does not stop the rest.
 */
#include "core/userfoldertakeover.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const char kSettingsName[] = "morva.ini";

// Copies name from one folder to another unless the target exists; true when it was copied. A
// failure is kept with the reason QFile gives.
bool copyInto(const QDir &from, const QDir &to, const QString &name, QStringList *failures)
{
    const QString target = to.filePath(name);
    // Tested first because QFile::copy refuses an existing target: without this, a file the user
    // already has would be listed as a failure.
    if (QFileInfo::exists(target))
        return false;
    QFile source(from.filePath(name));
    if (source.copy(target))
        return true;
    failures->append(QStringLiteral("%1 (%2)").arg(name, source.errorString()));
    return false;
}

// QDir::mkpath; the reason of a failure is the errno its last mkdir(2) left.
QString makeFolder(const QString &folder)
{
    // Cleared because mkpath may fail without setting errno, and a value left by an earlier call
    // would then be given as the reason.
    errno = 0;
    if (QDir().mkpath(folder))
        return QString();
    return errno != 0 ? QString::fromLocal8Bit(std::strerror(errno))
                      : QStringLiteral("the folder could not be made");
}

// rename(2), so that a failure has the system's own reason (QFile::rename says only that it
// failed, and copies across file systems where a move must not).
QString renameReason(const QString &from, const QString &to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return QString();
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

bool UserFolderTakeover::choosePortable(bool asked, const QString &executableFolder)
{
    // The flag wins without a look at the folder; whether files can be written there is for
    // portableRefusal to find out.
    if (asked)
        return true;
    const QFileInfo settings(QDir(executableFolder).filePath(QLatin1String(kSettingsName)));
    return settings.exists() && QFileInfo(executableFolder).isWritable();
}

QString UserFolderTakeover::portableRefusal(const QString &executableFolder)
{
    // A real file, not the permission bits: a read-only mount or an ACL decides as well.
    QTemporaryFile probe(QDir(executableFolder).filePath(QStringLiteral(".morva-probe-XXXXXX")));
    // open creates the file under a unique name and QTemporaryFile's destructor removes it, so the
    // probe leaves nothing behind.
    if (probe.open())
        return QString();
    return QStringLiteral("--portable keeps the settings, the log and the day databases beside "
                          "the executable, but %1 cannot be written to (%2)")
        .arg(executableFolder, probe.errorString());
}

QStringList UserFolderTakeover::moveOldCasing(const QString &oldFolder, const QString &newFolder)
{
    const QFileInfo oldInfo(oldFolder);
    if (!oldInfo.isDir())
        return {};
    const QFileInfo newInfo(newFolder);
    // canonicalFilePath is empty for a path that does not exist, hence the exists test. Without
    // this return each entry would be found in its own folder and reported as left behind.
    if (newInfo.exists() && oldInfo.canonicalFilePath() == newInfo.canonicalFilePath())
        return {};
    QStringList lines;
    if (!newInfo.exists()) {
        // rename(2) makes no missing parents. For /home/u/.config/morva this creates
        // /home/u/.config and leaves the last name free for the renamed folder.
        const QString parent = newInfo.absolutePath();
        if (const QString reason = makeFolder(parent); !reason.isEmpty()) {
            return {QStringLiteral("could not move %1 to %2: cannot create %3: %4")
                        .arg(oldFolder, newFolder, parent, reason)};
        }
        const QString reason = renameReason(oldFolder, newFolder);
        if (reason.isEmpty())
            return {QStringLiteral("moved %1 to %2 (one casing for the program's folders)")
                        .arg(oldFolder, newFolder)};
        return {QStringLiteral("could not move %1 to %2: %3").arg(oldFolder, newFolder, reason)};
    }
    const QDir from(oldFolder);
    const QDir to(newFolder);
    // Hidden and System bring in dot files and broken links, which would otherwise be passed over
    // without a line and keep the old folder from being removed. The list is complete before the
    // first rename, so the moves do not disturb the loop.
    const QStringList names
        = from.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        // rename(2) replaces an existing file without asking, so this test is what keeps
        // newFolder's own entries. A subfolder of the same name is left whole, not merged.
        if (to.exists(name)) {
            lines << QStringLiteral("left %1 where it is: %2 has a file of that name")
                         .arg(from.filePath(name), newFolder);
            continue;
        }
        const QString reason = renameReason(from.filePath(name), to.filePath(name));
        if (reason.isEmpty())
            lines << QStringLiteral("moved %1 to %2 (one casing for the program's folders)")
                         .arg(from.filePath(name), newFolder);
        else
            lines << QStringLiteral("could not move %1 to %2: %3")
                         .arg(from.filePath(name), newFolder, reason);
    }
    // Only when it is empty: whatever stayed behind is still there to read.
    QDir().rmdir(oldFolder);
    return lines;
}

QStringList UserFolderTakeover::takeOver(
    const QString &executableFolder, const QString &settingsFolder, const QString &dataFolder)
{
    const QDir from(executableFolder);
    const QDir settingsTo(settingsFolder);
    const QDir dataTo(dataFolder);
    // The settings file doubles as the mark that the user's folders are in use: once it is there,
    // later calls end here and look at no database.
    if (settingsTo.exists(QLatin1String(kSettingsName)))
        return {};
    if (!from.exists(QLatin1String(kSettingsName)) || from == settingsTo)
        return {};
    // Made before the first copy, since QFile::copy does not create folders; a failure here
    // returns with nothing copied.
    for (const QString &folder : {settingsFolder, dataFolder}) {
        if (const QString reason = makeFolder(folder); !reason.isEmpty()) {
            return {QStringLiteral("cannot create %1 to take over the files of %2: %3")
                        .arg(folder, executableFolder, reason)};
        }
    }

    QStringList failures;
    QStringList lines;
    if (copyInto(from, settingsTo, QLatin1String(kSettingsName), &failures)) {
        lines << QStringLiteral("took over the settings %1 into %2 (the old file stays)")
                     .arg(from.filePath(QLatin1String(kSettingsName)), settingsFolder);
    }
    // Checks the shape, not the calendar: 2024_03_09.db fits and so would 2024_99_99.db, but
    // 2024_03_09.db-wal does not, so side files are not counted as databases.
    static const QRegularExpression dayFile(QStringLiteral("^\\d{4}_\\d\\d_\\d\\d\\.db$"));
    int databases = 0;
    const QStringList names = from.entryList(QDir::Files, QDir::Name);
    for (const QString &name : names) {
        if (!dayFile.match(name).hasMatch())
            continue;
        // False both for a database already in dataFolder and for a failed copy. The side files
        // then stay behind too, as they belong to the database they were written with.
        if (copyInto(from, dataTo, name, &failures)) {
            ++databases;
            // A database that was not closed keeps part of its rows in these.
            for (const char *suffix : {"-wal", "-shm"}) {
                const QString side = name + QLatin1String(suffix);
                // A database may have no side files, and copying a missing one would be listed as
                // a failure.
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
    // Failures do not undo copies: with two databases copied and one -wal file failing, the result
    // has both the count of 2 and this line.
    if (!failures.isEmpty()) {
        lines << QStringLiteral("could not take over %1 from %2")
                     .arg(failures.join(QStringLiteral(", ")), executableFolder);
    }
    return lines;
}
