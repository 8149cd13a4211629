#pragma once
// A serial port lister for tests: installed while it lives, it reports the ports the test gives
// instead of the machine's. A scan can be held at a gate until the test opens it, to catch a
// dialog closing while its scan still runs on the pool. Header-only; the test links
// morva_platform. Scans run on pool threads, so everything is under one mutex.

#include "platform/serialportlister.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

class FakeSerialPortLister : public platform::SerialPortLister
{
public:
    using Port = platform::SerialPortLister::Port;

    FakeSerialPortLister() { install(this); }
    ~FakeSerialPortLister() override
    {
        install(nullptr);
        open();
        // No scan may still be inside availablePorts() when the object goes.
        QMutexLocker lock(&m_mutex);
        while (m_inside > 0)
            m_changed.wait(&m_mutex);
    }
    FakeSerialPortLister(const FakeSerialPortLister &) = delete;
    FakeSerialPortLister &operator=(const FakeSerialPortLister &) = delete;

    static Port port(const QString &name, const QString &description = QString(),
        const QString &manufacturer = QString(), int vendorId = -1, int productId = -1)
    {
        Port port;
        port.portName = name;
        port.description = description;
        port.manufacturer = manufacturer;
        if (vendorId >= 0 && productId >= 0) {
            port.vendorId = quint16(vendorId);
            port.productId = quint16(productId);
            port.hasIds = true;
        }
        return port;
    }
    // The usual FTDI cable.
    static Port ftdi(const QString &name)
    {
        return port(
            name, QStringLiteral("USB Serial Port"), QStringLiteral("FTDI"), 0x0403, 0x6001);
    }
    static Port bluetooth(const QString &name)
    {
        return port(name, QStringLiteral("Standard Serial over Bluetooth link"),
            QStringLiteral("Microsoft"));
    }

    void setPorts(const QList<Port> &ports)
    {
        QMutexLocker lock(&m_mutex);
        m_ports = ports;
    }
    // Scans from now on wait until open().
    void close()
    {
        QMutexLocker lock(&m_mutex);
        m_closed = true;
    }
    void open()
    {
        QMutexLocker lock(&m_mutex);
        m_closed = false;
        m_changed.wakeAll();
    }
    // Scans waiting at the gate now.
    int waiting() const
    {
        QMutexLocker lock(&m_mutex);
        return m_waiting;
    }
    // Scans begun, and scans that have returned their list.
    int scans() const
    {
        QMutexLocker lock(&m_mutex);
        return m_scans;
    }
    int returned() const
    {
        QMutexLocker lock(&m_mutex);
        return m_returned;
    }

    QList<Port> availablePorts() const override
    {
        QMutexLocker lock(&m_mutex);
        ++m_inside;
        ++m_scans;
        ++m_waiting;
        while (m_closed)
            m_changed.wait(&m_mutex);
        --m_waiting;
        const QList<Port> ports = m_ports;
        --m_inside;
        ++m_returned;
        m_changed.wakeAll();
        return ports;
    }

private:
    mutable QMutex m_mutex;
    mutable QWaitCondition m_changed;
    QList<Port> m_ports;
    bool m_closed = false;
    mutable int m_inside = 0;
    mutable int m_waiting = 0;
    mutable int m_scans = 0;
    mutable int m_returned = 0;
};
