#include "sources/serialadapteridentity.h"

#include <QSerialPortInfo>

#include <mutex>

namespace {

struct AdapterLookup
{
    std::mutex mutex;
    std::function<SerialAdapterIdentity(const QString &)> replacement;
};

AdapterLookup &adapterLookup()
{
    static AdapterLookup lookup;
    return lookup;
}

} // namespace

SerialAdapterIdentity SerialAdapterIdentity::of(const QString &portName)
{
    // One look-up at a time: Qt reads the port's USB data through libudev, which keeps state of
    // its own in globals without a lock, and the sources' reader threads may ask at once.
    AdapterLookup &lookup = adapterLookup();
    std::lock_guard<std::mutex> lock(lookup.mutex);
    if (lookup.replacement)
        return lookup.replacement(portName);
    SerialAdapterIdentity identity;
    const QSerialPortInfo info(portName);
    if (info.isNull() || !info.hasVendorIdentifier() || !info.hasProductIdentifier())
        return identity;
    identity.hasUsbIds = true;
    identity.vendorId = info.vendorIdentifier();
    identity.productId = info.productIdentifier();
    identity.serialNumber = info.serialNumber().trimmed();
    return identity;
}

void SerialAdapterIdentity::setLookupForTesting(
    std::function<SerialAdapterIdentity(const QString &)> lookup)
{
    AdapterLookup &state = adapterLookup();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.replacement = std::move(lookup);
}

bool SerialAdapterIdentity::admits(const SerialAdapterIdentity &now) const
{
    if (!hasUsbIds)
        return true;
    if (!now.hasUsbIds || now.vendorId != vendorId || now.productId != productId)
        return false;
    return serialNumber.isEmpty() || now.serialNumber == serialNumber;
}

bool SerialAdapterIdentity::takesBack(const QString &portName, bool *said, QString *refusal) const
{
    const SerialAdapterIdentity now = of(portName);
    if (admits(now)) {
        *said = false;
        return true;
    }
    if (!*said) {
        *refusal = QStringLiteral("%1 is back, but with %2 instead of %3; waiting for that one")
                       .arg(portName, now.describe(), describe());
        *said = true;
    }
    return false;
}

QString SerialAdapterIdentity::describe() const
{
    if (!hasUsbIds)
        return QStringLiteral("an unknown device");
    QString text = QStringLiteral("USB %1:%2")
                       .arg(vendorId, 4, 16, QLatin1Char('0'))
                       .arg(productId, 4, 16, QLatin1Char('0'));
    if (!serialNumber.isEmpty())
        text += QStringLiteral(", serial %1").arg(serialNumber);
    return text;
}
