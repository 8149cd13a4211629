// A device that stops sending while its port stays open, for every kind of source over a real
// pseudo-terminal: the serial reader of the line and block devices (AEM, PLX), the CAN
// adapter, the 14Point7 controller and the Innovate stream. A feeder thread plays the device; it
// falls silent until the source has said so (a CAN adapter may go on answering while no frame
// comes), then sends again. Each source must say the silence
// once (a lost port's report with a silence reason, and one 349 job where the source publishes
// one) and its return once. Times are only waited for, never measured.

#include "core/jobresultring.h"
#include "ptypair.h"
#include "recordinghandler.h"
#include "ringprobe.h"
#include "settingsfolder.h"
#include "waitbound.h"
#include "sources/canadapter.h"
#include "sources/canadapterfe.h"
#include "sources/innovatestreamhandler.h"
#include "sources/q14point7reader.h"
#include "sources/q14point7thread.h"
#include "sources/qextrunnerthread.h"
#include "sources/serialportwatch.h"
#include "sources/silencewatch.h"

#include <QTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

enum class Source { SerialReader, Can, Point7, Innovate };

// What the device sends, once a period, while it is not muted; muted, what it still sends that
// holds no reading (nothing by default).
class Feeder
{
public:
    Feeder(PtyPair &pty, QByteArray chunk, int periodMs, QByteArray mutedChunk = QByteArray())
        : m_thread([this, &pty, chunk, periodMs, mutedChunk] {
            while (!m_stop.load()) {
                if (m_muted.load()) {
                    if (!mutedChunk.isEmpty())
                        pty.write(mutedChunk, 1000);
                } else if (pty.write(chunk, 1000)) {
                    ++m_sent;
                }
                // literal wait: the period a device sends at is the scenario
                std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
            }
        })
    {
    }
    ~Feeder()
    {
        m_stop.store(true);
        m_thread.join();
    }
    void setMuted(bool muted) { m_muted.store(muted); }
    // Chunks sent so far.
    int sent() const { return m_sent.load(); }

private:
    std::atomic<int> m_sent{0};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_muted{false};
    std::thread m_thread;
};

QByteArray point7Frame()
{
    QByteArray frame(Q14Point7Reader::FrameSize, '\0');
    frame[0] = 0x07;
    return frame;
}

} // namespace

class TstSourceSilence : public QObject
{
    Q_OBJECT

private slots:
    void silenceIsSaidOnceAndSoIsTheReturn_data();
    void silenceIsSaidOnceAndSoIsTheReturn();
};

void TstSourceSilence::silenceIsSaidOnceAndSoIsTheReturn_data()
{
    QTest::addColumn<Source>("source");
    QTest::addColumn<QString>("jobName"); // of its 349 jobs; empty where the source publishes none
    QTest::addColumn<QByteArray>("mutedChunk"); // what the device sends that holds no reading
    QTest::newRow("serial reader (AEM, PLX)")
        << Source::SerialReader << QStringLiteral("SILENT") << QByteArray();
    QTest::newRow("CAN adapter") << Source::Can << QStringLiteral("CAN") << QByteArray();
    // The adapter stays awake while the bus is quiet: its answers and error marks are no frames.
    QTest::newRow("CAN adapter, bus quiet, adapter answering")
        << Source::Can << QStringLiteral("CAN") << QByteArray("\a\rz\r\r");
    QTest::newRow("14Point7") << Source::Point7 << QStringLiteral("14POINT7") << QByteArray();
    QTest::newRow("Innovate stream") << Source::Innovate << QString() << QByteArray();
}

