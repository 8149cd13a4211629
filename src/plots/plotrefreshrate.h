#pragma once
// The view refresh rates of a job window ("Realtime", 2 to 50 Hz), the timer interval of each, and
// the state a window starts in for the rate stored in graph/FPS. A stored rate that matches no
// entry (0, a negative or unknown number, any other text) gives the state of no stored rate, so
// no interval is ever computed from it. Pure functions, any thread.

#include <QList>
#include <QString>
#include <QVariant>

class PlotRefreshRate
{
public:
    struct Entry
    {
        QString text;
        int rate; // the entry's item data; 1 for "Realtime"
    };
    // Realtime 1, 2Hz 2, 5Hz 5, 10Hz 10, 20Hz 20, 50Hz 50.
    static const QList<Entry> &entries();
    // The interval of the refresh timer before a rate is chosen, and in realtime mode.
    static constexpr int DefaultIntervalMs = 500;

    // 1000 ÷ rate ms (integer division); DefaultIntervalMs for a rate below 1.
    static int intervalMs(int rate);
    // The entry whose rate is rate, or -1.
    static int indexOfRate(int rate);

    struct State
    {
        int index = 0; // the combo entry selected
        bool realtime = true; // every job is drawn as it arrives
        bool timerRunning = false;
        int intervalMs = DefaultIntervalMs;
        // What graph/FPS holds afterwards: "realtime" or the selected entry's rate.
        QVariant stored;
    };
    // The state for a stored graph/FPS value (invalid when there is none).
    static State initial(const QVariant &stored);
    // The state after the user picked entry index (out of range: state unchanged).
    static State selected(int index, const State &current);
};
