// Throughput of the Innovate MTS packet parser over a recorded-like stream (a chain of an LM-2 and
// an SSI-4: data packets of one lambda sub-packet and eight auxiliary words, a query reply now and
// then), beside a plain byte-sum loop over the same buffer: the parser's cost per byte against the
// cost of merely touching the byte. Best of several passes. Then random bytes through the parser and
// the Innovate source's handler, as a noisy line delivers them: the jobs noise makes per megabyte.
//
//   mts_bench [megabytes]   (default 64)

#include "core/jobresultring.h"
#include "noisebench.h"
#include "sources/innovatedatahandler.h"
#include "sources/innovatemtsparser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <QByteArray>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

QByteArray makeStream(qsizetype size)
{
    std::mt19937 random(7);
    QByteArray stream;
    stream.reserve(size + 64);
    int packet = 0;
    while (stream.size() < size) {
        if (++packet % 500 == 0) {
            stream.append(QByteArray::fromHex("a2 85 01 4e"));
            stream.append("LM-2\0\0\0\0", 8);
            continue;
        }
        stream.append(char(0xB2));
        stream.append(char(0x80 | 10)); // 10 words
        stream.append(char(0x43));
        stream.append(char(0x13));
        const int lambda = 400 + int(random() % 200);
        stream.append(char((lambda >> 7) & 0x3F));
        stream.append(char(lambda & 0x7F));
        for (int i = 0; i < 8; ++i) {
            const int aux = int(random() % 1024);
            stream.append(char((aux >> 7) & 0x3F));
            stream.append(char(aux & 0x7F));
        }
    }
    return stream;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64;
    const QByteArray stream = makeStream(qsizetype(megabytes) * 1024 * 1024);
    const auto *bytes = reinterpret_cast<const uint8_t *>(stream.constData());
    const qsizetype size = stream.size();

    double bestParse = 1e30;
    double bestScan = 1e30;
    long reported = 0;
    unsigned long sum = 0;
    for (int pass = 0; pass < 5; ++pass) {
        InnovateMTSParser parser;
        mtsParserInit(&parser);
        long packets = 0;
        QElapsedTimer timer;
        timer.start();
        for (qsizetype i = 0; i < size; ++i)
            packets += mtsParserFeed(&parser, bytes[i]) ? 1 : 0;
        bestParse = std::min(bestParse, double(timer.nsecsElapsed()) / 1e9);
        reported = packets;

        unsigned long s = 0;
        timer.restart();
        for (qsizetype i = 0; i < size; ++i)
            s += bytes[i];
        bestScan = std::min(bestScan, double(timer.nsecsElapsed()) / 1e9);
        sum += s;
    }

    if (reported <= 0) {
        std::fprintf(stderr, "mts_bench: the parser found no packet in the stream\n");
        return 1;
    }
    const double mb = double(size) / (1024.0 * 1024.0);
    const double parseRate = mb / bestParse;
    const double scanRate = mb / bestScan;
    std::printf("stream: %.1f MB, %ld packets reported (checksum %lu)\n", mb, reported, sum % 1000);
    std::printf("parser: %.1f MB/s (target >= 50)\n", parseRate);
    std::printf("byte-sum scan: %.1f MB/s\n", scanRate);
    std::printf("parser/scan ratio: %.3f (the parser's share of plain scanning speed)\n",
        parseRate / scanRate);

    // The shipped definitions in a working folder of their own, where the handler may write the
    // configurations of whatever devices noise announces.
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.setLogLevel(log4cplus::OFF_LOG_LEVEL);
    root.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    QDir().mkpath(QStringLiteral("config"));
    for (const char *name : {"DeviceDefs.xml", "SensorDefs.xml"}) {
        const QString shipped = QCoreApplication::applicationDirPath()
            + QStringLiteral("/../bin/config/") + QLatin1String(name);
        if (!QFile::copy(shipped, QStringLiteral("config/") + QLatin1String(name))) {
            // Without definitions the handler makes no reading of anything: a count of none
            // would say nothing of noise.
            std::fprintf(stderr, "mts_bench: no %s: no device is defined, no noise figure\n",
                qPrintable(shipped));
            return 1;
        }
    }
    InnovateDataHandler handler(QStringLiteral("INNOVATE"));
    JobResultRing::Cursor *cursor = JobResultRing::instance().subscribe();
    InnovateMTSParser noiseParser;
    mtsParserInit(&noiseParser);
    const double noise
        = noisebench::readingsPerMegabyte("Innovate MTS", [&](const QByteArray &block) {
              for (const char byte : block) {
                  if (mtsParserFeed(&noiseParser, uint8_t(byte)))
                      handler.onMTSPacketRead(noiseParser.packet);
              }
              // Counted from the ring, a lap's loss included, so that no job escapes the count.
              qint64 jobs = 0;
              JobPtr job;
              int status = 0;
              quint64 skipped = 0;
              while (JobResultRing::instance().read(cursor, job, status, skipped))
                  jobs += 1 + qint64(skipped);
              return jobs;
          });
    JobResultRing::instance().retire(cursor);
    return parseRate >= 50.0 && noise <= 0.01 ? 0 : 1;
}
