#pragma once
// Random bytes, as a line of noise delivers them, for the sources' benchmarks: how many readings a
// source makes of noise per megabyte (target at most one per 100 MB). Header-only.

#include <QByteArray>
#include <QRandomGenerator>

#include <cstdio>
#include <functional>

namespace noisebench {

// Megabytes of noise each source is given: enough to see one reading per 100 MB.
constexpr int NoiseMegabytes = 128;

// Feeds NoiseMegabytes of random bytes (a fixed seed, 1 MB at a time) to feed, which returns the
// readings it made of the block; prints and returns the readings per megabyte.
inline double readingsPerMegabyte(
    const char *source, const std::function<qint64(const QByteArray &)> &feed)
{
    QRandomGenerator random(59);
    QByteArray block(1 << 20, Qt::Uninitialized);
    qint64 readings = 0;
    for (int mb = 0; mb < NoiseMegabytes; ++mb) {
        random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        readings += feed(block);
    }
    const double perMb = double(readings) / NoiseMegabytes;
    std::printf(
        "noise: %s made %lld readings of %d MB of random bytes: %.4f per MB (target <= 0.01)\n",
        source, static_cast<long long>(readings), NoiseMegabytes, perMb);
    return perMb;
}

} // namespace noisebench
