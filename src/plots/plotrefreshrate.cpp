#include "plots/plotrefreshrate.h"

#include "core/appsettings.h"

const QList<PlotRefreshRate::Entry> &PlotRefreshRate::entries()
{
    static const QList<Entry> list{
        {QStringLiteral("Realtime"), 1},
        {QStringLiteral("2Hz"), 2},
        {QStringLiteral("5Hz"), 5},
        {QStringLiteral("10Hz"), 10},
        {QStringLiteral("20Hz"), 20},
        {QStringLiteral("50Hz"), 50},
    };
    return list;
}

int PlotRefreshRate::intervalMs(int rate)
{
    return rate >= 1 ? 1000 / rate : DefaultIntervalMs;
}

int PlotRefreshRate::indexOfRate(int rate)
{
    const QList<Entry> &list = entries();
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).rate == rate)
            return i;
    }
    return -1;
}

PlotRefreshRate::State PlotRefreshRate::selected(int index, const State &current)
{
    if (index < 0 || index >= entries().size())
        return current;
    State next = current;
    next.index = index;
    if (index == 0) {
        next.realtime = true;
        next.timerRunning = false;
        next.stored = QString::fromLatin1(SettingsKeys::GraphFpsRealtime);
    } else {
        const int rate = entries().at(index).rate;
        next.realtime = false;
        next.intervalMs = intervalMs(rate);
        next.timerRunning = true;
        next.stored = rate;
    }
    return next;
}

PlotRefreshRate::State PlotRefreshRate::initial(const QVariant &stored)
{
    // Filling the combo selects its first entry, which stores "realtime" and stops the timer.
    State state = selected(0, State());
    if (!stored.isValid())
        return state;
    const QString text = stored.toString().trimmed();
    if (text.compare(QLatin1String(SettingsKeys::GraphFpsRealtime), Qt::CaseInsensitive) == 0) {
        state.timerRunning = true;
        return state;
    }
    bool isNumber = false;
    const int rate = text.toInt(&isNumber);
    const int index = isNumber ? indexOfRate(rate) : -1;
    if (index < 0)
        return state;
    if (index == 0) {
        // "Realtime" stays selected; the status line refreshes at the stored rate.
        state.intervalMs = intervalMs(rate);
        state.timerRunning = true;
        return state;
    }
    return selected(index, state);
}
