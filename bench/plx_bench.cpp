// PLX throughput: frames of 8 sensor records, one frame per read as a serial line delivers them,
// through PLXDataHandler::onDataReceived and published into a result ring as the reader thread does
// (a heap copy of the job per frame). Printed beside a loop that only splits the same bytes into
// frames, so the figure shows what decoding and publishing cost on top of the framing. Then 64 MB of
// random bytes go through the handler in the 4 KiB blocks a reader gathers at full speed: line
// noise must cost no more per byte than real frames, and leave no more prepared sensor results
// behind than a chain can hold. Last, the 14Point7 controller's frames beside it: random bytes cut
// into 21-byte replies as its reader cuts them, and the readings that noise makes per megabyte.
//
//   frames/s: X (target >= 100000)
//   handler/split ratio: X (time per frame through the handler / time per frame split)
//   noise/frames ratio: X (time per byte of noise / time per byte of frames; target <= 2)
//   cache: N prepared results (bound M)

#include "core/jobresultring.h"
#include "noisebench.h"
#include "sources/plxdatahandler.h"
#include "sources/plxframeassembler.h"
#include "sources/q14point7reader.h"
#include "sources/q14point7thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <cstdio>

namespace {

constexpr int kSensors = 8;
constexpr int kFrames = 400000;

QByteArray makeFrame(int n)
{
    QByteArray f;
    f.append(char(0x80));
    for (int s = 0; s < kSensors; ++s) {
        const int raw = (n * 7 + s * 311) % 4096;
        f.append(char(0));
        f.append(char(s)); // addresses 0..7
        f.append(char(0)); // instance 0
        f.append(char(raw >> 6));
        f.append(char(raw & 0x3F));
    }
    f.append(char(0x40));
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.setLogLevel(log4cplus::WARN_LOG_LEVEL);
    root.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));

    // The shipped definitions and a configuration of the 8 sensors, in a working folder of its own.
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    QDir().mkpath(QStringLiteral("config"));
    const QString shipped
        = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/config/PLXSensors.xml");
    if (!QFile::copy(shipped, QStringLiteral("config/PLXSensors.xml")))
        std::fprintf(stderr, "no %s: display names fall back to Sensor_n\n", qPrintable(shipped));
    QByteArray conf = "<SensorConfigs>\n";
    for (int s = 0; s < kSensors; ++s)
        conf += QStringLiteral(" <SensorConfig address=\"%1\" instance=\"0\" unitNum=\"1\"/>\n")
                    .arg(s)
                    .toUtf8();
    conf += "</SensorConfigs>\n";
    QFile confFile(QStringLiteral("config/PLXSensorsConfig.xml"));
    if (!confFile.open(QIODevice::WriteOnly) || confFile.write(conf) != conf.size())
        return 1;
    confFile.close();

    QList<QByteArray> reads;
    for (int i = 0; i < 1000; ++i)
        reads.append(makeFrame(i));

    // Split only.
    PLXFrameAssembler assembler;
    QList<QByteArray> frames;
    qint64 split = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kFrames; ++i) {
        frames.clear();
        split += assembler.feed(reads[i % reads.size()], frames);
    }
    const double splitSeconds = timer.nsecsElapsed() / 1e9;

    // Through the handler and into a ring, as QExtRunnerThread runs it.
    JobResultRing ring;
    JobResultRing::Cursor *cursor = ring.subscribe();
    PLXDataHandler handler;
    handler.setRing(&ring);
    qint64 published = 0;
    qint64 results = 0;
    timer.restart();
    for (int i = 0; i < kFrames; ++i) {
        QByteArray data = reads[i % reads.size()];
        CJob job;
        bool valid = false;
        handler.onDataReceived(data, job, valid);
        if (valid) {
            results += job.getResultCount();
            ring.publish(JobPtr(new CJob(job)), 0);
            ++published;
        }
    }
    const double handlerSeconds = timer.nsecsElapsed() / 1e9;
    JobPtr last;
    int status = 0;
    quint64 skipped = 0;
    while (ring.read(cursor, last, status, skipped)) { }

    if (split != kFrames || published != kFrames || results != qint64(kFrames) * kSensors) {
        std::fprintf(stderr, "lost frames: split %lld, published %lld, results %lld\n",
            (long long)split, (long long)published, (long long)results);
        return 1;
    }
    // Line noise: random bytes in the blocks a reader reads, through the same handler; every job it
    // gives (the handler's own and the reader's) is counted from the ring.
    constexpr qint64 kNoiseBytes = qint64(64) << 20;
    constexpr int kBlock = 4096;
    QRandomGenerator random(59);
    QList<QByteArray> noiseBlocks;
    for (int i = 0; i < 256; ++i) {
        QByteArray block(kBlock, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(block.data()), kBlock / 4);
        noiseBlocks.append(block);
    }
    qint64 noiseJobs = 0;
    timer.restart();
    for (qint64 fed = 0, i = 0; fed < kNoiseBytes; fed += kBlock, ++i) {
        QByteArray data = noiseBlocks[int(i % noiseBlocks.size())];
        CJob job;
        bool valid = false;
        handler.onDataReceived(data, job, valid);
        if (valid)
            ring.publish(JobPtr(new CJob(job)), 0);
    }
    const double noiseSeconds = timer.nsecsElapsed() / 1e9;
    while (ring.read(cursor, last, status, skipped))
        noiseJobs += 1 + qint64(skipped);

    const double framesPerSecond = kFrames / handlerSeconds;
    const double frameBytes = double(kFrames) * double(reads[0].size());
    const double noiseRatio = (noiseSeconds / double(kNoiseBytes)) / (handlerSeconds / frameBytes);
    const int cached = handler.decoder().preparedCount();
    const int bound = handler.decoder().preparedBound();
    std::printf("%d frames of %d sensors\n", kFrames, kSensors);
    std::printf("split only: %.0f frames/s\n", kFrames / splitSeconds);
    std::printf("frames/s: %.0f (target >= 100000)\n", framesPerSecond);
    std::printf("handler/split ratio: %.1f (time per frame through the handler / split only)\n",
        handlerSeconds / splitSeconds);
    std::printf("noise: %lld MB in %.2f s, %lld jobs, %llu frames refused\n",
        (long long)(kNoiseBytes >> 20), noiseSeconds, (long long)noiseJobs,
        (unsigned long long)handler.rejectedFrames());
    std::printf("noise/frames ratio: %.2f (time per byte of noise / time per byte of frames; "
                "target <= 2)\n",
        noiseRatio);
    std::printf("cache: %d prepared results (bound %d)\n", cached, bound);
    std::printf("noise: PLX made %lld readings of %lld MB: %.4f per MB (target <= 0.01)\n",
        (long long)noiseJobs, (long long)(kNoiseBytes >> 20),
        double(noiseJobs) / double(kNoiseBytes >> 20));

    // A 14Point7 reply is whatever 21 bytes follow a poll: noise is cut into frames back to back.
    const double point7Noise = noisebench::readingsPerMegabyte(
        "14Point7", [](const QByteArray &block) {
            qint64 readings = 0;
            for (qsizetype at = 0; at + Q14Point7Reader::FrameSize <= block.size();
                 at += Q14Point7Reader::FrameSize)
                readings
                    += Q14Point7Thread::isFrame(block.mid(at, Q14Point7Reader::FrameSize)) ? 1 : 0;
            return readings;
        });
    return framesPerSecond >= 100000 && noiseRatio <= 2 && noiseJobs == 0 && cached <= bound
            && point7Noise <= 0.01
        ? 0
        : 2;
}
