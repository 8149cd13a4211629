// A USB-to-CAN adapter speaking SLCAN with time stamps, on a car's bus: it answers every command
// with a carriage return and, while its channel is open ("O" until "C"), passes on the frames of
// the wheel speeds (0x0CE), the pedal and engine speed (0x0AA), the road speed (0x1A0) and the
// engine's temperatures (0x1D0), each every 10 ms, stamped with its own 16-bit millisecond clock.
// Every value is written through the adapter's own channel table, so the two read one definition.

#include "deviceprotocol.h"
#include "sources/canchannel.h"

#include <QElapsedTimer>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

class SlcanProtocol : public DeviceProtocol
{
public:
    SlcanProtocol() { m_clock.start(); }

    int intervalMs() const override { return 10; }

    QByteArray next() override
    {
        if (!m_open)
            return {};
        const double t = m_step++ * 0.01;
        const double speedKmh = 60 + 40 * std::sin(t * 0.2);
        std::array<double, canchannels::ValueCount> value{};
        // The wheels turn a little apart, as a car's do on a real road.
        value[canchannels::Wheel1] = speedKmh;
        value[canchannels::Wheel2] = speedKmh + 0.06;
        value[canchannels::Wheel3] = speedKmh - 0.06;
        value[canchannels::Wheel4] = speedKmh + 0.03;
        value[canchannels::Rpm] = 800 + speedKmh * 30 + 200 * std::sin(t * 1.3);
        value[canchannels::Pedal] = 20 + 15 * std::sin(t * 0.5);
        value[canchannels::Speed] = speedKmh;
        value[canchannels::Coolant] = std::min(90.0, 20 + t);
        QByteArray out;
        for (const quint16 id : {quint16(0x0CE), quint16(0x0AA), quint16(0x1A0), quint16(0x1D0)}) {
            QByteArray data(8, '\0');
            for (int i = 0; i < canchannels::ValueCount; ++i) {
                const CANChannel &channel = canchannels::table()[size_t(i)];
                if (channel.id == id)
                    channel.encode(value[size_t(i)], data);
            }
            out += frame(id, data);
        }
        return out;
    }

    QByteArray answer(const QByteArray &received) override
    {
        m_command += received;
        QByteArray out;
        qsizetype end;
        while ((end = m_command.indexOf('\r')) >= 0) {
            const QByteArray command = m_command.left(end);
            m_command.remove(0, end + 1);
            if (command == "O")
                m_open = true;
            else if (command == "C")
                m_open = false;
            out += '\r';
        }
        return out;
    }

private:
    QByteArray frame(quint16 id, const QByteArray &data)
    {
        QByteArray line = "t" + QByteArray::number(id, 16).rightJustified(3, '0')
            + QByteArray::number(int(data.size())) + data.toHex();
        line += QByteArray::number(quint16(m_clock.elapsed()), 16).rightJustified(4, '0');
        return line.toUpper().replace('T', 't') + '\r';
    }

    QElapsedTimer m_clock;
    QByteArray m_command;
    bool m_open = false;
    quint64 m_step = 0;
};

} // namespace

std::unique_ptr<DeviceProtocol> makeSlcanProtocol()
{
    return std::make_unique<SlcanProtocol>();
}
