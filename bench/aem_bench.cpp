// AEM lines per second through a pseudo-terminal into the result ring, beside a plain read loop of
// the same bytes on the same kind of port: what the reader thread, the parsing and the publication
// cost over just reading. The device thread writes a line at a time, as the gauge sends them; the
// reader logs at WARN, as the application sets it.
//   aem_bench [lines]   (default 50000)

#include "core/morvalog.h"
#include "deviceprotocol.h"
#include "ptybench.h"
#include "sources/aemdatahandler.h"
#include "sources/qextrunnerthread.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

QByteArray makeLines(int count)
{
    std::unique_ptr<DeviceProtocol> aem = makeDeviceProtocol(QStringLiteral("aem"));
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += aem->next();
    return bytes;
}

double sourceLinesPerSecond(const QByteArray &bytes, int lines)
{
    PtyPair pty;
    AEMDataHandler handler;
    handler.setAirFuelRatio();
    ComSettings settings = handler.comSettings();
    settings.portName = pty.slavePath();
    handler.setComSettings(settings);
    JobResultRing::Cursor *cursor = JobResultRing::instance().subscribe();

    QExtRunnerThread reader(QStringLiteral("AEM_AFR"), &handler, true);
    QElapsedTimer clock;
    clock.start();
    QThread *writer = ptybench::startWriter(pty, bytes, ptybench::Feed::Lines);
    const int got = ptybench::countJobs(cursor, "AEM_AFR", lines, clock);
    const double rate = ptybench::finish(writer, got, clock);
    reader.stop();
    JobResultRing::instance().retire(cursor);
    return rate;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    morva::logger("qextrunnerthread").setLogLevel(log4cplus::WARN_LOG_LEVEL);
    const int lines = argc > 1 ? QByteArray(argv[1]).toInt() : 50000;
    const QByteArray bytes = makeLines(lines);

    const double bare = ptybench::plainLinesPerSecond(bytes, lines, ptybench::Feed::Lines);
    const double source = sourceLinesPerSecond(bytes, lines);
    std::printf("lines: %d (%lld bytes), load: %s\n", lines, static_cast<long long>(bytes.size()),
                ptybench::loadAverage().constData());
    std::printf("bare read loop: %.0f lines/s\n", bare);
    std::printf("source into the ring: %.0f lines/s (target >= 2000)\n", source);
    std::printf("source/bare ratio: %.2f (target >= 0.5)\n", bare > 0 ? source / bare : 0.0);
    return 0;
}
