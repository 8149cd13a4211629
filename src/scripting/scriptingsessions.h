#pragma once
// The scripting service's read-only look at the session writer's day files: the newest samples of
// a session and the sessions of every file (ScriptingService says what each answers). Each call
// opens the files it reads on a connection of its own (a worker thread keeps today's open between
// calls, SessionReader) and never creates one. Stateless; any thread but the window's, whose
// callers reach it through the command table.

#include <QJsonObject>
#include <QString>

class ScriptingSessions
{
public:
    static QJsonObject getSession(
        const QString &ecu, const QString &jobName, const QString &fieldName, int limit);
    static QJsonObject listSessions(const QString &ecu, const QString &jobName, int limit);
    static QJsonObject getSessionById(
        int sessionId, const QString &date, const QString &fieldName, int limit);
};
