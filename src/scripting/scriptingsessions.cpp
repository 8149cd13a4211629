/*
 * Answers queries on recorded job sessions: the samples of the newest session of an ECU and job, a
 * list of sessions, and the samples of one session by its number. Sessions live either in day
 * files of a folder or on a server, and a place is a plain string that PostgresStore::isLocation
 * tells apart wherever it is named or opened. The two searches walk the places of dayFiles in
 * order, open each with a SessionReader and let Unopened collect the failures. An ID from the list
 * can be passed on to the lookup by ID, which first finds the place holding it and then reads its
 * samples there.
 */
#include "scripting/scriptingsessions.h"

#include "scripting/scriptinganswers.h"
#include "scripting/sessionreader.h"

#include "core/morvalog.h"
#include "logging/postgresstore.h"
#include "logging/sessiondatabase.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <optional>

namespace {

// The store's places, newest first: the day files of the session folder by modification, or
// the server.
QStringList dayFiles()
{
    // The newest location alone decides which kind of store is in use; on a server the store lists
    // its own places and the folder is not looked at.
    const std::shared_ptr<SessionStore> store = SessionStore::current();
    if (PostgresStore::isLocation(store->newestLocation()))
        return store->locations();
    QStringList paths;
    // QDir::Time sorts the latest modified file first, and both searches rely on that order. A
    // missing or empty folder gives an empty list, which the callers treat as nothing found, not
    // as a failed open.
    for (const QFileInfo &file : QDir(SessionDatabase::folder())
             .entryInfoList({QStringLiteral("*.db")}, QDir::Files | QDir::Readable, QDir::Time))
        paths.append(file.filePath());
    return paths;
}

// A row of SessionDatabase::listSessions; a file without the caller column says "" as the column
// would of its rows.
QJsonObject sessionObject(const QSqlQuery &row, const QString &database, bool withCaller)
{
    // Columns are read by position, so these indexes must stay in step with the select of
    // SessionDatabase::listSessions. The start is in milliseconds since the epoch, and the date
    // derived from it is the day in local time, which need not be the day in the file's name.
    const qint64 startTime = row.value(4).toLongLong();
    const QDateTime started = QDateTime::fromMSecsSinceEpoch(startTime);
    // Column 7 is read only when the select was built with it; otherwise the index would lie past
    // the end of the row.
    return QJsonObject{{QStringLiteral("caller"), withCaller ? row.value(7).toString() : QString()},
        {QStringLiteral("database"), database},
        {QStringLiteral("date"),
            started.isValid() ? started.date().toString(QStringLiteral("yyyy-MM-dd"))
                              : QStringLiteral("?")},
        {QStringLiteral("displayName"), row.value(3).toString()},
        {QStringLiteral("ecu"), row.value(1).toString()},
        {QStringLiteral("endTime"), row.value(5).toLongLong()},
        {QStringLiteral("jobName"), row.value(2).toString()},
        {QStringLiteral("sessionId"), row.value(0).toLongLong()},
        {QStringLiteral("startTime"), startTime},
        {QStringLiteral("virtualName"), row.value(6).toString()}};
}

// "Cannot open database: <name> (<why>)".
QString cannotOpen(const QString &name, const QString &why)
{
    return QStringLiteral("Cannot open database: ") + name
        + (why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why));
}

// The places of a search that could not be opened: each is said in the log with its cause and
// passed over; when none could be opened the answer says why instead of finding nothing.
class Unopened
{
public:
    // Called once for each place tried, before its reader is used; on false the caller must go on
    // to the next place.
    bool opened(const SessionReader &reader, const QString &location)
    {
        if (reader.isOpen()) {
            m_anyOpened = true;
            return true;
        }
        const QString name
            = PostgresStore::isLocation(location) ? location : QFileInfo(location).fileName();
        const QString said = cannotOpen(name, reader.openError());
        MLOG_WARN(ScriptingAnswers::Log, said);
        // Only the first failure is kept for the answer, which in a search is that of the newest
        // place; later ones are found in the log.
        if (m_first.isEmpty())
            m_first = said;
        return false;
    }
    // Needs at least one failure as well: when no place was tried, this is false and the search
    // ends as an ordinary empty result. With three places of which two fail, it is false too,
    // since one was searched.
    bool noneOpened() const { return !m_anyOpened && !m_first.isEmpty(); }
    QString said() const { return m_first; }

private:
    bool m_anyOpened = false;
    QString m_first;
};

} // namespace

