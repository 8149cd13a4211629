// AEM lines per second through a pseudo-terminal into the result ring, beside a plain read loop of
// the same bytes on the same kind of port: what the reader thread, the parsing and the publication
// cost over just reading. The device thread writes a line at a time, as the gauge sends them; the
// reader logs at WARN, as the application sets it. Then random bytes, cut into lines as the reader
// cuts them, through the handler: the readings noise makes per megabyte.
//   aem_bench [lines]   (default 50000)

#include "core/morvalog.h"
#include "deviceprotocol.h"
#include "noisebench.h"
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
    const double rate = ptybench::finish(writer, got, lines, clock);
    reader.stop();
    JobResultRing::instance().retire(cursor);
    return rate;
}

// Noise cut at every carriage return (line feeds dropped, over-long lines dropped) as the reader
// in line mode does, each line given to the handler.
qint64 noiseReadings(AEMDataHandler &handler, QByteArray &line, const QByteArray &block)
{
    qint64 readings = 0;
    for (const char byte : block) {
        if (byte == '\r') {
            CJob job;
            bool valid = false;
            handler.onDataReceived(line, job, valid);
            readings += valid ? 1 : 0;
            line.clear();
        } else if (byte != '\n' && line.size() < QExtRunnerThread::MaxLineBytes) {
            line.append(byte);
        }
    }
    return readings;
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
    if (bare < 0 || source < 0) {
        std::fprintf(stderr, "aem_bench: no rate: the %s did not take every line\n",
            bare < 0 ? "bare read loop" : "source");
        return 1;
    }
    std::printf("lines: %d (%lld bytes), load: %s\n", lines, static_cast<long long>(bytes.size()),
        ptybench::loadAverage().constData());
    std::printf("bare read loop: %.0f lines/s\n", bare);
    std::printf("source into the ring: %.0f lines/s (target >= 2000)\n", source);
    std::printf("source/bare ratio: %.2f (target >= 0.5)\n", bare > 0 ? source / bare : 0.0);

    morva::logger("qextrunnerthread").setLogLevel(log4cplus::OFF_LOG_LEVEL);
    AEMDataHandler noiseHandler;
    noiseHandler.setAirFuelRatio();
    QByteArray line;
    const double noise = noisebench::readingsPerMegabyte(
        "AEM", [&](const QByteArray &block) { return noiseReadings(noiseHandler, line, block); });
    return noise <= 0.01 ? 0 : 1;
}
