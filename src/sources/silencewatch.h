#pragma once
// Tells a device that fell silent while its port stays open (a sensor that lost power behind a
// live adapter, a cable pulled on the far side) from one that merely pauses: no data for
// silentAfterMs, a few of the device's own periods, is a silence, said once; the first data after
// it ends the silence, said once too. Used on the thread that reads the port.

#include <QElapsedTimer>
#include <QString>

class SilenceWatch
{
public:
    // Four read waits of the serial reader without a byte.
    static constexpr int DefaultSilentAfterMs = 2000;

    explicit SilenceWatch(int silentAfterMs = DefaultSilentAfterMs);

    void setSilentAfterMs(int ms);
    int silentAfterMs() const { return m_silentAfterMs; }

    // The port opened (again): the time without data counts from now, no silence is pending.
    void restart();
    // Data came. True when that ends a silence: the device is back.
    bool dataArrived();
    // True once, when the time without data has reached silentAfterMs.
    bool becameSilent();
    bool isSilent() const { return m_silent; }

    // What a source says of a silence, as the reason of a lost port ("the device sent nothing
    // for 2000 ms"), and its test.
    static QString reason(int silentAfterMs);
    static bool isSilenceReason(const QString &reason);

private:
    int m_silentAfterMs;
    QElapsedTimer m_sinceData;
    bool m_silent = false;
};
