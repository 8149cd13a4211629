#pragma once
// One value a car sends on its powertrain CAN bus, as the public description of the bus defines it:
// the frame's identifier, where the value sits (first byte; little-endian over its bit count),
// whether it is signed, its factor, offset and unit. The CAN adapter decodes frames with the table
// below and the device simulator writes its frames with the same table, so the two can never
// disagree unnoticed; the table itself is checked against the description and captured frames.
// Header only, on Qt Core alone, so the simulator tool reads it without the sources library.
// Plain values; any thread.

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <cmath>

struct CANChannel
{
    const char *name;
    const char *displayName;
    const char *unit;
    quint16 id;
    int startByte;
    int bits;
    bool isSigned;
    double factor;
    double offset;
    // The range the quantity can take in a car.
    double minimum;
    double maximum;

    int byteCount() const { return (bits + 7) / 8; }
    // Whether data carries every byte of the value.
    bool fits(const QByteArray &data) const { return startByte + byteCount() <= data.size(); }

    // The value's count in data, which fits().
    qint64 count(const QByteArray &data) const
    {
        quint64 raw = 0;
        for (int i = byteCount() - 1; i >= 0; --i)
            raw = (raw << 8) | quint8(data.at(startByte + i));
        const quint64 mask = (quint64(1) << bits) - 1;
        raw &= mask;
        if (isSigned && (raw >> (bits - 1)) != 0)
            return qint64(raw) - qint64(mask) - 1;
        return qint64(raw);
    }

    double decode(const QByteArray &data) const { return double(count(data)) * factor + offset; }

    // Writes value into data (grown to hold it) as the car codes it: the nearest count, held to
    // what the bits can carry; the other bits of the bytes it shares stay as they were.
    void encode(double value, QByteArray &data) const
    {
        const qint64 lowest = isSigned ? -(qint64(1) << (bits - 1)) : 0;
        const qint64 highest = isSigned ? (qint64(1) << (bits - 1)) - 1 : (qint64(1) << bits) - 1;
        const qint64 raw = qBound(lowest, qint64(std::llround((value - offset) / factor)), highest);
        if (data.size() < startByte + byteCount())
            data.resize(startByte + byteCount(), '\0');
        const quint64 mask = (quint64(1) << bits) - 1;
        for (int i = 0; i < byteCount(); ++i) {
            const quint8 byteMask = quint8(mask >> (8 * i));
            const quint8 byteValue = quint8((quint64(raw) & mask) >> (8 * i));
            char &b = data[startByte + i];
            b = char((quint8(b) & ~byteMask) | (byteValue & byteMask));
        }
    }
};

namespace canchannels {

enum Value { Wheel1, Wheel2, Wheel3, Wheel4, Rpm, Pedal, Speed, Coolant, ValueCount };

// The channels, in the order of Value (and of the adapter's published results). Source: the public
// BMW E9x/E8x PT-CAN description bmw_e9x_e8x.dbc of the opendbc-BMW-E8x-E9x project
// (github.com/dzid26/opendbc-BMW-E8x-E9x), messages WheelSpeeds (206 = 0x0CE), AccPedal
// (170 = 0x0AA), Speed (416 = 0x1A0) and EngineData (464 = 0x1D0); every one of them little-endian
// ("@1"). Its factor for the pedal is marked unconfirmed there. Its road speed is marked signed,
// but its range is 0 to 255 and the car's top speed of 250 km/h needs 2427 counts: read as the
// unsigned 12 bits it must be (the direction has bits of its own above it).
inline const std::array<CANChannel, ValueCount> &table()
{
    static const std::array<CANChannel, ValueCount> channels{{
        {"wspd1", "Wheel Speed1", "km/h", 0x0CE, 0, 16, true, 0.0625, 0.0, -50.0, 300.0},
        {"wspd2", "Wheel Speed2", "km/h", 0x0CE, 2, 16, true, 0.0625, 0.0, -50.0, 300.0},
        {"wspd3", "Wheel Speed3", "km/h", 0x0CE, 4, 16, true, 0.0625, 0.0, -50.0, 300.0},
        {"wspd4", "Wheel Speed4", "km/h", 0x0CE, 6, 16, true, 0.0625, 0.0, -50.0, 300.0},
        {"RPM", "RPM", "1/min", 0x0AA, 4, 16, false, 0.25, 0.0, 0.0, 8000.0},
        {"Pedal", "Pedal", "%", 0x0AA, 2, 16, false, 0.04, 0.0, 0.0, 100.0},
        {"Speed", "Speed", "km/h", 0x1A0, 0, 12, false, 0.103, 0.0, 0.0, 300.0},
        {"Coolant", "Coolant Temperature", "degC", 0x1D0, 0, 8, false, 1.0, -48.0, -48.0, 207.0},
    }};
    return channels;
}

} // namespace canchannels
