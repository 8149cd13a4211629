// SLCAN frame lines per second through a pseudo-terminal, decoded by the CAN adapter and published
// into the result ring, beside a loop that only splits the same bytes into lines on the same kind of
// port. The adapter logs at WARN, as the application sets it. Last, random bytes cut into lines at
// their carriage returns as the adapter cuts them: the lines that are a frame of an identifier the
// adapter decodes, that is readings made of noise, per megabyte.
//   slcan_bench [lines]   (default 200000)

#include "core/morvalog.h"
#include "deviceprotocol.h"
#include "noisebench.h"
#include "ptybench.h"
#include "sources/canframe.h"
#include "sources/canadapter.h"
#include "sources/canadapterfe.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdio>

namespace {

QByteArray makeFrames(int lines)
{
    std::unique_ptr<DeviceProtocol> slcan = makeDeviceProtocol(QStringLiteral("slcan"));
    slcan->answer("O\r");
    QByteArray bytes;
    int made = 0;
    while (made < lines) {
        const QByteArray more = slcan->next();
        made += int(more.count('\r'));
        bytes += more;
    }
    return bytes;
}

double adapterLinesPerSecond(const QByteArray &bytes, int lines)
{
    PtyPair pty;
    JobResultRing::Cursor *cursor = JobResultRing::instance().subscribe();
    CANAdapterFE fe(QStringLiteral("CAN"), nullptr);
    ComSettings settings;
    settings.portName = pty.slavePath();
    fe.setComSettings(settings);
    std::atomic<bool> connected{false};
    QObject::connect(
        fe.adapter(), &CANAdapter::connected, fe.adapter(), [&connected] { connected = true; },
        Qt::DirectConnection);
    fe.start();
    // The set-up ends with "O\r"; its answers are not awaited.
    QByteArray init;
    while (!init.endsWith("O\r"))
        init += pty.read(1, 5000);
    while (!connected)
        QThread::msleep(1);

    QElapsedTimer clock;
    clock.start();
    QThread *writer = ptybench::startWriter(pty, bytes, ptybench::Feed::Blocks);
    const int got = ptybench::countJobs(cursor, "CAN", lines, clock);
    const double rate = ptybench::finish(writer, got, lines, clock);
    fe.stop();
    JobResultRing::instance().retire(cursor);
    return rate;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    morva::logger("can").setLogLevel(log4cplus::WARN_LOG_LEVEL);
    const int lines = argc > 1 ? QByteArray(argv[1]).toInt() : 200000;
    const QByteArray bytes = makeFrames(lines);

    const double split = ptybench::plainLinesPerSecond(bytes, lines, ptybench::Feed::Blocks);
    const double adapter = adapterLinesPerSecond(bytes, lines);
    if (split < 0 || adapter < 0) {
        std::fprintf(stderr, "slcan_bench: no rate: the %s did not take every line\n",
            split < 0 ? "line split" : "adapter");
        return 1;
    }
    std::printf("lines: %d (%lld bytes), load: %s\n", lines, static_cast<long long>(bytes.size()),
        ptybench::loadAverage().constData());
    std::printf("split into lines: %.0f lines/s\n", split);
    std::printf("adapter decoded and published: %.0f lines/s (target >= 40000)\n", adapter);
    std::printf("adapter/split ratio: %.2f\n", split > 0 ? adapter / split : 0.0);

    const double noise = noisebench::readingsPerMegabyte("SLCAN", [](const QByteArray &block) {
        qint64 readings = 0;
        for (const QByteArray &line : block.split('\r')) {
            CANFrame frame;
            bool extended = false;
            if (line.size() > CANAdapter::MaxLineBytes
                || !CANAdapter::parseFrame(line, frame, extended) || extended)
                continue;
            for (const CANAdapter::Channel &channel : CANAdapter::channels()) {
                if (channel.id == frame.id && channel.fits(frame.data)) {
                    ++readings;
                    break;
                }
            }
        }
        return readings;
    });
    return noise <= 0.01 ? 0 : 2;
}
