#include "platform/serialports.h"

namespace platform {

QString SerialPorts::firstRunPort()
{
    return QStringLiteral("/dev/ttyUSB0");
}

} // namespace platform
