// A USB-to-CAN adapter speaking SLCAN with time stamps, on a car's bus: it answers every command
// with a carriage return and, while its channel is open ("O" until "C"), passes on the frames of
// the wheel speeds (0x0CE), the pedal and engine speed (0x0AA) and the road speed (0x1A0), each
// every 10 ms, stamped with its own 16-bit millisecond clock.

#include "deviceprotocol.h"

#include <QElapsedTimer>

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
        const double rpm = 800 + speedKmh * 30 + 200 * std::sin(t * 1.3);
        const double pedal = 20 + 15 * std::sin(t * 0.5);
        const quint16 wheel = quint16(speedKmh * 100);
        QByteArray out;
        out += frame(0x0CE,
            {quint8(wheel), quint8(wheel >> 8), quint8(wheel + 3), quint8((wheel + 3) >> 8),
                quint8(wheel - 2), quint8((wheel - 2) >> 8), quint8(wheel + 1),
                quint8((wheel + 1) >> 8)});
        const quint16 rpmRaw = quint16(rpm * 4);
        out += frame(
            0x0AA, {0, 0, 0, quint8(pedal / 0.39), quint8(rpmRaw), quint8(rpmRaw >> 8), 0, 0});
        const quint16 speedRaw = quint16(speedKmh * 10) & 0x0FFF;
        out += frame(0x1A0, {quint8(speedRaw), quint8(0xF0 | (speedRaw >> 8))});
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
    QByteArray frame(quint16 id, std::initializer_list<quint8> data)
    {
        QByteArray line = "t" + QByteArray::number(id, 16).rightJustified(3, '0')
            + QByteArray::number(int(data.size()));
        for (quint8 byte : data)
            line += QByteArray::number(byte, 16).rightJustified(2, '0');
        line += QByteArray::number(quint16(m_clock.elapsed()), 16).rightJustified(4, '0').toUpper();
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
