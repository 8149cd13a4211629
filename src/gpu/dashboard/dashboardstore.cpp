/*
 * Reads and writes dashboards as JSON files in one folder, with a small session file beside them.
 * load takes the files from FolderFiles, decodes them with DashboardCodec, and turns what goes
 * wrong into lines of text rather than stopping. The names it could not read stay in m_unreadable,
 * which save consults, so load has to run before save on the same store for that guard to work.
 */
#include "gpu/dashboard/dashboardstore.h"

#include "core/folderfiles.h"
#include "core/programdatafolder.h"
#include "gpu/dashboard/dashboardcodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

// The name does not end in .json, so load's pattern passes over it and save does not accept it for
// a dashboard.
const char *const SessionFile = "session.state";
// Caps the base alone; a number and the .json ending come on top.
constexpr int MaxBaseName = 64;
// A dashboard file larger than this is not a dashboard: it is named and left unread.
constexpr qint64 MaxFileBytes = 4 * 1024 * 1024;

} // namespace

QString DashboardStore::defaultFolder()
{
    return ProgramDataFolder::filePath(ProgramDataFolder::Kind::Settings, QStringLiteral("dashboards"));
}

DashboardStore::DashboardStore(const QString &folder)
    : m_folder(folder)
{
}

QString DashboardStore::path(const QString &fileName) const
{
    return QDir(m_folder).filePath(fileName);
}

DashboardStore::Loaded DashboardStore::load()
{
    Loaded loaded;
    // The list describes the latest load only: a file repaired since the one before becomes
    // writable again.
    m_unreadable.clear();
    // A link to a device, a FIFO or a file past the bound is named and left unread, never read
    // without end; each is remembered as unreadable so that no save writes over it.
    FolderFiles::Scan scan
        = FolderFiles::read(m_folder, {QStringLiteral("*.json")}, MaxFileBytes, "dashboard");
    for (const FolderFiles::Skipped &skipped : std::as_const(scan.skipped)) {
        loaded.problems << QStringLiteral("%1: %2, not read").arg(skipped.fileName, skipped.why);
        m_unreadable << skipped.fileName;
    }
    for (const FolderFiles::File &file : std::as_const(scan.files)) {
        const QString &fileName = file.fileName;
        const DashboardCodec::ReadResult read = DashboardCodec::read(file.data);
        for (const QString &problem : read.problems)
            loaded.problems << QStringLiteral("%1: %2").arg(fileName, problem);
        // A readable file with problems still becomes an entry; only an unreadable one is left
        // out.
        if (!read.readable) {
            m_unreadable << fileName;
            continue;
        }
        Entry entry{fileName, read.dashboard};
        // A dashboard without a name is shown under its file name: a.b.json gives "a.b", as only
        // the last suffix is cut. The file itself is not changed.
        if (entry.dashboard.name.isEmpty())
            entry.dashboard.name = QFileInfo(fileName).completeBaseName();
        // Widgets never cover one another once arranged here; a file that has them do it is
        // shown as it is and said, so the user can arrange them apart.
        const QList<DashboardWidgetDef> &widgets = entry.dashboard.widgets;
        for (const QPair<int, int> &pair : entry.dashboard.overlaps())
            loaded.problems << QStringLiteral("%1: widgets[%2] \"%3\" and widgets[%4] \"%5\" "
                                              "overlap; arrange them apart (E)")
                                   .arg(fileName)
                                   .arg(pair.first)
                                   .arg(widgets.at(pair.first).shownLabel())
                                   .arg(pair.second)
                                   .arg(widgets.at(pair.second).shownLabel());
        loaded.entries.append(entry);
    }
    return loaded;
}

QString DashboardStore::safeBaseName(const QString &dashboardName)
{
    QString base;
    for (const QChar c : dashboardName.trimmed()) {
        // Letters and digits outside ASCII are replaced as well, so "Öl/1" gives "_l_1".
        const bool plain = (c.isLetterOrNumber() && c.unicode() < 0x80) || c == QLatin1Char(' ')
            || c == QLatin1Char('-') || c == QLatin1Char('_');
        base += plain ? c : QLatin1Char('_');
    }
    // The cut can leave a space at the end, hence the second trim. A name of nothing but spaces
    // ends up as "dashboard".
    base = base.left(MaxBaseName).trimmed();
    return base.isEmpty() ? QStringLiteral("dashboard") : base;
}

QString DashboardStore::freeFileName(const QString &dashboardName) const
{
    const QString base = safeBaseName(dashboardName);
    QString name = base + QStringLiteral(".json");
    // If "Main.json" and "Main 2.json" exist, the result is "Main 3.json". The name is looked up,
    // not reserved, so it is free only until someone creates that file.
    for (int n = 2; QFileInfo::exists(path(name)); ++n)
        name = QStringLiteral("%1 %2.json").arg(base).arg(n);
    return name;
}

QString DashboardStore::save(
    const DashboardDef &dashboard, const QString &fileName, QString *error)
{
    // The name can change here: "../a.json" differs from its bare file name "a.json", so a free
    // name made from the dashboard's name replaces it. Callers have to go on with the name
    // returned, not the one they passed.
    QString name = fileName;
    // Only a plain name inside the folder, and never one the load could not read.
    if (name.isEmpty() || name != QFileInfo(name).fileName() || m_unreadable.contains(name)
        || !name.endsWith(QStringLiteral(".json")))
        name = freeFileName(dashboard.name);
    if (!QDir().mkpath(m_folder)) {
        if (error)
            *error = QStringLiteral("cannot create the folder %1").arg(m_folder);
        return QString();
    }
    // QSaveFile writes to a temporary file and puts it in place at commit. After a failed open or
    // write, commit is not reached and the old file stays.
    QSaveFile file(path(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(DashboardCodec::write(dashboard)) < 0
        || !file.commit()) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path(name), file.errorString());
        return QString();
    }
    return name;
}

bool DashboardStore::remove(const QString &fileName)
{
    // A name with a folder part is refused, as in save. False also comes back when the file does
    // not exist or cannot be deleted.
    if (fileName.isEmpty() || fileName != QFileInfo(fileName).fileName())
        return false;
    return QFile::remove(path(fileName));
}

DashboardStore::Session DashboardStore::session() const
{
    Session session;
    const platform::BoundedFile::Result file = FolderFiles::readOne(
        path(QLatin1String(SessionFile)), MaxFileBytes, "dashboard", "dashboard session");
    // Without a readable session file the defaults stand: no current dashboard, and the window not
    // open.
    if (!file.ok())
        return session;
    // Broken JSON gives an empty object, and missing or wrongly typed values read as an empty
    // string and false, so bad content ends in the same defaults.
    const QJsonObject o = QJsonDocument::fromJson(file.data).object();
    const QString current = o.value(QStringLiteral("current")).toString();
    // A current with a folder part is dropped, while open is still read.
    if (current == QFileInfo(current).fileName())
        session.current = current;
    session.open = o.value(QStringLiteral("open")).toBool();
    return session;
}

void DashboardStore::saveSession(const Session &session)
{
    // A failure is not reported: the session is then simply not stored, and an earlier session
    // file stays as it was.
    if (!QDir().mkpath(m_folder))
        return;
    QSaveFile file(path(QLatin1String(SessionFile)));
    const QJsonObject o{{QStringLiteral("current"), session.current},
        {QStringLiteral("open"), session.open}};
    if (file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(o).toJson()) >= 0)
        file.commit();
}
