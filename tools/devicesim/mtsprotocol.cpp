// An Innovate MTS chain of two devices, an LM-2 meter (lambda, RPM and four analogue inputs) and
// an SSI-4 sensor interface (four analogue inputs): one data packet every 82 ms, as the chain
// sends them, and the replies to the queries for the device names (0xCE) and types (0xF3).

#include "deviceprotocol.h"

#include <cmath>

namespace {

struct SimDevice
{
    const char *name; // at most 8 characters
    const char *type; // 4 characters
};

const SimDevice Devices[] = {{"LM2", "LM-2"}, {"SSI4", "SSI4"}};

// Header word of a packet of the given 16-bit words: data or reply.
void appendHeader(QByteArray *out, bool data, int words)
{
    out->append(char((data ? 0xB2 : 0xA2) | ((words >> 7) & 1)));
    out->append(char(0x80 | (words & 0x7F)));
}

void appendValue(QByteArray *out, int value)
{
    out->append(char((value >> 7) & 0x3F));
    out->append(char(value & 0x7F));
}

QByteArray reply(uint8_t code, bool types)
{
    QByteArray fields;
    for (const SimDevice &device : Devices) {
        QByteArray field(8, '\0');
        const QByteArray text = types ? QByteArray(device.type) : QByteArray(device.name);
        field.replace(types ? 2 : 0, text.size(), text);
        fields += field.left(8);
    }
    QByteArray out;
    appendHeader(&out, false, 1 + int(fields.size()) / 2);
    out.append(char((code >> 7) & 1));
    out.append(char(code & 0x7F));
    return out + fields;
}

class MtsProtocol : public DeviceProtocol
{
public:
    int intervalMs() const override { return 82; }

    QByteArray next() override
    {
        const double t = m_step++ * 0.082;
        const int afrMultiplier = 147;
        // Lambda 0.75..1.25 (raw = (lambda - 0.5) * 1000), wandering as under changing load.
        const int lambda = int(500 + 180 * std::sin(t * 0.6) + 40 * std::sin(t * 2.9));
        const int rpm = int(400 + 300 * std::sin(t * 0.4)) & 0x3FF;
        QByteArray payload;
        payload.append(char(0x42 | ((afrMultiplier >> 7) & 1))); // lambda sub-packet, function 0
        payload.append(char(afrMultiplier & 0x7F));
        appendValue(&payload, lambda);
        appendValue(&payload, rpm);
        for (int i = 0; i < 8; ++i)
            appendValue(&payload, int(512 + 400 * std::sin(t * (0.3 + 0.2 * i) + i)) & 0x3FF);
        QByteArray out;
        appendHeader(&out, true, int(payload.size()) / 2);
        return out + payload;
    }

    QByteArray answer(const QByteArray &received) override
    {
        QByteArray out;
        for (const char c : received) {
            if (uint8_t(c) == 0xCE)
                out += reply(0xCE, false);
            else if (uint8_t(c) == 0xF3)
                out += reply(0xF3, true);
        }
        return out;
    }

private:
    quint64 m_step = 0;
};

} // namespace

std::unique_ptr<DeviceProtocol> makeMtsProtocol()
{
    return std::make_unique<MtsProtocol>();
}
