#pragma once
// Watches the GUI thread from a light thread of its own, so that a frozen window shows in the
// program log: while the GUI thread works, every tick the watch posts a ping to it, and when the
// GUI thread answers later than the threshold, it writes one WARN line "GUI thread stalled for N
// ms" for that stall, naming what the GUI thread said it was doing (see Activity) when it said so.
// One ping is out at a time, so a long stall is one line however many ticks it lasts.
//
// At rest it costs nothing: the GUI thread's event loop tells the watch when it is about to wait
// (its dispatcher's aboutToBlock) and every event it delivers says it works again (an event
// filter on the application); the watch thread sleeps without a time-out while the loop waits, so
// a still loop is never woken by a ping nor the watch by a tick. A stall is always inside an
// event's delivery, so it is watched from its start.
//
// Made, started, stopped and destroyed on the GUI thread; the line is written there too, after
// the stall. The clock and the threshold can be given, so a test can make a stall of a known
// length without waiting for it.

#include <QObject>
#include <QString>

#include <atomic>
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
        // Called on the watch thread each time it starts to sleep until the GUI thread works.
        std::function<void()> parked;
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

    // Pings sent and ticks of the watch thread since construction; any thread.
    int pingCount() const;
    int tickCount() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // After a stall's line was written, on the GUI thread.
    void stalled(qint64 ms, const QString &activity);

private:
    void run();
    void tick();
    void answer(qint64 sentAt);
    void onLoopBusy();
    void onLoopWaits();
    qint64 now() const;

    const Options m_options;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    // The watch thread parks on the first while the GUI loop waits, and paces its ticks on the
    // second, which only a stop wakes: the GUI thread's turns never interrupt a tick's wait.
    std::condition_variable m_busyOrStop;
    std::condition_variable m_stop;
    // Whether the GUI thread works (between an event's delivery and the loop's next wait); written
    // by the GUI thread, read by the watch thread.
    std::atomic<bool> m_busy{true};
    QMetaObject::Connection m_waitsConnection;
    bool m_stopping = false; // guarded by m_mutex
    int m_ticks = 0; // guarded by m_mutex
    bool m_outstanding = false; // guarded by m_mutex
    int m_pings = 0; // guarded by m_mutex
    const char *m_seen = nullptr; // guarded by m_mutex: the activity seen while the ping was out
};
