/*
 * Keeps one fault list per ECU, keyed by upper-case name, which is built at the first read and
 * then reused. The list comes from the hints when they hold faults, otherwise from a hash of the
 * ECU name that picks catalogue entries. Clearing leaves an empty list in place.
 */
#include "platform/ediabas_sim/simfaultmemory.h"

namespace ediabassim {

namespace {

// Also supplies texts for hinted codes. The zero mileages are replaced in initialFaults().
const SimFaultMemory::Fault Catalogue[] = {
    {0x2A82, "Camshaft sensor, inlet: signal implausible", 3, false, true, 0},
    {0x2C3A, "Boost pressure control: deviation too large", 1, true, false, 0},
    {0x29E0, "Mixture control, bank 1: mixture too lean", 5, false, true, 0},
    {0x2F44, "Battery voltage: below threshold during start", 2, false, true, 0},
    {0xCD87, "CAN bus message missing: instrument cluster", 7, true, true, 0},
    {0x2ED0, "Coolant thermostat: temperature below setpoint", 4, false, true, 0},
};

} // namespace

const std::vector<SimFaultMemory::Fault> &SimFaultMemory::faults(const QByteArray &ecu,
    const SimHints *hints, const SimPrgFile *file, const QByteArray &textTable)
{
    const QByteArray key = ecu.toUpper();
    auto it = m_memories.find(key);
    // An empty list counts as found, so a cleared memory is not refilled.
    if (it != m_memories.end())
        return it.value();
    std::vector<Fault> faults;
    if (hints && hints->hasFaults()) {
        for (const SimHints::Fault &h : hints->faults()) {
            QByteArray text = file ? file->faultText(textTable, h.code) : QByteArray();
            for (const Fault &known : Catalogue) {
                // The description file's text wins; the catalogue only fills a gap.
                if (text.isEmpty() && known.code == h.code)
                    text = known.text;
            }
            if (text.isEmpty())
                text = "Fault location " + QByteArray::number(h.code, 16).toUpper();
            faults.push_back({h.code, text, h.frequency, h.present, true, h.mileageKm});
        }
    } else {
        faults = initialFaults(key);
    }
    return m_memories.insert(key, faults).value();
}

void SimFaultMemory::clear(const QByteArray &ecu)
{
    // Removing the entry instead would make the next faults() call build the initial list again.
    m_memories.insert(ecu.toUpper(), {});
}

bool SimFaultMemory::isReadJob(const QByteArray &upperJob)
{
    // The comparison is case-sensitive, so the caller must pass the name in upper case.
    return upperJob == "FS_LESEN" || upperJob == "FS_LESEN_DETAIL";
}

bool SimFaultMemory::isClearJob(const QByteArray &upperJob)
{
    return upperJob == "FS_LOESCHEN";
}

std::vector<SimFaultMemory::Fault> SimFaultMemory::initialFaults(const QByteArray &upperEcu)
{
    // Each ECU gets two or three faults of its own, the same on every run of the program.
    quint32 seed = 2166136261u; // FNV-1a, stable across runs and machines
    // The quint8 cast gives bytes above 127 the same hash whether char is signed or not.
    for (char c : upperEcu)
        seed = (seed ^ quint8(c)) * 16777619u;
    const size_t count = std::size(Catalogue);
    const size_t first = seed % count;
    const size_t number = 2 + (seed / 7) % 2;
    std::vector<Fault> faults;
    for (size_t i = 0; i < number; ++i) {
        // Steps of two keep up to three picks distinct among six entries: first = 5 gives 5, 1, 3.
        Fault fault = Catalogue[(first + i * 2) % count];
        // The base lies between 40000 and 129999 km, and each further fault adds 1234 km.
        fault.mileageKm = 40000 + qint64((seed >> 3) % 90000u) + qint64(i) * 1234;
        faults.push_back(fault);
    }
    return faults;
}

} // namespace ediabassim
