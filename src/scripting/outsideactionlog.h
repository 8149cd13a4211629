#pragma once
// The record of outside actions: every call an outside caller (an MCP client, the AI chat, a
// WebSocket client, a script one of them had run) makes through the command table, with when,
// which caller, the operation, its arguments (secrets masked, long texts cut), its outcome and how
// long it took.
//
// No caller can push another out of it. Each caller has its own JSON lines file beside the program
// log ("morva-outside-mcp.jsonl" beside "morva-outside.jsonl", the record's name); when a file
// passes MaxFileBytes it is kept as ".1" (up to KeptFiles earlier files, the oldest going) and a
// new one begun. In memory each caller keeps its newest MaxKept successful actions and, apart from
// them, its newest MaxKept others. A call that did not succeed is written in full only once a
// second for its caller, operation and outcome: the ones that follow within that second are
// counted and written as one line with "repeated" (how many more) when the second is over, as the
// program log does with its refusals. So a caller that floods the servers with refused commands
// costs a line a second, and what the other callers did stays.
//
// A name no operation of the command table has (an MCP client's or a model's invented tool) is
// recorded as the one operation UnknownOperation, with the name it came under beside it ("name");
// so a flood of made-up names is counted like any other refusal and cannot push out what was done.
//
// Masked by value and by what a value is, not only by its name: every secret the process holds
// (platform::SecretValues: the tokens and API keys the secret store handed out or took), wherever
// it stands; arguments named like a secret, the names of the secret store and the settings that
// hold a key, "Bearer …", "…key=…" and "password=…" texts and the key shapes of the language-model
// providers. Arguments the operation does not declare are recorded by their names only
// ("undeclared"). The files are made readable by the user only.
//
// The files are read back when the record is made: what the window shows at start is what they
// hold (each caller's newest entries, kept as above), and "seq" goes on from the newest of them.
//
// One process-wide instance, living on the main thread; record() may be called on any thread (a
// lock guards the lists) and only queues the call: the entries are built, masked, kept, written and
// announced together by flush(), at most FlushDelayMs after the first of them on the object's
// thread, or by the caller once FlushAtLines wait (a process without an event loop still gets its
// record). recorded() is emitted on the flushing thread, so a window connects with a queued
// connection.

#include "scripting/commandsafety.h"

#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class OutsideActionLog : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 MaxFileBytes = 2 * 1024 * 1024;
    static constexpr int KeptFiles = 3;
    // Kept in memory per caller: its successful actions, and apart from them its other ones.
    static constexpr int MaxKept = 2000;
    // The longest text of an argument kept; a longer one is cut and marked.
    static constexpr int MaxArgumentText = 300;
    static constexpr int FlushDelayMs = 200;
    static constexpr int FlushAtLines = 64;
    // Failures of one caller, operation and outcome within this span after the first one are
    // written as one line.
    static constexpr qint64 RepeatSpanMs = 1000;

    struct Bounds
    {
        int keptPerCaller = MaxKept;
        qint64 fileBytes = MaxFileBytes;
        int keptFiles = KeptFiles;
    };

    // What a call of a name no operation has is recorded as.
    static QString unknownOperation();
    // What a message a server could not read as a call (a WebSocket text that does not parse) is
    // recorded as, its outcome the reason.
    static QString unreadableOperation();
    // Whether name is one the record keeps as it is: a name of an operation of the command table
    // (its MCP tool, AI tool, script method or WebSocket command) or one of the two above.
    static bool isKnownOperation(const QString &name);

    // Writes beside the program log; made on first use.
    static OutsideActionLog *instance();
    // A record of its own writing beside filePath (an empty path: memory only); tests. What the
    // callers' files beside it hold is read back first.
    explicit OutsideActionLog(const QString &filePath, QObject *parent = nullptr);
    ~OutsideActionLog() override;

    // The record's name, "morva-outside.jsonl" beside the program log; the callers' files are
    // named after it (callerFilePath).
    static QString defaultFilePath();
    // The file of one caller: filePath with "-<caller>" before its suffix.
    QString callerFilePath(CommandCaller caller) const;
    QString callerFilePath(const QString &callerName) const;

    // Tests: smaller bounds, before the first record (also what maxRecent reads); what was read
    // back is cut to them.
    void setBounds(const Bounds &bounds);
    // Tests: the clock of the entries' times, milliseconds since the epoch.
    void setClock(std::function<qint64()> nowMs);

    // Records one call. operation is the name the caller used; outcome "ok" or the error code.
    // declared: the argument names the operation takes; the others are recorded by name only.
    void record(CommandCaller caller, const QString &operation, const QJsonObject &arguments,
        const QString &outcome, qint64 durationMs,
        const std::optional<QStringList> &declared = std::nullopt);

    // Writes every line recorded so far to the files. Any thread.
    void flush();
    // flush, and the counts of repeated failures too, also those whose second is not over: the
    // next failure of each kind is written in full. At the end, and for tests.
    void flushAll();
    // The whole record kept in memory, oldest first (what waits is flushed first): {"seq", "time":
    // ISO 8601 UTC with milliseconds, "caller", "operation", "arguments", "outcome",
    // "durationMs"}, with "repeated" on a line that stands for more failures and "undeclared" when
    // arguments were left out.
    QList<QJsonObject> recent() const;
    // The most entries recent() can hold.
    int maxRecent() const;
    QString filePath() const { return m_filePath; }

    // The arguments as recorded: secrets masked by value, name and shape, texts longer than
    // MaxArgumentText cut; nested objects and lists alike.
    static QJsonObject maskArguments(const QJsonObject &arguments);
    // A text with every secret it holds, by value or by its shape, replaced by "***".
    static QString maskText(const QString &text);

signals:
    void recorded(const QJsonObject &entry);

private:
    struct PendingAction
    {
        qint64 timeMs;
        CommandCaller caller;
        QString operation;
        QJsonObject arguments;
        QString outcome;
        qint64 durationMs;
        std::optional<QStringList> declared;
    };
    // Failures of one caller, operation and outcome since the first one written in full.
    struct Burst
    {
        qint64 firstMs = 0;
        qint64 lastMs = 0;
        int repeated = 0;
        QString caller;
        QString operation;
        QString outcome;
    };
    struct CallerFile
    {
        QFile file;
        qint64 bytes = 0;
    };
    struct Kept
    {
        std::deque<QJsonObject> succeeded;
        std::deque<QJsonObject> others;
    };

    void readBack();
    // Under m_lock: each caller's lists cut to keptPerCaller, the oldest going.
    void trimKept();
    void scheduleFlush(int delayMs);
    void flushNow(bool final);
    QJsonObject entryOf(const PendingAction &action, bool known);
    QJsonObject summaryOf(const Burst &burst);
    void write(const QString &callerName, const QByteArray &lines);

    const QString m_filePath;
    Bounds m_bounds;
    std::function<qint64()> m_now;
    mutable std::mutex m_lock;
    QHash<QString, Kept> m_kept; // under m_lock, by caller name
    QList<PendingAction> m_pending; // under m_lock
    bool m_flushScheduled = false; // under m_lock
    // The files and the bursts, changed by one flush at a time.
    std::mutex m_fileLock;
    QHash<QString, std::shared_ptr<CallerFile>> m_files; // under m_fileLock
    QHash<QString, Burst> m_bursts; // under m_fileLock
    qint64 m_lastSeq = 0; // under m_fileLock
};
