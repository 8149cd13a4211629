#include "scripting/scriptfolder.h"

#include "core/appsettings.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

enum class Use { Write, Read };

bool inside(const QString &canonicalRoot, const QString &canonicalPath)
{
    return canonicalPath == canonicalRoot
        || canonicalPath.startsWith(canonicalRoot.endsWith(QLatin1Char('/'))
                ? canonicalRoot
                : canonicalRoot + QLatin1Char('/'));
}

ScriptFolder::Resolved refused(const QString &why, bool notFound = false)
{
    ScriptFolder::Resolved r;
    r.error = why;
    r.notFound = notFound;
    return r;
}

ScriptFolder::Resolved resolve(const QString &folder, const QString &name, Use use)
{
    if (name.isEmpty())
        return refused(QStringLiteral("no file name given"));
    if (name.contains(QChar(0)))
        return refused(QStringLiteral("the file name holds a NUL character"));
    // Both separators count: a name written for Windows must not climb out here either.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    if (name.split(separators).contains(QStringLiteral("..")))
        return refused(QStringLiteral("\"..\" is not allowed in a script file name"));
    const bool absolute = QDir::isAbsolutePath(name);
    // The refusals go back to whoever named the file, an outside caller too: they name the
    // scripts folder and what lies in it relatively, never where the folder is.
    if (absolute && use == Use::Write)
        return refused(QStringLiteral(
            "absolute paths are not allowed; names are relative to the scripts folder"));

    if (use == Use::Write && !QDir().mkpath(folder))
        return refused(QStringLiteral("the scripts folder cannot be created"));
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return refused(QStringLiteral("the scripts folder does not exist"), true);

    const QString candidate = QDir::cleanPath(absolute ? name : QDir(folder).filePath(name));
    // An absolute name outside the folder (as configured or as it resolves) is refused before
    // anything is looked up for it: the answer says nothing of what exists elsewhere.
    if (absolute && !inside(QDir::cleanPath(folder), candidate) && !inside(root, candidate))
        return refused(QStringLiteral("the name leads outside the scripts folder"));
    const QFileInfo file(candidate);
    const QString parent = QFileInfo(file.absolutePath()).canonicalFilePath();
    if (parent.isEmpty())
        return refused(
            QStringLiteral("the folder \"%1\" of the scripts folder does not exist")
                .arg(QDir::toNativeSeparators(QDir(folder).relativeFilePath(file.absolutePath()))),
            true);
    if (!inside(root, parent))
        return refused(QStringLiteral("the name leads outside the scripts folder"));

    ScriptFolder::Resolved out;
    out.filePath = parent + QLatin1Char('/') + file.fileName();
    if (file.isSymLink() || file.exists()) {
        // A link is followed by whoever opens the file: where it ends is what counts. A link that
        // leads nowhere could be made to create a file anywhere.
        const QString target = file.canonicalFilePath();
        if (target.isEmpty())
            return refused(QStringLiteral("the name is a symbolic link that leads nowhere"));
        if (!inside(root, target))
            return refused(QStringLiteral(
                "the name is a symbolic link that leads outside the scripts folder"));
        if (QFileInfo(target).isDir())
            return refused(QStringLiteral("the name is a folder"));
        out.filePath = target;
    } else if (use == Use::Read) {
        return refused(QStringLiteral("no such file"), true);
    }
    return out;
}

} // namespace

QString ScriptFolder::path()
{
    QString folder = AppSettings::instance().get(SettingsKeys::ScriptingOutputFolder);
    if (folder.trimmed().isEmpty()) {
        const QString logs = AppSettings::instance().get(SettingsKeys::LoggingLogFilePath);
        folder = QDir(QDir::fromNativeSeparators(logs)).filePath(QStringLiteral("scripts"));
    }
    return QDir::cleanPath(QDir(QDir::fromNativeSeparators(folder)).absolutePath());
}

ScriptFolder::Resolved ScriptFolder::resolveForWriting(const QString &name)
{
    return resolve(path(), name, Use::Write);
}

ScriptFolder::Resolved ScriptFolder::resolveForReading(const QString &name)
{
    return resolve(path(), name, Use::Read);
}

ScriptFolder::Resolved ScriptFolder::resolveForWriting(const QString &folder, const QString &name)
{
    return resolve(folder, name, Use::Write);
}

ScriptFolder::Resolved ScriptFolder::resolveForReading(const QString &folder, const QString &name)
{
    return resolve(folder, name, Use::Read);
}
