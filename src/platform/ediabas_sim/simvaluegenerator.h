#pragma once
// Invents plausible values for the results of simulated jobs: engine speed, temperatures,
// pressures, voltages and the like, that drift smoothly over time so that plots look alive. A
// result's hint fixes its range and motion; without one the result's name decides. Walks and
// counters remember their last value per ECU and result. Used under the simulator's lock.

#include "platform/ediabas_sim/simhints.h"
#include "platform/ediabas_sim/simjobdescription.h"
#include "platform/ediabas_sim/simresultvalue.h"

#include <QByteArray>
#include <QHash>
#include <chrono>

namespace ediabassim {

class SimValueGenerator
{
public:
    SimValueGenerator();

    // The value of one declared result of a job of ecu at the given moment; hint, when given,
    // fixes the value or its range and motion.
    SimResultValue value(const QByteArray &ecu, const SimField &field,
        std::chrono::steady_clock::time_point at, const SimHints::Result *hint = nullptr,
        const QByteArray &unit = {});

    // The quantity a result name stands for; decides range and unit.
    struct Quantity
    {
        double low;
        double high;
        double periodSeconds;
        const char *unit; // UTF-8
        int decimals;
    };
    static Quantity quantityFor(const QByteArray &upperName);

private:
    SimResultValue hinted(const SimField &field, int format, double t, const QByteArray &key,
        const SimHints::Result &hint);

    QHash<QByteArray, double> m_state; // walks and counters, keyed "ECU/RESULT"

    std::chrono::steady_clock::time_point m_start;
};

} // namespace ediabassim
