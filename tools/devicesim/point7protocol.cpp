// A 14Point7 wideband controller: it sends only when asked. It answers the start-up bytes 0x01 and
// 0x04, and every poll byte 0x07 with a 21-byte frame: the pump current Ip as a big-endian float in
// bytes 0-3 (swinging between about lambda 0.87 and 1.3) and the boost in byte 17 (ramping over ten
// seconds).

#include "deviceprotocol.h"

#include <QElapsedTimer>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace {

class Point7Protocol : public DeviceProtocol
{
public:
    static constexpr int FrameSize = 21;

    Point7Protocol() { m_clock.start(); }

    // Nothing is sent unasked; the schedule only paces the simulator's loop.
    int intervalMs() const override { return 1000; }
    QByteArray next() override { return {}; }
    QByteArray sampleRequest() const override { return QByteArray(1, 0x07); }

    QByteArray answer(const QByteArray &received) override
    {
        QByteArray out;
        for (const char byte : received) {
            if (byte == 0x01)
                out += QByteArrayLiteral("\x14\x07");
            else if (byte == 0x04)
                out += QByteArrayLiteral("SLC");
            else if (byte == 0x07)
                out += frame(m_clock.elapsed() / 1000.0);
        }
        return out;
    }

private:
    static QByteArray frame(double seconds)
    {
        QByteArray f(FrameSize, char(0));
        const float ip = float(20.0 * std::sin(seconds * 0.8));
        quint32 bits;
        std::memcpy(&bits, &ip, sizeof bits);
        qToBigEndian(bits, f.data());
        f[17] = char(int(seconds * 25.5) % 256);
        return f;
    }

    QElapsedTimer m_clock;
};

} // namespace

std::unique_ptr<DeviceProtocol> makePoint7Protocol()
{
    return std::make_unique<Point7Protocol>();
}
