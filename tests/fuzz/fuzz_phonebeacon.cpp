// A UDP beacon datagram as the WebSocket server's discovery reads it: never a crash, and a beacon
// taken as valid always names an address and a port and has exactly the right type.

#include "fuzzsupport.h"
#include "remote/phonebeacon.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const PhoneBeacon beacon = PhoneBeacon::parse(fuzz::bytes(data, size));
    if (beacon.status == PhoneBeacon::Status::Ok) {
        fuzz::check(beacon.type == QLatin1String(PhoneBeacon::Type));
        fuzz::check(!beacon.ip.isEmpty() && beacon.port != 0);
    } else {
        fuzz::check(beacon.ip.isEmpty() && beacon.port == 0);
    }
    return 0;
}