void TstSourceSilence::silenceIsSaidOnceAndSoIsTheReturn()
{
    QFETCH(Source, source);
    QFETCH(QString, jobName);
    QFETCH(QByteArray, mutedChunk);
    SettingsFolder settings;
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    RingProbe probe;
    std::atomic<int> silent{0};
    std::atomic<int> back{0};
    std::atomic<int> otherErrors{0};
    const auto onError = [&](const QString &text) {
        // Said as a silence, never as a lost port: the port stays open.
        if (SerialPortWatch::isLostText(text) && text.startsWith(QLatin1String("device silent ("))
            && text.contains(QLatin1String("sent nothing")))
            ++silent;
        else
            ++otherErrors;
    };
    // Short enough for a test, yet 25 periods of the fed device: a loaded machine that delays the
    // feeder a little does not make it silent. The suite's wait factor stretches it, since a
    // machine run at several times its cores may hold the feeder back for a second.
    const int SilentAfterMs = 1000 * morvatest::waitFactor();
    constexpr int PeriodMs = 40;

    std::unique_ptr<RecordingHandler> handler;
    std::unique_ptr<QExtRunnerThread> reader;
    std::unique_ptr<CANAdapterFE> can;
    std::unique_ptr<Q14Point7Thread> point7;
    std::unique_ptr<InnovateStreamHandler> innovate;
    QByteArray chunk;
    switch (source) {
    case Source::SerialReader:
        chunk = "14.7\r";
        handler = std::make_unique<RecordingHandler>(jobName, pty.portPath());
        reader = std::make_unique<QExtRunnerThread>(jobName, handler.get(), true);
        reader->setSilentAfterMs(SilentAfterMs);
        connect(
            reader.get(), &QExtRunnerThread::portLost, this,
            [&](const QString &reason) { onError(SerialPortWatch::lostText(reason)); },
            Qt::DirectConnection);
        connect(
            reader.get(), &QExtRunnerThread::portReopened, this, [&] { ++back; },
            Qt::DirectConnection);
        break;
    case Source::Can: {
        chunk = "t0CE84006400640064006FFFA\r";
        can = std::make_unique<CANAdapterFE>(jobName, nullptr);
        ComSettings com = can->comSettings();
        com.portName = pty.portPath();
        can->setComSettings(com);
        can->start();
        QVERIFY(QTest::qWaitFor([&] { return can->adapter() && can->adapter()->isRunning(); },
            morvatest::waitBound(30000)));
        can->adapter()->setSilentAfterMs(SilentAfterMs);
        connect(can->adapter(), &CANAdapter::error, this, onError, Qt::DirectConnection);
        connect(
            can->adapter(), &CANAdapter::reconnected, this, [&] { ++back; }, Qt::DirectConnection);
        break;
    }
    case Source::Point7: {
        // Its silence counts in its own poll periods, and is never shorter than a second.
        chunk = point7Frame();
        point7 = std::make_unique<Q14Point7Thread>(jobName);
        ComSettings com = point7->comSettings();
        com.portName = pty.portPath();
        point7->setComSettings(com);
        connect(point7->reader(), &Q14Point7Reader::error, this, onError);
        connect(point7->reader(), &Q14Point7Reader::reconnected, this, [&] { ++back; });
        point7->start();
        break;
    }
    case Source::Innovate: {
        chunk = QByteArray::fromHex("b2820000");
        innovate = std::make_unique<InnovateStreamHandler>();
        innovate->setSilentAfterMs(SilentAfterMs);
        ComSettings com = innovate->comSettings();
        com.portName = pty.portPath();
        innovate->setComSettings(com);
        connect(innovate.get(), &InnovateStreamHandler::error, this, onError);
        connect(innovate.get(), &InnovateStreamHandler::reconnected, this, [&] { ++back; });
        innovate->start();
        break;
    }
    }

    {
        // The device sends for as long as three silences would take: the source says none.
        const int SpanOfThreeSilences = 3 * SilentAfterMs / PeriodMs;
        Feeder device(pty, chunk, PeriodMs, mutedChunk);
        QTRY_VERIFY(device.sent() >= SpanOfThreeSilences);
        QCOMPARE(silent.load(), 0);
        device.setMuted(true);
        QTRY_COMPARE_WITH_TIMEOUT(silent.load(), 1, 20000);
        device.setMuted(false);
        QTRY_COMPARE_WITH_TIMEOUT(back.load(), 1, 20000);
        // As long again, sending: nothing more is said.
        const int sentBack = device.sent();
        QTRY_VERIFY(device.sent() >= sentBack + SpanOfThreeSilences);
    }
    if (!jobName.isEmpty()) {
        const QList<RingProbe::Publication> jobs = probe.jobsAfter(jobName, 100);
        int silentJobs = 0;
        for (const RingProbe::Publication &p : jobs) {
            if (p.status == 349 && p.job->errorText == "silent")
                ++silentJobs;
        }
        QCOMPARE(silentJobs, 1);
    }
    if (reader)
        reader->stop();
    if (can)
        can->stop();
    if (point7)
        point7->stop();
    if (innovate)
        innovate->stop();
    QCOMPARE(silent.load(), 1);
    QCOMPARE(back.load(), 1);
    QCOMPARE(otherErrors.load(), 0);
}

QTEST_GUILESS_MAIN(TstSourceSilence)
#include "tst_sourcesilence.moc"
