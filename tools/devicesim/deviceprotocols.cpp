/*
 * Maps the simulator's command-line names to the functions that build its devices. One table
 * serves both the lookup by name and the usage text, so an entry added there appears in both. The
 * make functions are only declared here and are defined with their protocols, so a missing one
 * fails at link time.
 */
#include "deviceprotocol.h"

// One line per protocol: its make function here and its entry in the table below.
std::unique_ptr<DeviceProtocol> makeAemProtocol();
std::unique_ptr<DeviceProtocol> makeSlcanProtocol();
std::unique_ptr<DeviceProtocol> makePlxProtocol();
std::unique_ptr<DeviceProtocol> makePoint7Protocol();
std::unique_ptr<DeviceProtocol> makeMtsProtocol();

const std::vector<DeviceProtocolEntry> &deviceProtocols()
{
    // Built on the first call and kept until the program exits, so the returned reference stays
    // valid.
    static const std::vector<DeviceProtocolEntry> table = {
        {"aem", "AEM air/fuel ratio gauge: one reading a line, 10 lines a second, 9600 baud",
            &makeAemProtocol},
        {"slcan",
            "SLCAN USB-to-CAN adapter: answers its set-up, then wheel, pedal/engine and speed "
            "frames every 10 ms",
            &makeSlcanProtocol},
        {"plx", "PLX sensor chain: frames of 8 sensor records back to back, 19200 baud",
            &makePlxProtocol},
        {"14point7",
            "14Point7 wideband controller: answers the start-up bytes and every poll with a "
            "21-byte frame, 14400 baud",
            &makePoint7Protocol},
        {"mts",
            "Innovate MTS chain (LM-2 and SSI-4): a data packet every 82 ms, answers 0xCE and "
            "0xF3, 19200 baud",
            &makeMtsProtocol},
    };
    return table;
}

std::unique_ptr<DeviceProtocol> makeDeviceProtocol(const QString &name)
{
    // The match is exact and case-sensitive: "aem" is found, "AEM" gives null. Only the matching
    // entry's make function runs.
    for (const DeviceProtocolEntry &entry : deviceProtocols())
        if (name == QLatin1String(entry.name))
            return entry.make();
    return nullptr;
}
