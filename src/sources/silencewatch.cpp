#include "sources/silencewatch.h"

#include <QLatin1String>

namespace {
const char SilencePrefix[] = "the device sent nothing for ";
} // namespace

SilenceWatch::SilenceWatch(int silentAfterMs)
    : m_silentAfterMs(silentAfterMs > 0 ? silentAfterMs : DefaultSilentAfterMs)
{
    m_sinceData.start();
}

void SilenceWatch::setSilentAfterMs(int ms)
{
    m_silentAfterMs = ms > 0 ? ms : DefaultSilentAfterMs;
}

void SilenceWatch::restart()
{
    m_sinceData.restart();
    m_silent = false;
}

bool SilenceWatch::dataArrived()
{
    m_sinceData.restart();
    if (!m_silent)
        return false;
    m_silent = false;
    return true;
}

bool SilenceWatch::becameSilent()
{
    if (m_silent || m_sinceData.elapsed() < m_silentAfterMs)
        return false;
    m_silent = true;
    return true;
}

QString SilenceWatch::reason(int silentAfterMs)
{
    return QLatin1String(SilencePrefix) + QStringLiteral("%1 ms").arg(silentAfterMs);
}

bool SilenceWatch::isSilenceReason(const QString &reason)
{
    return reason.startsWith(QLatin1String(SilencePrefix));
}
