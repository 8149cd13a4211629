// What line noise costs the sources that cut a byte stream into frames or lines: 64 MB of random
// bytes through the PLX handler, as its reader hands them over, and down a pseudo-terminal into the
// CAN adapter, without a single line end. Neither may keep what it cannot use: the resident memory
// of the process grows by less than 20 MB. Not run under the sanitizers, whose allocators keep
// freed memory back on purpose.

#include "core/jobresultring.h"
#include "plxfixtures.h"
#include "processusage.h"
#include "ptypair.h"
#include "ringprobe.h"
#include "sources/canadapter.h"
#include "sources/canadapterfe.h"
#include "sources/plxdatahandler.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QRandomGenerator>
#include <QTest>

#include <log4cplus/logger.h>

#include <algorithm>
#include <memory>

namespace {

constexpr qint64 NoiseBytes = qint64(64) << 20;
constexpr qint64 MaxGrowth = qint64(20) << 20;

QByteArray noise(QRandomGenerator &random, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / double(1 << 20), 'f', 1) + QStringLiteral(" MB");
}

// The publications that carry readings; a silence report has none.
QList<RingProbe::Publication> canReadings(const QList<RingProbe::Publication> &published)
{
    QList<RingProbe::Publication> out;
    for (const RingProbe::Publication &p : published)
        if (!p.job->results.empty())
            out.append(p);
    return out;
}

} // namespace

class TstSourceNoise : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void plxHandlerKeepsNothingOfNoise();
    void canAdapterDropsALineWithoutEnd();
};

void TstSourceNoise::initTestCase()
{
    if (processusage::sanitizedBuild)
        QSKIP("the sanitizers' allocators keep freed memory back");
    // The sources' trace lines are not what is measured here.
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::ERROR_LOG_LEVEL);
}

void TstSourceNoise::plxHandlerKeepsNothingOfNoise()
{
    TestFolder folder;
    QVERIFY(folder.write(QStringLiteral("config/PLXSensors.xml"), plxtest::definitions()));
    QVERIFY(folder.write(
        QStringLiteral("config/PLXSensorsConfig.xml"), plxtest::configFile({"0:0:1"})));
    JobResultRing ring;
    JobResultRing::Cursor *cursor = ring.subscribe();
    PLXDataHandler handler;
    handler.setRing(&ring);
    QRandomGenerator random(59);

    const qint64 before = processusage::residentBytes();
    qint64 peak = before;
    int valid = 0;
    // Blocks of the size a reader gathers at full line speed.
    constexpr int Block = 4096;
    for (qint64 fed = 0; fed < NoiseBytes; fed += Block) {
        QByteArray data = noise(random, Block);
        CJob job;
        bool ok = false;
        handler.onDataReceived(data, job, ok);
        valid += ok ? 1 : 0;
        if (fed % (qint64(1) << 20) == 0)
            peak = std::max(peak, processusage::residentBytes());
    }
    peak = std::max(peak, processusage::residentBytes());
    JobPtr job;
    int status = 0;
    quint64 skipped = 0;
    int published = 0;
    while (ring.read(cursor, job, status, skipped))
        published += 1 + int(skipped);

    qInfo("resident memory grew by %s while %s of noise were fed",
        qPrintable(megabytes(peak - before)), qPrintable(megabytes(NoiseBytes)));
    QVERIFY2(peak - before < MaxGrowth, qPrintable(megabytes(peak - before)));
    QCOMPARE(valid + published, 0);
    QVERIFY(handler.rejectedFrames() > 100000);
    QVERIFY(handler.decoder().preparedCount() <= handler.decoder().preparedBound());
}

void TstSourceNoise::canAdapterDropsALineWithoutEnd()
{
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    RingProbe probe;
    CANAdapterFE fe(QStringLiteral("CAN"), nullptr);
    ComSettings settings = fe.comSettings();
    settings.portName = pty.portPath();
    fe.setComSettings(settings);
    fe.start();
    QVERIFY(
        QTest::qWaitFor([&fe] { return fe.adapter()->isRunning(); }, morvatest::waitBound(30000)));
    pty.read(1 << 16, 300); // the set-up

    QRandomGenerator random(59);
    const qint64 before = processusage::residentBytes();
    qint64 peak = before;
    constexpr int Chunk = 1 << 20;
    for (qint64 fed = 0; fed < NoiseBytes; fed += Chunk) {
        QByteArray bytes = noise(random, Chunk);
        bytes.replace('\r', 't');
        QVERIFY(pty.write(bytes, 10000));
        peak = std::max(peak, processusage::residentBytes());
    }
    // The adapter has read it all once the line after it arrives.
    QVERIFY(pty.write("\rt0CE84006400640064006FFFA\r"));
    // Megabytes without one frame take long enough on a loaded machine for the adapter to say
    // it is silent (a job of its own without readings) before the frame comes.
    QTRY_VERIFY_WITH_TIMEOUT(!canReadings(probe.jobs(QStringLiteral("CAN"))).isEmpty(), 20000);
    peak = std::max(peak, processusage::residentBytes());

    qInfo("resident memory grew by %s while %s without a line end were fed",
        qPrintable(megabytes(peak - before)), qPrintable(megabytes(NoiseBytes)));
    QVERIFY2(peak - before < MaxGrowth, qPrintable(megabytes(peak - before)));
    QCOMPARE(fe.adapter()->droppedLines(), quint64(1));
    const QList<RingProbe::Publication> got = canReadings(probe.jobs(QStringLiteral("CAN")));
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].job->resultAt(0).realValue, 100.0);
    fe.stop();
}

QTEST_GUILESS_MAIN(TstSourceNoise)
#include "tst_sourcenoise.moc"
