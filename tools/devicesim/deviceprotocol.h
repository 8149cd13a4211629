#pragma once
// One device the simulator can play: the bytes it sends at its real pace and its answers to what
// the application sends it. A protocol is one file defining a DeviceProtocol and a make function,
// plus one entry in the table of deviceprotocols.cpp. Used from one thread.

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

class DeviceProtocol
{
public:
    virtual ~DeviceProtocol() = default;

    // The pause between two transmissions of the real device, in milliseconds.
    virtual int intervalMs() const = 0;
    // The next transmission: one line, frame or packet, complete.
    virtual QByteArray next() = 0;
    // Bytes the application sent; what the device answers at once (nothing by default).
    virtual QByteArray answer(const QByteArray &received)
    {
        Q_UNUSED(received);
        return {};
    }
    // For a device that sends only when asked (next() is empty): a request it answers.
    virtual QByteArray sampleRequest() const { return {}; }
};

struct DeviceProtocolEntry
{
    const char *name; // the command-line name, for example "aem"
    const char *description; // one line for the usage text
    std::unique_ptr<DeviceProtocol> (*make)();
};

// Every protocol the simulator knows, in the order the usage text lists them.
const std::vector<DeviceProtocolEntry> &deviceProtocols();
// The protocol of that name, or null.
std::unique_ptr<DeviceProtocol> makeDeviceProtocol(const QString &name);
