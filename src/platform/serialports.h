#pragma once
// The platform's names for serial ports (COM1 on Windows; device files here). Stateless; any
// thread.

#include <QString>

namespace platform {

class SerialPorts
{
public:
    // The port written on the very first start, before anything was detected or chosen: the
    // device of the usual USB diagnostic cable (an FTDI serial converter).
    static QString firstRunPort();
    // What the user calls a serial port in labels ("COM port" on Windows).
    static QString portLabel();
};

} // namespace platform
