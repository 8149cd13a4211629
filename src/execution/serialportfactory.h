#pragma once
// Makes the serial ports a device worker uses: the seam between code that talks to serial devices
// (the job runner, sensor sources, scripts) and the system's ports. create() runs on the thread
// that will use the port; the factory itself may be shared by any threads.

#include "execution/serialport.h"

#include <memory>

class SerialPortFactory
{
public:
    virtual ~SerialPortFactory() = default;

    // A closed port.
    virtual std::unique_ptr<SerialPort> create() = 0;

    // The system's serial ports (QSerialPort); lives as long as the process.
    static SerialPortFactory &system();
};
