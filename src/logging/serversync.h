#pragma once
// Keeps a PostgreSQL server up to date with this laptop's day files while the program records.
// The writer always writes the day file first (its speed and its loss counting stay the day
// file's), and this sends what is new to the server on a thread of its own (DayFileUpload,
// idempotent). A server that stops answering mid-drive changes nothing for the writer: the
// sessions go on in the local day file, the state turns Unreachable with the server's own words
// (said once in the log), and a later pass once the server answers sends all that was held. The
// files sent are those changed since the last whole pass, today's always.
//
// Passes come from the day files, not from a clock: the folder and today's file are watched, and a
// change brings a pass at most every interval. At rest nothing runs: the connection stays open
// and idle, and no timer fires. Only while the server cannot be reached, or refuses what is sent,
// a pass is tried again after a pause that doubles from the interval up to MaxRetryMs.
//
// A pass that has had no answer from the server for answerTimeoutMs (a server that hangs: stopped,
// its host frozen, its disk stalled; the connection stays open, so libpq would wait for ever) is
// said at once: the state turns NotAnswering, and back when the pass ends. The watch runs on the
// thread that made this object, and only while a pass runs.
//
// A server whose schema is newer than this program's is refused (Refused, with the words why)
// and nothing is written to it.
//
// Lives on the thread that creates it; the passes run on its own thread, and its signals arrive
// on the creating thread.

#include "logging/postgresstore.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <mutex>

class ServerSync : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Stopped,
        Connecting,
        Current, // the last pass sent everything
        Unreachable, // the sessions wait in the day files
        NotAnswering, // a pass waits for a server that has stopped answering
        Refused, // the server's schema is newer than this program's: nothing is sent
    };
    Q_ENUM(State)

    static constexpr int DefaultIntervalMs = 1000;
    static constexpr int MaxRetryMs = 30000;
    static constexpr int DefaultAnswerTimeoutMs = 10000;

    explicit ServerSync(const PostgresStore &store, QObject *parent = nullptr);
    ~ServerSync() override;

    // Starts the passes, the first at once; a change of the day files brings the next, at most
    // every intervalMs.
    void start(int intervalMs = DefaultIntervalMs);
    // Ends the passes after the running one.
    void stop();
    // A pass as soon as the running one ends (a drive's end, a user's "send now").
    void sendNow();
    // "Upload day files": a pass over every day file of the folder, whatever was sent before
    // (what the server holds is skipped, so this costs the reading of the files).
    void sendAll();
    // How long a pass may go without an answer before the server is said not answering. Call it
    // before start.
    void setAnswerTimeout(int ms) { m_answerTimeoutMs = ms; }

    State state() const { return m_state.load(); }
    // Executions sent since construction, and those of the day files not on the server after the
    // last pass (0 once current).
    qint64 executionsSent() const { return m_sent.load(); }
    // Passes run since construction; any thread.
    quint64 passes() const { return m_passes.load(); }
    static QString stateName(State state);

signals:
    void stateChanged(ServerSync::State state, QString words);
    // After each pass: what it sent, and its error (empty when the server holds every file).
    void passFinished(qint64 executionsSent, QString error);

private:
    class Worker;
    friend class Worker;

    // Sets the state and says it (queued to this object's thread) when it changed. Any thread.
    void setState(State state, const QString &words);
    // The worker's pass begins and ends; the answer watch runs in between.
    void passBegins();
    void passEnds(State state, const QString &words);
    void onAnswerWatch();

    Worker *m_worker = nullptr;
    QThread m_thread;
    std::atomic<State> m_state{State::Stopped};
    std::atomic<qint64> m_sent{0};
    std::atomic<quint64> m_passes{0};
    // The server's answers during passes (DayFileUpload counts them), and whether one runs; the
    // state changes under the mutex, so a pass's end always has the last word over the watch.
    std::atomic<quint64> m_answers{0};
    std::mutex m_stateMutex;
    bool m_passRunning = false;
    State m_stateBeforeSilence = State::Connecting;
    // This object's thread.
    QTimer m_answerWatch;
    quint64 m_watchedAnswers = 0;
    int m_answerTimeoutMs = DefaultAnswerTimeoutMs;
};
