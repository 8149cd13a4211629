#pragma once
// Process-wide values that several subsystems read: the application start time and the CAN
// adapter's time base. Both are atomics, so any thread may read or write them.

#include <QObject>

#include <atomic>

class MorvaGlobalData : public QObject
{
    Q_OBJECT

public:
    static MorvaGlobalData *instance();

    // Milliseconds since the Unix epoch; 0 until the main window sets it.
    qint64 appStartTime() const { return m_appStartTime.load(std::memory_order_acquire); }
    void setAppStartTime(qint64 msSinceEpoch)
    {
        m_appStartTime.store(msSinceEpoch, std::memory_order_release);
    }

    // Set by the CAN adapter when its first frame arrives; 0 until then.
    qint64 canTimeBase() const { return m_canTimeBase.load(std::memory_order_acquire); }
    void setCanTimeBase(qint64 value) { m_canTimeBase.store(value, std::memory_order_release); }

private:
    MorvaGlobalData() = default;

    std::atomic<qint64> m_appStartTime{0};
    std::atomic<qint64> m_canTimeBase{0};
};
