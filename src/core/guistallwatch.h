#pragma once
// Watches the GUI thread from a light thread of its own, so that a frozen window shows in the
// program log: every tick the watch posts a ping to the GUI thread, and when the GUI thread
// answers later than the threshold, it writes one WARN line "GUI thread stalled for N ms" for that
// stall, naming what the GUI thread said it was doing (see Activity) when it said so. One ping is
// out at a time, so a long stall is one line however many ticks it lasts.
//
// Made, started, stopped and destroyed on the GUI thread; the line is written there too, after
// the stall. The clock and the threshold can be given, so a test can make a stall of a known
// length without waiting for it.

#include <QObject>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class GuiStallWatch : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        // A stall is an answer later than this.
        qint64 thresholdMs = 250;
        // How often the watch thread looks: the resolution of the measure.
        int tickMs = 50;
        // Milliseconds of a steady clock; a steady clock of the process when empty.
        std::function<qint64()> clock;
        // Called on the watch thread at the end of each tick with the number of pings sent so far.
        std::function<void(int)> afterTick;
    };

    // Names what the GUI thread is doing for as long as it lives, for a stall line written
    // meanwhile. Made on the GUI thread around work that may take long; the text must be a
    // literal (it is read by the watch thread after the scope may have gone).
    class Activity
    {
    public:
        explicit Activity(const char *what);
        ~Activity();
        Activity(const Activity &) = delete;
        Activity &operator=(const Activity &) = delete;

    private:
        const char *m_previous;
    };

    explicit GuiStallWatch(QObject *parent = nullptr);
    explicit GuiStallWatch(Options options, QObject *parent = nullptr);
    ~GuiStallWatch() override;

    void start();
    // Ends the watch thread and waits for it (a tick at most); a ping still out is dropped.
    void stop();

signals:
    // After a stall's line was written, on the GUI thread.
    void stalled(qint64 ms, const QString &activity);

private:
    void run();
    void tick();
    void answer(qint64 sentAt);
    qint64 now() const;

    const Options m_options;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false; // guarded by m_mutex
    bool m_outstanding = false; // guarded by m_mutex
    int m_pings = 0; // guarded by m_mutex
    const char *m_seen = nullptr; // guarded by m_mutex: the activity seen while the ping was out
};
