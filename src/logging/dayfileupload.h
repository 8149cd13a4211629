#pragma once
// Sends the sessions of one day file to a PostgreSQL server (PostgresStore's schema), so that a
// laptop that drove without the server syncs later. Idempotent: a session's id is made from the
// laptop, the file's name and its row, its executions are keyed by their numbers, and a loss mark
// by its row, so sending a file twice stores what sending it once did. A session already on the
// server is sent from its highest number on, so a file that grows is sent by what is new.
// Each batch is one transaction: a failure midway leaves whole batches, and the next send goes on
// from them. Any thread; the server connection belongs to the caller's thread.

#include <QHash>
#include <QSqlDatabase>
#include <QString>

#include <atomic>

class DayFileUpload
{
public:
    // Executions sent in one statement (and one transaction).
    static constexpr int BatchRows = 5000;

    struct Result
    {
        qint64 sessions = 0; // sessions of the file, all now on the server
        qint64 executionsSent = 0; // executions the server did not hold before
        qint64 lossMarksSent = 0; // loss marks the server did not hold before
        QString error; // empty when the whole file was sent
    };

    // What the sends of one file through one connection left on the server: a later send with
    // the same memo skips the sessions whose row and executions have not changed since, so a
    // pass every second over a day of many jobs costs the server the changed ones only.
    struct Memo
    {
        struct Session
        {
            qint64 endTime = 0;
            qint64 lastNumber = -1; // the highest execution number sent
            qint64 number = 0; // the session's number on the server
        };
        QHash<qint64, Session> sessions; // by the file's row
    };

    // Sends dayFile through server, the sessions named as of vehicle and laptop. answers, when
    // given, counts the server's answers as they come (each session's row, each batch), so that
    // another thread can tell a slow send from a server that stopped answering.
    static Result send(const QString &dayFile, QSqlDatabase &server, const QString &vehicle,
        const QString &laptop, Memo *memo = nullptr, std::atomic<quint64> *answers = nullptr);
    // The stable id of a day file's session: the same laptop, file name, row and start time give
    // the same id, on every laptop and in every run.
    static QString sessionId(
        const QString &laptop, const QString &fileName, qint64 rowId, qint64 startTime);
};