// Looks in one place only, today's file or the server's newest location, and does not fall back to
// older files. The steps fail with different codes: no file, file not opened, no matching session.
QJsonObject ScriptingSessions::getSession(
    const QString &ecu, const QString &jobName, const QString &fieldName, int limit)
{
    MLOG_INFO(ScriptingAnswers::Log,
        QStringLiteral("getSession ecu=") + morva::escapeForLog(ecu) + QStringLiteral(" job=")
            + morva::escapeForLog(jobName) + QStringLiteral(" field=")
            + morva::escapeForLog(fieldName) + QStringLiteral(" limit=") + QString::number(limit));
    const QString newest = SessionStore::current()->newestLocation();
    const bool onServer = PostgresStore::isLocation(newest);
    const QString fileName
        = onServer ? newest : SessionDatabase::fileName(QDate::currentDate());
    const QString path = onServer ? newest : QDir(SessionDatabase::folder()).filePath(fileName);
    if (!onServer && !QFileInfo(path).isFile()) {
        MLOG_WARN(ScriptingAnswers::Log, QStringLiteral("getSession: DB not found: ") + path);
        return ScriptingAnswers::error(ScriptingAnswers::DbNotFound,
            QStringLiteral("No database found for today: ") + fileName);
    }
    // A worker thread keeps today's file open between calls; the window's thread opens its own.
    std::optional<SessionReader> own;
    // The reader is either the kept one, which this method does not own, or the one held in own.
    // That optional is declared outside the if because the pointer is used until the samples are
    // read.
    const SessionReader *reader = SessionReader::kept(path);
    if (!reader)
        reader = &own.emplace(path, QStringLiteral("ScriptingServiceConn"));
    if (!reader->isOpen()) {
        MLOG_ERROR(ScriptingAnswers::Log,
            QStringLiteral("getSession: cannot open %1: %2").arg(fileName, reader->openError()));
        return ScriptingAnswers::error(
            ScriptingAnswers::DbOpenFailed, cannotOpen(fileName, reader->openError()));
    }
    // A negative ID means that no session matched.
    const qint64 id = reader->newestSession(ecu, jobName);
    if (id < 0)
        return ScriptingAnswers::error(ScriptingAnswers::JobNotFound,
            QStringLiteral("No job session found for ") + ecu + QLatin1Char('/') + jobName);

    const QJsonArray samples = reader->samples(id, limit, fieldName);
    MLOG_INFO(ScriptingAnswers::Log,
        QStringLiteral("getSession returned ") + ScriptingAnswers::number(samples.size())
            + QStringLiteral(" samples"));
    return ScriptingAnswers::ok(QJsonObject{{QStringLiteral("count"), int(samples.size())},
        {QStringLiteral("ecu"), ecu}, {QStringLiteral("fieldName"), fieldName},
        {QStringLiteral("jobName"), jobName}, {QStringLiteral("samples"), samples}});
}

QJsonObject ScriptingSessions::listSessions(const QString &ecu, const QString &jobName, int limit)
{
    MLOG_INFO(ScriptingAnswers::Log,
        QStringLiteral("listSessions ecu=") + morva::escapeForLog(ecu) + QStringLiteral(" job=")
            + morva::escapeForLog(jobName) + QStringLiteral(" limit=") + QString::number(limit));
    QJsonArray sessions;
    Unopened unopened;
    for (const QString &location : dayFiles()) {
        const QFileInfo file(location);
        const SessionReader reader(location, QStringLiteral("ScriptingServiceListConn"));
        if (!unopened.opened(reader, location))
            continue;
        // A file of an earlier version has no caller column: its sessions are listed all the same.
        QSqlDatabase db = reader.db();
        // Asked before the select is built, because both its text and the reading of its rows
        // depend on the answer.
        const bool withCaller = SessionDatabase::hasCallerColumn(db);
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.prepare(
            SessionDatabase::listSessions(!ecu.isEmpty(), !jobName.isEmpty(), withCaller));
        // Values are bound by position, so the order must be ECU, job, limit, and each name is
        // bound only if its condition was requested above. With an empty ECU and a job given, the
        // job is the first value and the limit the second.
        if (!ecu.isEmpty())
            query.addBindValue(ecu);
        if (!jobName.isEmpty())
            query.addBindValue(jobName);
        query.addBindValue(limit);
        if (query.exec()) {
            while (query.next())
                sessions.append(sessionObject(query,
                    PostgresStore::isLocation(location) ? location : file.fileName(), withCaller));
        }
        // The limit goes to each place's query in full and the total is checked only afterwards,
        // so the answer can exceed it. With a limit of 20, a first file giving 15 and a second
        // giving 20, 35 sessions are returned and no third file is opened.
        if (sessions.size() >= limit)
            break;
    }
    if (unopened.noneOpened())
        return ScriptingAnswers::error(ScriptingAnswers::DbOpenFailed, unopened.said());
    MLOG_INFO(ScriptingAnswers::Log,
        QStringLiteral("listSessions returned ") + ScriptingAnswers::number(sessions.size())
            + QStringLiteral(" sessions"));
    return ScriptingAnswers::ok(
        QJsonObject{{QStringLiteral("count"), int(sessions.size())}, {QStringLiteral("ecu"), ecu},
            {QStringLiteral("jobName"), jobName}, {QStringLiteral("sessions"), sessions}});
}

