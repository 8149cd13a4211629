#pragma once
// The simulated fault memories: each ECU starts with a small list of stored faults that its
// fault-read jobs report and its fault-clear job empties. Lives as long as the library; used
// under the simulator's lock.

#include "platform/ediabas_sim/simhints.h"
#include "platform/ediabas_sim/simprgfile.h"

#include <QByteArray>
#include <QHash>
#include <vector>

namespace ediabassim {

class SimFaultMemory
{
public:
    struct Fault
    {
        quint32 code;
        QByteArray text; // UTF-8
        int frequency; // how often the fault was seen
        bool present; // currently present, else only stored
        bool ready; // test conditions met
        qint64 mileageKm; // odometer reading when it was stored
    };

    // The faults of ecu, starting on first use with the list its hints give (texts from the
    // description file) or else with a few of our own.
    const std::vector<Fault> &faults(const QByteArray &ecu, const SimHints *hints,
        const SimPrgFile *file, const QByteArray &textTable);
    void clear(const QByteArray &ecu);

    static bool isReadJob(const QByteArray &upperJob);
    static bool isClearJob(const QByteArray &upperJob);

private:
    static std::vector<Fault> initialFaults(const QByteArray &upperEcu);

    QHash<QByteArray, std::vector<Fault>> m_memories; // keyed by upper-case ECU name
};

} // namespace ediabassim
