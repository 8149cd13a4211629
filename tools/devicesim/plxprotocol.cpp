// A chain of PLX sensor modules: frames of one 5-byte record per module (wideband air/fuel, EGT,
// water temperature, vacuum, boost, intake air, RPM, vehicle speed by sensor address), framed by
// 0x80 and 0x40, back to back at the line's real rate of 1920 bytes a second (19200 baud, 8N1).
// Every value swings through a range a running engine shows, at a pace of its own.

#include "deviceprotocol.h"

#include <QtGlobal>

#include <cmath>

namespace {

class PlxProtocol : public DeviceProtocol
{
public:
    static constexpr int Sensors = 8;
    static constexpr int FrameBytes = 2 + 5 * Sensors;
    static constexpr int BytesPerSecond = 1920;

    int intervalMs() const override
    {
        return (1000 * FrameBytes + BytesPerSecond - 1) / BytesPerSecond;
    }

    QByteArray next() override
    {
        const double t = m_step++ * intervalMs() / 1000.0;
        QByteArray frame;
        frame.reserve(FrameBytes);
        frame.append(char(0x80));
        // Raw ranges of a running engine: lambda 0.79-1.35, EGT 200-900 C, water 70-105 C, vacuum
        // 30-0 inHg, boost 0-20 psi, intake 20-60 C, 800-6500 rpm, 0-120 mph.
        static const int low[Sensors] = {40, 200, 70, 0, 0, 20, 41, 0};
        static const int high[Sensors] = {250, 900, 105, 340, 455, 60, 332, 767};
        for (int address = 0; address < Sensors; ++address) {
            const double swing = 0.5 + 0.5 * std::sin(t * (0.3 + 0.17 * address) + address);
            const int raw
                = qBound(0, int(low[address] + (high[address] - low[address]) * swing), 4095);
            frame.append(char((address >> 6) & 0x3F));
            frame.append(char(address & 0x3F));
            frame.append(char(0)); // the first module of its kind
            frame.append(char((raw >> 6) & 0x3F));
            frame.append(char(raw & 0x3F));
        }
        frame.append(char(0x40));
        return frame;
    }

private:
    quint64 m_step = 0;
};

} // namespace

std::unique_ptr<DeviceProtocol> makePlxProtocol()
{
    return std::make_unique<PlxProtocol>();
}