QJsonObject ScriptingSessions::getSessionById(
    int sessionId, const QString &date, const QString &fieldName, int limit)
{
    MLOG_INFO(ScriptingAnswers::Log,
        QStringLiteral("getSessionById sessionId=") + QString::number(sessionId)
            + QStringLiteral(" date=") + morva::escapeForLog(date) + QStringLiteral(" field=")
            + morva::escapeForLog(fieldName) + QStringLiteral(" limit=") + QString::number(limit));
    // The date only ever names a file through the date it parses to.
    QStringList candidates;
    // Text that is no real day, such as "2024-02-30", parses to an invalid date and is treated
    // like an empty one.
    const QDate day = QDate::fromString(date, QStringLiteral("yyyy-MM-dd"));
    if (day.isValid()) {
        const QFileInfo file(
            QDir(SessionDatabase::folder()).filePath(SessionDatabase::fileName(day)));
        if (file.isFile())
            candidates.append(file.filePath());
    }
    // Reached without a usable date and also when the file of a valid date does not exist. If that
    // file exists, it is the only candidate, and an ID missing from it is not looked for
    // elsewhere.
    if (candidates.isEmpty())
        candidates = dayFiles();

    QString holder;
    QString ecu;
    QString jobName;
    bool found = false;
    Unopened unopened;
    // A negative ID skips the loop, opens nothing and ends as not found. The first place holding
    // the ID wins, so without a date the most recently modified file decides.
    for (qsizetype i = 0; sessionId >= 0 && i < candidates.size() && !found; ++i) {
        const SessionReader reader(candidates.at(i), QStringLiteral("ScriptingServiceByIdConn"));
        if (!unopened.opened(reader, candidates.at(i)))
            continue;
        QSqlQuery query(reader.db());
        query.prepare(QLatin1String(SessionDatabase::SelectSessionOwner));
        query.addBindValue(sessionId);
        if (query.exec() && query.next()) {
            found = true;
            holder = candidates.at(i);
            ecu = query.value(0).toString();
            jobName = query.value(1).toString();
        }
    }
    // Failed opens are the answer only if no place could be searched; once one was opened, the ID
    // counts as not found.
    if (!found && unopened.noneOpened())
        return ScriptingAnswers::error(ScriptingAnswers::DbOpenFailed, unopened.said());
    if (!found) {
        return ScriptingAnswers::error(ScriptingAnswers::SessionNotFound,
            QStringLiteral("No session found with ID: ") + QString::number(sessionId)
                + (date.isEmpty() ? QString() : QStringLiteral(" on date: ") + date));
    }

    // The reader of the search went out of scope with its loop pass, so the holder is opened again
    // under another connection name, and this open can fail on its own.
    const SessionReader reader(holder, QStringLiteral("ScriptingServiceByIdReadConn"));
    const QString holderName
        = PostgresStore::isLocation(holder) ? holder : QFileInfo(holder).fileName();
    if (!reader.isOpen())
        return ScriptingAnswers::error(
            ScriptingAnswers::DbOpenFailed, cannotOpen(holderName, reader.openError()));
    const QJsonArray samples = reader.samples(sessionId, limit, fieldName);
    MLOG_INFO(ScriptingAnswers::Log,
        QStringLiteral("getSessionById returned ") + ScriptingAnswers::number(samples.size())
            + QStringLiteral(" samples"));
    return ScriptingAnswers::ok(QJsonObject{{QStringLiteral("count"), int(samples.size())},
        {QStringLiteral("database"), holderName}, {QStringLiteral("ecu"), ecu},
        {QStringLiteral("fieldName"), fieldName}, {QStringLiteral("jobName"), jobName},
        {QStringLiteral("samples"), samples}, {QStringLiteral("sessionId"), sessionId}});
}
