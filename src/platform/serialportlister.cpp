#include "platform/serialportlister.h"

#include <QAtomicPointer>
#include <QSerialPortInfo>

namespace platform {

namespace {
QAtomicPointer<const SerialPortLister> installedLister;
}

QList<SerialPortLister::Port> SerialPortLister::availablePorts() const
{
    QList<Port> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        Port port;
        port.portName = info.systemLocation();
        port.description = info.description();
        port.manufacturer = info.manufacturer();
        port.serialNumber = info.serialNumber();
        if (info.hasVendorIdentifier() && info.hasProductIdentifier()) {
            port.vendorId = info.vendorIdentifier();
            port.productId = info.productIdentifier();
            port.hasIds = true;
        }
        ports << port;
    }
    return ports;
}

const SerialPortLister &SerialPortLister::instance()
{
    static const SerialPortLister own;
    const SerialPortLister *installed = installedLister.loadAcquire();
    return installed ? *installed : own;
}

void SerialPortLister::install(const SerialPortLister *lister)
{
    installedLister.storeRelease(lister);
}

} // namespace platform
