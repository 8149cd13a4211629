// An AEM wideband gauge's serial output: the air/fuel ratio as text, two decimals, ended by a
// carriage return and a line feed, ten times a second. The ratio wanders between rich and lean as
// an engine under changing load would.

#include "deviceprotocol.h"

#include <cmath>

namespace {

class AemProtocol : public DeviceProtocol
{
public:
    int intervalMs() const override { return 100; }

    QByteArray next() override
    {
        const double t = m_step++ * 0.1;
        const double afr
            = 14.7 + 1.8 * std::sin(t * 0.7) + 0.6 * std::sin(t * 3.1) + 0.05 * std::sin(t * 17.0);
        return QByteArray::number(afr, 'f', 2) + "\r\n";
    }

private:
    quint64 m_step = 0;
};

} // namespace

std::unique_ptr<DeviceProtocol> makeAemProtocol()
{
    return std::make_unique<AemProtocol>();
}
