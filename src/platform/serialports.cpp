#include "platform/serialports.h"

namespace platform {

QString SerialPorts::firstRunPort()
{
    return QStringLiteral("/dev/ttyUSB0");
}

QString SerialPorts::portLabel()
{
    return QStringLiteral("Serial port");
}

} // namespace platform
