// AEM lines per second through a pseudo-terminal into the result ring, beside a bare read loop of
// the same bytes on the same kind of port: what the reader thread, the parsing and the publication
// cost over just reading. The reader logs at WARN, as the application sets it.
//   aem_bench [lines]   (default 50000)

#include "core/jobresultring.h"
#include "core/morvalog.h"
#include "deviceprotocol.h"
#include "ptypair.h"
#include "sources/aemdatahandler.h"
#include "sources/qextrunnerthread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>
#include <QThread>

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

// Feeds the master end from a thread of its own a line at a time, as the device sends them, as fast
// as they are taken.
QThread *startWriter(PtyPair &pty, const QByteArray &bytes)
{
    QThread *writer = QThread::create([&pty, bytes] {
        for (qsizetype at = 0; at < bytes.size();) {
            const qsizetype end = bytes.indexOf('\n', at) + 1;
            if (!pty.write(bytes.mid(at, end - at), 30000))
                return;
            at = end;
        }
    });
    writer->start();
    return writer;
}

double sourceLinesPerSecond(const QByteArray &bytes, int lines)
{
    PtyPair pty;
    AEMDataHandler handler;
    handler.setAirFuelRatio();
    ComSettings settings = handler.comSettings();
    settings.portName = pty.slavePath();
    handler.setComSettings(settings);
    JobResultRing &ring = JobResultRing::instance();
    JobResultRing::Cursor *cursor = ring.subscribe();

    QExtRunnerThread reader(QStringLiteral("AEM_AFR"), &handler, true);
    QElapsedTimer clock;
    clock.start();
    QThread *writer = startWriter(pty, bytes);
    int got = 0;
    JobPtr job;
    int status = 0;
    while (got < lines && clock.elapsed() < 60000) {
        if (ring.read(cursor, job, status)) {
            got += job->jobName == "AEM_AFR" && status == 0;
            continue;
        }
        QThread::usleep(200);
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    reader.stop();
    writer->wait();
    delete writer;
    ring.retire(cursor);
    return got / seconds;
}

double bareLinesPerSecond(const QByteArray &bytes, int lines)
{
    PtyPair pty;
    QSerialPort port;
    port.setPortName(pty.slavePath());
    if (!port.open(QIODevice::ReadWrite))
        return 0;
    QElapsedTimer clock;
    clock.start();
    QThread *writer = startWriter(pty, bytes);
    int got = 0;
    while (got < lines && clock.elapsed() < 60000 && port.waitForReadyRead(500))
        got += int(port.readAll().count('\r'));
    const double seconds = clock.nsecsElapsed() / 1e9;
    writer->wait();
    delete writer;
    return got / seconds;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    morva::logger("qextrunnerthread").setLogLevel(log4cplus::WARN_LOG_LEVEL);
    const int lines = argc > 1 ? QByteArray(argv[1]).toInt() : 50000;
    const QByteArray bytes = makeLines(lines);

    const double bare = bareLinesPerSecond(bytes, lines);
    const double source = sourceLinesPerSecond(bytes, lines);
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    const QByteArray load = loadavg.open(QIODevice::ReadOnly) ? loadavg.readLine().trimmed() : QByteArray("?");

    std::printf("lines: %d (%lld bytes), load: %s\n", lines, static_cast<long long>(bytes.size()), load.constData());
    std::printf("bare read loop: %.0f lines/s\n", bare);
    std::printf("source into the ring: %.0f lines/s (target >= 2000)\n", source);
    std::printf("source/bare ratio: %.2f (target >= 0.5)\n", bare > 0 ? source / bare : 0.0);
    return 0;
}
