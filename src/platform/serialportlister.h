#pragma once
// The serial ports of the machine as the system reports them: name, description, manufacturer and
// USB ids. The base class asks QSerialPortInfo; tests install a subclass with a port list of
// their own. The port name is the one a program opens: "/dev/ttyUSB0" here (COM3 on Windows).
// Any thread; a scan can take a while, so callers keep it off the GUI thread.

#include <QList>
#include <QString>

namespace platform {

class SerialPortLister
{
public:
    struct Port
    {
        QString portName;
        QString description;
        QString manufacturer;
        QString serialNumber;
        quint16 vendorId = 0;
        quint16 productId = 0;
        bool hasIds = false; // the system reported both a vendor id and a product id
    };

    virtual ~SerialPortLister() = default;

    // The ports present now, in the system's order.
    virtual QList<Port> availablePorts() const;

    // The lister in use: the installed one, or the system's own.
    static const SerialPortLister &instance();
    // Replaces the lister used from now on (null restores the system's own). The caller keeps
    // ownership and keeps the object alive until it is replaced and every scan started with it
    // has returned.
    static void install(const SerialPortLister *lister);
};

} // namespace platform
