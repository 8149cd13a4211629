#pragma once
// Keeps a PostgreSQL server up to date with this laptop's day files while the program records.
// The writer always writes the day file first (its speed and its loss counting stay the day
// file's), and this sends what is new to the server every interval on a thread of its own
// (DayFileUpload, idempotent). A server that stops answering mid-drive changes nothing for the
// writer: the sessions go on in the local day file, the state turns Unreachable with the server's
// own words (said once in the log), and the next pass once the server answers sends all that was
// held. The files sent are those changed since the last whole pass, today's always.
//
// Lives on the thread that creates it; the passes run on its own thread, and its signals arrive
// on the creating thread.

#include "logging/postgresstore.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>

class QTimer;

class ServerSync : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Stopped,
        Connecting,
        Current, // the last pass sent everything
        Unreachable, // the sessions wait in the day files
    };
    Q_ENUM(State)

    static constexpr int DefaultIntervalMs = 1000;

    explicit ServerSync(const PostgresStore &store, QObject *parent = nullptr);
    ~ServerSync() override;

    // Starts the passes, the first at once.
    void start(int intervalMs = DefaultIntervalMs);
    // Ends the passes after the running one.
    void stop();
    // A pass as soon as the running one ends (a drive's end, a user's "send now").
    void sendNow();
    // "Upload day files": a pass over every day file of the folder, whatever was sent before
    // (what the server holds is skipped, so this costs the reading of the files).
    void sendAll();

    State state() const { return m_state.load(); }
    // Executions sent since construction, and those of the day files not on the server after the
    // last pass (0 once current).
    qint64 executionsSent() const { return m_sent.load(); }
    static QString stateName(State state);

signals:
    void stateChanged(ServerSync::State state, QString words);
    // After each pass: what it sent, and its error (empty when the server holds every file).
    void passFinished(qint64 executionsSent, QString error);

private:
    class Worker;
    Worker *m_worker = nullptr;
    QThread m_thread;
    std::atomic<State> m_state{State::Stopped};
    std::atomic<qint64> m_sent{0};
};
