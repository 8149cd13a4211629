#pragma once
// The record of outside actions: every call an outside caller (an MCP client, the AI chat, a
// WebSocket client, a script one of them had run) makes through the command table, with when,
// which caller, the operation, its arguments (secrets masked, long texts cut), its outcome and how
// long it took. Kept as JSON lines in a file beside the program log, "morva-outside.jsonl"; when
// the file passes MaxFileBytes it is kept as ".1" (up to KeptFiles earlier files, the oldest
// going) and a new one begun. The newest MaxKept records are also held in memory for the window
// that shows them, which learns of each new one through recorded().
//
// One process-wide instance, living on the main thread; record() may be called on any thread (a
// lock guards the lists) and only queues the call: the entries are built, masked, kept, written and
// announced together by flush(), at most FlushDelayMs after the first of them on the object's
// thread, or by the caller once FlushAtLines wait (a process without an event loop still gets its
// record). recorded() is emitted on the flushing thread, so a window connects with a queued
// connection.

#include "scripting/commandsafety.h"

#include <QFile>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <mutex>

class OutsideActionLog : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 MaxFileBytes = 2 * 1024 * 1024;
    static constexpr int KeptFiles = 3;
    static constexpr int MaxKept = 2000;
    // The longest text of an argument kept; a longer one is cut and marked.
    static constexpr int MaxArgumentText = 300;
    static constexpr int FlushDelayMs = 200;
    static constexpr int FlushAtLines = 64;

    // Writes beside the program log; made on first use.
    static OutsideActionLog *instance();
    // A record of its own writing to filePath (an empty path: memory only); tests.
    explicit OutsideActionLog(const QString &filePath, QObject *parent = nullptr);
    ~OutsideActionLog() override;

    // The file the process-wide record writes: "morva-outside.jsonl" beside the program log.
    static QString defaultFilePath();

    // Records one call. operation is the name the caller used; outcome "ok" or the error code.
    void record(CommandCaller caller, const QString &operation, const QJsonObject &arguments,
        const QString &outcome, qint64 durationMs);

    // Writes every line recorded so far to the file. Any thread.
    void flush();
    // The newest records, oldest first (what waits is flushed first): {"time": ISO 8601 UTC with milliseconds, "caller",
    // "operation", "arguments", "outcome", "durationMs"}.
    QList<QJsonObject> recent() const;
    QString filePath() const { return m_filePath; }

    // The arguments as recorded: values under a name that holds a secret (token, password,
    // secret, api key, authorization, credential) replaced by "***", texts longer than
    // MaxArgumentText cut; nested objects and lists alike.
    static QJsonObject maskArguments(const QJsonObject &arguments);

signals:
    void recorded(const QJsonObject &entry);

private:
    void scheduleFlush();
    void writeLine(const QByteArray &line);

    struct PendingAction
    {
        qint64 timeMs;
        CommandCaller caller;
        QString operation;
        QJsonObject arguments;
        QString outcome;
        qint64 durationMs;
    };

    const QString m_filePath;
    mutable std::mutex m_lock;
    QList<QJsonObject> m_recent; // under m_lock
    QList<PendingAction> m_pending; // under m_lock
    bool m_flushScheduled = false; // under m_lock
    // The file, written by one flush at a time.
    std::mutex m_fileLock;
    QFile m_file; // under m_fileLock
    qint64 m_fileBytes = 0; // under m_fileLock
    qint64 m_lastSeq = 0; // under m_fileLock
};
