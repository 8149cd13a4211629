// The 14Point7 source over a real pseudo-terminal with a scripted controller on a thread of its own:
// the handshake bytes and their pauses, the values of the reply frames, replies of the wrong length,
// merged and split replies, a lost reply, a port that does not open, and the settings group. The
// whole time the test application measures how long any one event kept the GUI thread asleep: the
// reader waits with timers, so no event may block for 30 ms.

#include "core/jobresultring.h"
#include "core/unitsystem.h"
#include "eventdrain.h"
#include "logcapture.h"
#include "processusage.h"
#include "devicesimprocess.h"
#include "ptypair.h"
#include "sanitizers.h"
#include "settingsfolder.h"
#include "sources/q14point7reader.h"
#include "sources/q14point7thread.h"
#include "sources/serialportwatch.h"
#include "waitbound.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// The longest time the GUI thread slept inside one event dispatch since the last reset, in
// microseconds: the wall time of the dispatch less the time the thread ran and the time it waited
// for a core (the kernel's schedstat), so that a busy machine, which only delays the thread, never
// counts. A blocking pause of the reader (40 ms while polling, 100 ms in the handshake) would.
std::atomic<qint64> g_longestEventUs{0};
constexpr qint64 kEventLimitUs = 30000;

// The nanoseconds this thread has run and waited for a core; false when the kernel does not say.
bool threadSchedTimes(qint64 &ranNs, qint64 &waitedNs)
{
    const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    text[n] = 0;
    long long ran = 0;
    long long waited = 0;
    if (std::sscanf(text, "%lld %lld", &ran, &waited) != 2)
        return false;
    ranNs = ran;
    waitedNs = waited;
    return true;
}

class TimingApplication : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (QThread::currentThread() != thread())
            return QCoreApplication::notify(receiver, event);
        qint64 ran0 = 0;
        qint64 waited0 = 0;
        const bool known = threadSchedTimes(ran0, waited0);
        QElapsedTimer t;
        t.start();
        const bool handled = QCoreApplication::notify(receiver, event);
        const qint64 wallNs = t.nsecsElapsed();
        qint64 ran1 = 0;
        qint64 waited1 = 0;
        if (!known || !threadSchedTimes(ran1, waited1))
            return handled;
        const qint64 us = (wallNs - (ran1 - ran0) - (waited1 - waited0)) / 1000;
        qint64 prev = g_longestEventUs.load();
        while (us > prev && !g_longestEventUs.compare_exchange_weak(prev, us)) { }
        return handled;
    }
};

// Read time-outs of the tests. A reply the controller's thread sends at once may still arrive late
// when the machine is busy; the reader would then send its byte again and the controller answer it
// twice. A test whose replies all come waits patiently; one whose subject is an overdue reply
// waits a second, long beside any delay of a busy machine yet quick for a test. Both are stretched
// by the suite's wait factor, as the delays of a busy machine are.
int patientReadMs()
{
    return morvatest::waitBound(10000);
}

int overdueReadMs()
{
    return morvatest::waitBound(1000);
}

void patientReads()
{
    AppSettings::instance().setValue(SettingsKeys::Point7ReadTimeout, patientReadMs());
}

// A controller's frame: bytes 4-16 are zero as the controller sends them; filler goes into the
// bytes after the boost, which are not read, so that frames of equal values can be told apart.
QByteArray frame(float ip, quint8 boost, char filler = 0x11)
{
    QByteArray f(Q14Point7Reader::FrameSize, '\0');
    f[18] = filler;
    f[19] = filler;
    f[20] = filler;
    quint32 bits;
    std::memcpy(&bits, &ip, sizeof bits);
    qToBigEndian(bits, f.data());
    f[17] = char(boost);
    return f;
}

// A controller on the master end of a pseudo-terminal. Each byte it receives is noted with its
// time and answered by the script (an empty answer is a lost reply); a reply may be sent in pieces.
class ScriptedController
{
public:
    using Script = std::function<QList<QByteArray>(char byte, int pollNumber)>;

    ScriptedController(int masterFd, Script script)
        : m_fd(masterFd)
        , m_script(std::move(script))
    {
    }
    ~ScriptedController() { stop(); }

    void start()
    {
        m_clock.start();
        m_thread = std::thread([this] { run(); });
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    QByteArray received() const
    {
        QMutexLocker lock(&m_mutex);
        return m_received;
    }
    QList<qint64> receivedAtMs() const
    {
        QMutexLocker lock(&m_mutex);
        return m_times;
    }

private:
    void run()
    {
        int polls = 0;
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0 || !(p.revents & POLLIN))
                continue;
            char buf[64];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i) {
                {
                    QMutexLocker lock(&m_mutex);
                    m_received.append(buf[i]);
                    m_times.append(m_clock.elapsed());
                }
                if (buf[i] == Q14Point7Reader::PollByte)
                    ++polls;
                const QList<QByteArray> pieces = m_script(buf[i], polls);
                for (int k = 0; k < pieces.size(); ++k) {
                    if (k > 0) {
                        // literal wait: a reply in pieces that a serial line delivers apart
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                    writeAll(pieces[k]);
                }
            }
        }
    }
    void writeAll(const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }

    int m_fd;
    Script m_script;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable QMutex m_mutex;
    QByteArray m_received;
    QList<qint64> m_times;
    QElapsedTimer m_clock;
};

// Handshake answers of any length, then the frames of the script for the polls.
ScriptedController::Script polls(std::function<QList<QByteArray>(int pollNumber)> answer)
{
    return [answer](char byte, int pollNumber) -> QList<QByteArray> {
        if (byte == Q14Point7Reader::InitByte)
            return {QByteArray("\x01\x10", 2)};
        if (byte == Q14Point7Reader::ModeByte)
            return {QByteArray("SLC")};
        if (byte == Q14Point7Reader::PollByte)
            return answer(pollNumber);
        return {};
    };
}

struct Published
{
    JobPtr job;
    int status;
};

QList<Published> drain(JobResultRing &ring, JobResultRing::Cursor *cursor, QList<Published> &kept)
{
    JobPtr job;
    int status = 0;
    quint64 skipped = 0;
    while (ring.read(cursor, job, status, skipped))
        kept.append({job, status});
    return kept;
}

// value written with as many significant digits as shown has ("10.1777": 6).
QString shownDigits(double value, const QString &shown)
{
    QString digits = shown;
    digits.remove(QLatin1Char('-')).remove(QLatin1Char('.'));
    while (digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    return QString::number(value, 'g', int(digits.size()));
}

const CJobResult *result(const CJob &job, const char *name)
{
    for (const CJobResult &r : job.results) {
        if (r.name == name)
            return &r;
    }
    return nullptr;
}

// The raw frame of a reading as hex; a text no frame has when the reading holds none.
QString rawHex(const CJob &job)
{
    const CJobResult *raw = result(job, "RAWDATA_AS_HEX");
    return raw ? raw->text : QStringLiteral("(no raw frame)");
}

} // namespace

class TestQ14Point7 : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void afrAndBoost_data();
    void afrAndBoost();
    void settingsGroup();
    void handshakeValuesAndTiming();
    void replyLengths_data();
    void replyLengths();
    void lostReplyIsPolledAgain();
    void burstyLinkLosesNoReply();
    void unusableReadTimeoutRecovers_data();
    void unusableReadTimeoutRecovers();
    void lateReplyAndTheNextOneAreSplit();
    void noiseOnTheLineIsNoReading();
    void noiseDuringAPauseIsNotKept();
    void unpluggedPortIsReportedOnceAndReopened();
    void portThatDoesNotOpen();
    void openAloneReadsNothing();
    void restartForgetsPartialReply();
    void readsTheSimulator();

private:
    // Publishes into the test's ring and reads port.
    void plugIn(Q14Point7Thread &source, const QString &port);
    // Runs the source against the controller until it published jobs readings; false (with the
    // reason said) when they did not come or an event held the GUI thread too long.
    [[nodiscard]] bool runSource(ScriptedController &controller, Q14Point7Thread &source, int jobs);

    SettingsFolder *m_settings = nullptr;
    PtyPair *m_pty = nullptr;
    JobResultRing *m_ring = nullptr;
    JobResultRing::Cursor *m_cursor = nullptr;
    QList<Published> m_published;
};

void TestQ14Point7::init()
{
    m_settings = new SettingsFolder;
    m_pty = new PtyPair;
    QVERIFY2(m_pty->isOpen(), qPrintable(m_pty->errorString()));
    m_ring = new JobResultRing;
    m_cursor = m_ring->subscribe();
    m_published.clear();
}

void TestQ14Point7::cleanup()
{
    delete m_ring;
    delete m_pty;
    delete m_settings;
}

void TestQ14Point7::afrAndBoost_data()
{
    QTest::addColumn<float>("ip");
    // As the figures are written: the computed value must round to them.
    QTest::addColumn<QString>("lambda");
    QTest::addColumn<QString>("afr");

    QTest::newRow("Ip -100 clamps at -57") << -100.0f << "0.692359"
                                           << "10.1777";
    QTest::newRow("Ip -57") << -57.0f << "0.692359"
                            << "10.1777";
    QTest::newRow("Ip 0") << 0.0f << "0.9966"
                          << "14.65002";
    QTest::newRow("Ip 10") << 10.0f << "1.173348"
                           << "17.24821";
    QTest::newRow("Ip 100 clamps O2") << 100.0f << "207.2997"
                                      << "3047.306";
}

void TestQ14Point7::afrAndBoost()
{
    QFETCH(float, ip);
    QFETCH(QString, lambda);
    QFETCH(QString, afr);
    const QByteArray f = frame(ip, 0);
    QCOMPARE(Q14Point7Thread::pumpCurrent(f), ip);
    QCOMPARE(shownDigits(Q14Point7Thread::lambdaForPumpCurrent(ip), lambda), lambda);
    Q14Point7Thread source(QStringLiteral("14POINT7"));
    const CJobResult r = source.getAFR(f);
    QCOMPARE(shownDigits(r.realValue, afr), afr);
    QCOMPARE(r.format, int32_t(CJobResult::FormatReal));
    QCOMPARE(r.text, QString::asprintf("%E", r.realValue));

    // The ratio is published as an air/fuel ratio and shown as the lambda it came from under the
    // lambda setting (with the same fuel's ratio), never as an AFR number under a lambda label.
    CJob job;
    job.addResult(r);
    const JobPtr published(new CJob(job));
    UnitSystem::Choice choice;
    choice.mixture = UnitSystem::Mixture::Lambda;
    // Each shown job held while its result is read: a converted one is a new job.
    const JobPtr lambdaJob = UnitSystem::shown(published, choice);
    const CJobResult &asLambda = lambdaJob->resultAt(0);
    QCOMPARE(asLambda.unit, std::string("lambda"));
    QCOMPARE(shownDigits(asLambda.realValue, lambda), lambda);
    choice.mixture = UnitSystem::Mixture::AirFuelRatio;
    const JobPtr afrJob = UnitSystem::shown(published, choice);
    const CJobResult &asAfr = afrJob->resultAt(0);
    QCOMPARE(asAfr.unit, std::string("AFR"));
    QCOMPARE(shownDigits(asAfr.realValue, afr), afr);
}

void TestQ14Point7::settingsGroup()
{
    Q14Point7Thread defaults(QStringLiteral("14POINT7"));
    QCOMPARE(defaults.pauseInit(), 100);
    QCOMPARE(defaults.timing().dataPause, 40);
    QCOMPARE(defaults.timing().readTimeout, 40);
    QCOMPARE(defaults.lambda2afr(), 14.7);
    QCOMPARE(defaults.comSettings().baudRate, 14400);
    QCOMPARE(defaults.comSettings().portName, QStringLiteral("COM1"));

    AppSettings::instance().setValue(SettingsKeys::Point7Lambda2Afr, 1.0);
    AppSettings::instance().setValue(SettingsKeys::Point7PauseData, 75);
    // literal wait: a stored value read back, no reading waits on it
    AppSettings::instance().setValue(SettingsKeys::Point7ReadTimeout, 250);
    Q14Point7Thread source(QStringLiteral("14POINT7"));
    QCOMPARE(source.reader()->dataPause(), 75);
    QCOMPARE(source.reader()->readTimeout(), 250);
    // With lambda2afr 1.0 the AFR is lambda itself.
    QCOMPARE(
        source.getAFR(frame(10.0f, 0)).realValue, Q14Point7Thread::lambdaForPumpCurrent(10.0f));

    // Boost in single precision, as the controller reports it.
    QCOMPARE(source.getBoost(frame(0, 0)).realValue, -14.5);
    QCOMPARE(source.getBoost(frame(0, 255)).realValue, double(57.99905f));
    QCOMPARE(source.getBoost(frame(0, 255)).text, QStringLiteral("5.799905E+01"));
    QCOMPARE(source.getBoost(frame(0, 51)).realValue, double(float(51 * 0.28431 - 14.5)));
}

void TestQ14Point7::plugIn(Q14Point7Thread &source, const QString &port)
{
    source.setRing(m_ring);
    ComSettings settings = source.comSettings();
    settings.portName = port;
    source.setComSettings(settings);
}

bool TestQ14Point7::runSource(ScriptedController &controller, Q14Point7Thread &source, int jobs)
{
    plugIn(source, m_pty->portPath());
    controller.start();
    g_longestEventUs = 0;
    source.start();
    const bool arrived = morvatest::waitUntil(
        [&] { return drain(*m_ring, m_cursor, m_published).size() >= jobs; }, 30000);
    source.stop();
    controller.stop();
    if (!arrived) {
        qWarning("%lld of %d readings published", qint64(m_published.size()), jobs);
        return false;
    }
    if (g_longestEventUs.load() >= kEventLimitUs) {
        qWarning("an event kept the GUI thread for %lld us", qint64(g_longestEventUs.load()));
        return false;
    }
    return true;
}

void TestQ14Point7::handshakeValuesAndTiming()
{
    const QList<QByteArray> frames{frame(-100.0f, 255), frame(10.0f, 51), frame(0.0f, 0),
        frame(std::numeric_limits<float>::quiet_NaN(), 0), frame(10.0f, 0)};
    ScriptedController controller(m_pty->masterFd(),
        polls([&](int n) -> QList<QByteArray> { return {frames.value(n - 1, frame(0.0f, 0))}; }));
    patientReads();
    Q14Point7Thread source(QStringLiteral("14POINT7"));
    // When the reader hands out a reply: it sends the next byte at once and reads that byte's reply
    // only after the pause, so the time between two replies here is at least the pause, however
    // late a busy machine lets either thread run.
    QElapsedTimer clock;
    clock.start();
    const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
    QList<qint64> readAt;
    // From the third reply on, the polls are 100 ms apart.
    connect(source.reader(), &Q14Point7Reader::dataRead, &source, [&](const QByteArray &data) {
        readAt << clock.elapsed();
        if (data.size() == Q14Point7Reader::FrameSize && data == frames[1])
            source.onTimingSettingsChanged({100, patientReadMs()});
    });
    QVERIFY(runSource(controller, source, 5));
    const qint64 endedAt = QDateTime::currentMSecsSinceEpoch();

    const QByteArray sent = controller.received();
    QVERIFY2(
        sent.startsWith(QByteArray("\x01\x04\x07\x07\x07\x07\x07", 7)), sent.toHex().constData());
    QVERIFY2(QByteArray(sent).replace('\x07', "").size() == 2, sent.toHex().constData());
    // Between two replies lies the pause of the byte sent on the first: 100 ms for 0x04 and the
    // first poll (the handshake's), 40 for the second poll, 100 for the third and fourth (the timing
    // changed on the second reply). Each bound is a millisecond short for the clock's rounding.
    QVERIFY2(readAt.size() >= 7, qPrintable(QString::number(readAt.size())));
    QString times;
    for (qint64 at : readAt)
        times += QString::number(at) + QLatin1Char(' ');
    const QList<qint64> pauses{100, 100, 40, 100, 100};
    for (int i = 0; i < pauses.size(); ++i)
        QVERIFY2(readAt[i + 1] - readAt[i] >= pauses[i] - 1,
            qPrintable(QStringLiteral("reply %1: %2").arg(i + 1).arg(times)));

    const CJob &first = *m_published[0].job;
    QCOMPARE(m_published[0].status, 0);
    QCOMPARE(first.jobName, std::string("14POINT7"));
    QCOMPARE(first.ecuName, std::string("14P7"));
    QCOMPARE(first.getResultCount(), 3);
    QCOMPARE(first.resultAt(0).name, std::string("RAWDATA_AS_HEX"));
    QCOMPARE(first.resultAt(0).text, QString::fromLatin1(frames[0].toHex()));
    QCOMPARE(first.resultAt(0).format, int32_t(CJobResult::FormatText));
    QCOMPARE(first.resultAt(1).name, std::string("BOOST"));
    QCOMPARE(first.resultAt(1).realValue, double(57.99905f));
    QCOMPARE(first.resultAt(2).name, std::string("AFR"));
    // Units from the device's definition, not the value's type.
    QCOMPARE(first.resultAt(1).unit, std::string("psi"));
    QCOMPARE(first.resultAt(2).unit, std::string("AFR"));
    QCOMPARE(shownDigits(first.resultAt(2).realValue, "10.1777"), QStringLiteral("10.1777"));
    QVERIFY(first.lastExecTime >= startedAt && first.lastExecTime <= endedAt);

    const CJob &second = *m_published[1].job;
    const CJobResult *secondAfr = result(second, "AFR");
    const CJobResult *secondBoost = result(second, "BOOST");
    QVERIFY(secondAfr && secondBoost);
    QCOMPARE(shownDigits(secondAfr->realValue, "17.24821"), QStringLiteral("17.24821"));
    QCOMPARE(secondBoost->realValue, double(-0.00019f));
    // A reply whose pump current is not a number is no reply of the controller: not published.
    QCOMPARE(source.rejectedFrames(), quint64(1));
    for (const Published &p : m_published)
        QVERIFY(rawHex(*p.job) != QString::fromLatin1(frames[3].toHex()));
    QCOMPARE(rawHex(*m_published[3].job), QString::fromLatin1(frames[4].toHex()));
}

void TestQ14Point7::replyLengths_data()
{
    QTest::addColumn<QList<QByteArray>>("firstReply"); // the pieces of the reply to the first poll
    QTest::addColumn<int>("framesOfFirstReply");
    QTest::addColumn<QList<int>>("readSizes"); // what the reader hands out, handshake included

    const QByteArray a = frame(10.0f, 100, 0x22);
    // Dropped after the read time-out; the poll is repeated.
    QTest::newRow("20 bytes") << QList<QByteArray>{a.left(20)} << 0 << QList<int>{2, 3, 21, 21};
    // Cut at the frame boundary: the reply is published, the stray byte after it dropped.
    QTest::newRow("22 bytes") << QList<QByteArray>{a + 'x'} << 1 << QList<int>{2, 3, 21, 21, 21};
    // A stray byte in front: the frame read off its boundary has no pump current and is dropped,
    // and so is what is left; the next poll starts on a boundary again.
    QTest::newRow("stray byte in front")
        << QList<QByteArray>{'x' + a} << 0 << QList<int>{2, 3, 21, 21, 21};
    QTest::newRow("10 then 11 bytes")
        << QList<QByteArray>{a.left(10), a.mid(10)} << 1 << QList<int>{2, 3, 21, 21, 21};
    // One poll, one reply: a second frame that nobody asked for is dropped with the rest.
    QTest::newRow("two replies to one poll")
        << QList<QByteArray>{a + a} << 1 << QList<int>{2, 3, 21, 21, 21};
}

void TestQ14Point7::replyLengths()
{
    QFETCH(QList<QByteArray>, firstReply);
    QFETCH(int, framesOfFirstReply);
    QFETCH(QList<int>, readSizes);
    const QByteArray good = frame(-100.0f, 255);
    ScriptedController controller(m_pty->masterFd(), polls([&](int n) -> QList<QByteArray> {
        return n == 1 ? firstReply : QList<QByteArray>{good};
    }));
    // Long enough that only the short reply, which is never completed, waits it out.
    AppSettings::instance().setValue(SettingsKeys::Point7ReadTimeout, overdueReadMs());
    Q14Point7Thread source(QStringLiteral("14POINT7"));
    QList<int> sizes;
    connect(source.reader(), &Q14Point7Reader::dataRead, this,
        [&](const QByteArray &d) { sizes << int(d.size()); });
    QVERIFY(runSource(controller, source, framesOfFirstReply + 2));
    QCOMPARE(sizes.mid(0, readSizes.size()), readSizes);

    for (int i = 0; i < framesOfFirstReply; ++i)
        QCOMPARE(rawHex(*m_published[i].job), QString::fromLatin1(frame(10.0f, 100, 0x22).toHex()));
    for (int i = framesOfFirstReply; i < framesOfFirstReply + 2; ++i)
        QCOMPARE(rawHex(*m_published[i].job), QString::fromLatin1(good.toHex()));
}

void TestQ14Point7::lostReplyIsPolledAgain()
{
    AppSettings::instance().setValue(SettingsKeys::Point7ReadTimeout, overdueReadMs());
    const QByteArray good = frame(10.0f, 51);
    ScriptedController controller(m_pty->masterFd(), polls([&](int n) -> QList<QByteArray> {
        if (n == 2)
            return {}; // this reply never comes
        return {good};
    }));
    Q14Point7Thread source(QStringLiteral("14POINT7"));
    QElapsedTimer clock;
    clock.start();
    QList<qint64> readAt;
    connect(source.reader(), &Q14Point7Reader::dataRead, this,
        [&](const QByteArray &) { readAt << clock.elapsed(); });
    QVERIFY(runSource(controller, source, 3));
    // Reads 0 and 1 are the handshake's. After the first reply the second poll goes out at once; it
    // is repeated after its pause (40 ms) and the read time-out, and the repeat's reply is read
    // after another pause: the next reading comes no sooner.
    QVERIFY2(readAt.size() >= 4, qPrintable(QString::number(readAt.size())));
    QVERIFY2(readAt[3] - readAt[2] >= 40 + overdueReadMs() + 40 - 1,
        qPrintable(QString::number(readAt[3] - readAt[2])));
    const QByteArray sent = controller.received();
    QVERIFY2(sent.startsWith(QByteArray("\x01\x04\x07\x07\x07", 5)), sent.toHex().constData());
    for (const Published &p : m_published)
        QCOMPARE(rawHex(*p.job), QString::fromLatin1(good.toHex()));
}

void TestQ14Point7::burstyLinkLosesNoReply()
{
    // Every poll is answered, but the link hands the replies over together every 300 ms, as a
    // Bluetooth-serial adapter does; meanwhile the reader has polled again after each time-out.
    // The read time-out (40 ms by default) is stretched by the wait factor: a busy machine may hand
    // the reader a burst in pieces, and a piece later than the time-out would be given up and its
    // tail dropped as never asked for. The burst period stays well within the reader's silence
    // (at least a second), which a busy machine must not reach between two bursts.
    AppSettings::instance().setValue(SettingsKeys::Point7ReadTimeout, morvatest::waitBound(40));
    QByteArray held;
    QElapsedTimer sinceBurst;
    sinceBurst.start();
    ScriptedController controller(m_pty->masterFd(), polls([&](int n) -> QList<QByteArray> {
        held += frame(10.0f, n & 0xff);
        // literal wait: the adapter's burst period is the scenario, not a bound
        if (sinceBurst.elapsed() < 300)
            return {};
        sinceBurst.restart();
        QByteArray burst;
        burst.swap(held);
        return {burst};
    }));
    Q14Point7Thread source(QStringLiteral("14POINT7"));
    QVERIFY(runSource(controller, source, 20));
    QCOMPARE(source.reader()->droppedBlocks(), quint64(0));
    // Each reply once, in the order of the polls.
    for (int i = 0; i < m_published.size(); ++i)
        QCOMPARE(
            rawHex(*m_published[i].job), QString::fromLatin1(frame(10.0f, (i + 1) & 0xff).toHex()));
}

void TestQ14Point7::unusableReadTimeoutRecovers_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("used");
    QTest::newRow("0") << "0" << Q14point7TimingSettings::MinReadTimeout;
    QTest::newRow("-5") << "-5" << Q14point7TimingSettings::MinReadTimeout;
    QTest::newRow("abc") << "abc" << SettingsKeys::Point7ReadTimeout.defaultValue;
}

void TestQ14Point7::unusableReadTimeoutRecovers()
{
    QFETCH(QString, stored);
    QFETCH(int, used);
    AppSettings::instance().setValue(SettingsKeys::Point7ReadTimeout, stored);
    LogCapture log(QStringLiteral("settings"), log4cplus::WARN_LOG_LEVEL);
    {
        // A source made again (a reconnect, the setup window) does not say it again.
        Q14Point7Thread before(QStringLiteral("14POINT7"));
        QCOMPARE(before.reader()->readTimeout(), used);
    }
    const QByteArray good = frame(10.0f, 51);
    ScriptedController controller(m_pty->masterFd(), polls([&](int n) -> QList<QByteArray> {
        if (n == 2)
            return {}; // this reply never comes
        return {good};
    }));
    Q14Point7Thread source(QStringLiteral("14POINT7"));
    QCOMPARE(source.reader()->readTimeout(), used);
    // Readings go on after the unanswered poll.
    QVERIFY(runSource(controller, source, 3));
    for (const Published &p : m_published)
        QCOMPARE(rawHex(*p.job), QString::fromLatin1(good.toHex()));
    const QStringList said = log.lines();
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().contains(QLatin1String("read_timeout")) && said.first().contains(stored),
        qPrintable(said.first()));
}

void TestQ14Point7::lateReplyAndTheNextOneAreSplit()
{
    // The reply to the first poll comes only after the poll was repeated, together with the start
    // of the next reply; the rest of that follows. Both are readings.
    AppSettings::instance().setValue(SettingsKeys::Point7ReadTimeout, overdueReadMs());
    const QByteArray late = frame(10.0f, 51, 0x33);
    const QByteArray next = frame(-100.0f, 255, 0x44);
    const QByteArray good = frame(0.0f, 0);
    ScriptedController controller(m_pty->masterFd(), polls([&](int n) -> QList<QByteArray> {
        if (n == 1)
            return {};
        if (n == 2)
            return {late + next.left(5), next.mid(5)};
        return {good};
    }));
    Q14Point7Thread source(QStringLiteral("14POINT7"));
    QVERIFY(runSource(controller, source, 3));
    QCOMPARE(rawHex(*m_published[0].job), QString::fromLatin1(late.toHex()));
    QCOMPARE(rawHex(*m_published[1].job), QString::fromLatin1(next.toHex()));
    QCOMPARE(rawHex(*m_published[2].job), QString::fromLatin1(good.toHex()));
    QCOMPARE(source.rejectedFrames(), quint64(0));
    // One poll per reply: none went out while the second reply was still coming.
    const QByteArray sent = controller.received();
    QVERIFY2(sent.startsWith(QByteArray("\x01\x04\x07\x07\x07", 5)), sent.toHex().constData());
}

void TestQ14Point7::noiseOnTheLineIsNoReading()
{
    // Random bytes stream in whether polled or not, a few at a time as a serial line delivers them.
    ScriptedController controller(
        m_pty->masterFd(), polls([](int) -> QList<QByteArray> { return {}; }));
    std::atomic<bool> stop{false};
    const int fd = m_pty->masterFd();
    std::thread noise([fd, &stop] {
        QRandomGenerator random(59);
        while (!stop) {
            char bytes[7];
            for (char &b : bytes)
                b = char(random.bounded(256));
            // The handshake bytes' answers must not stall: a 0x01 or 0x04 among the noise is fine.
            if (::write(fd, bytes, sizeof bytes) < 0 && errno != EAGAIN)
                return;
            // literal wait: the pace of the noise, a few bytes at a time; no bound
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    Q14Point7Thread source(QStringLiteral("14POINT7"));
    plugIn(source, m_pty->portPath());
    controller.start();
    source.start();
    QTRY_VERIFY_WITH_TIMEOUT(source.rejectedFrames() >= 10, 30000);
    source.stop();
    stop = true;
    noise.join();
    controller.stop();
    drain(*m_ring, m_cursor, m_published);
    // At most one frame per poll was taken, the rest of the noise dropped; of the frames, only
    // those with a pump current a controller could report are published.
    const int polls = int(QByteArray(controller.received()).count('\x07'));
    QVERIFY2(m_published.size() + int(source.rejectedFrames()) <= polls + 1,
        qPrintable(QStringLiteral("%1 published, %2 rejected, %3 polls")
                       .arg(m_published.size())
                       .arg(source.rejectedFrames())
                       .arg(polls)));
    QVERIFY(source.reader()->droppedBlocks() > 0);
    for (const Published &p : m_published) {
        const QByteArray raw = QByteArray::fromHex(rawHex(*p.job).toLatin1());
        QVERIFY(Q14Point7Thread::isFrame(raw));
        const CJobResult *afr = result(*p.job, "AFR");
        QVERIFY(afr && std::isfinite(afr->realValue));
    }
}

void TestQ14Point7::noiseDuringAPauseIsNotKept()
{
    // The reader leaves a reply in the port while it pauses; noise that streams in meanwhile must
    // stay in the system's bounded buffer, not pile up in the reader's memory.
    Q14Point7Reader reader;
    reader.setPortName(m_pty->portPath());
    reader.setupDefaultComSettings();
    reader.setDataPause(3600 * 1000); // the pause after the first poll outlasts the test
    reader.start();
    QVERIFY2(reader.isOpen(), qPrintable(reader.portErrorString()));
    // Any reply advances the handshake; then the first poll goes out and its pause begins.
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (reader.state() < 3)
                m_pty->write(QByteArray(1, '\x01'), 0);
            return reader.state() == 3;
        },
        morvatest::waitBound(20000)));
    m_pty->discardUnread();
    QRandomGenerator random(59);
    QByteArray chunk(4096, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
    qint64 written = 0;
    qint64 most = 0;
    // Until 4 MB went in, or the line stays full through many turns of the event loop: the
    // reader's port reads no more.
    for (int refused = 0; written < (qint64(4) << 20) && refused < 2000;) {
        if (m_pty->write(chunk, 0)) {
            written += chunk.size();
            refused = 0;
        } else {
            ++refused;
        }
        QCoreApplication::processEvents();
        most = std::max(most, reader.bufferedBytes());
    }
    qInfo("%lld bytes of noise written, at most %lld kept by the reader", written, most);
    QVERIFY2(most <= Q14Point7Reader::MaxBufferedBytes, qPrintable(QString::number(most)));
    reader.stop();
}

void TestQ14Point7::unpluggedPortIsReportedOnceAndReopened()
{
    // The source opens a fixed name that points at whichever terminal is plugged in.
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("tty14p7"));
    QVERIFY(QFile::link(m_pty->slavePath(), link));
    const QByteArray good = frame(10.0f, 51);
    auto answer = polls([&](int) -> QList<QByteArray> { return {good}; });
    ScriptedController controller(m_pty->masterFd(), answer);
    patientReads();
    Q14Point7Thread source(QStringLiteral("14POINT7"));
    plugIn(source, link);
    QSignalSpy errors(source.reader(), &Q14Point7Reader::error);
    QSignalSpy back(source.reader(), &Q14Point7Reader::reconnected);
    controller.start();
    source.start();
    QTRY_VERIFY_WITH_TIMEOUT(drain(*m_ring, m_cursor, m_published).size() >= 2, 30000);
    controller.stop();

    // Unplugged: one error, one failure job, and the second after it costs next to nothing.
    const double cpu = processusage::cpuSecondsInTheSecondAfter(
        [&] { m_pty->closeMaster(); }, [&errors] { return !errors.isEmpty(); });
    QVERIFY2(cpu < processusage::LossCpuLimit, qPrintable(QString::number(cpu)));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(
        SerialPortWatch::isLostText(errors[0][0].toString()), qPrintable(errors[0][0].toString()));
    QVERIFY(source.reader()->isLost());
    const int before = int(m_published.size());
    drain(*m_ring, m_cursor, m_published);
    QCOMPARE(m_published.size(), before + 1);
    QCOMPARE(m_published.last().status, 349);
    QCOMPARE(m_published.last().job->errorText, std::string("port lost"));
    QCOMPARE(m_published.last().job->ecuName, std::string("14P7"));

    // Plugged in again: the source opens the port anew, runs the handshake and reads on.
    PtyPair second;
    QVERIFY2(second.isOpen(), qPrintable(second.errorString()));
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(second.slavePath(), link));
    ScriptedController again(second.masterFd(), answer);
    again.start();
    QTRY_COMPARE_WITH_TIMEOUT(back.size(), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(drain(*m_ring, m_cursor, m_published).size() >= before + 3, 30000);
    source.stop();
    again.stop();
    QVERIFY(again.received().startsWith(QByteArray("\x01\x04\x07", 3)));
    // Where the stop cut the stream decides its last item; what must hold is a reading after the
    // replug.
    const QList<Published> replugged = m_published.mid(before + 1);
    QVERIFY(std::any_of(
        replugged.cbegin(), replugged.cend(), [](const Published &p) { return p.status == 0; }));
    QCOMPARE(errors.size(), 1);
}

void TestQ14Point7::portThatDoesNotOpen()
{
    Q14Point7Thread source(QStringLiteral("14POINT7"));
    plugIn(source, QStringLiteral("/dev/morva-no-such-port"));
    QSignalSpy errors(source.reader(), &Q14Point7Reader::error);
    source.start();
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors[0][0].toString(), QStringLiteral("open port failed"));
    drain(*m_ring, m_cursor, m_published);
    QCOMPARE(m_published.size(), 1);
    QCOMPARE(m_published[0].status, 349);
    QCOMPARE(m_published[0].job->errorText, std::string("failed to open port"));
    QCOMPARE(m_published[0].job->jobName, std::string("14POINT7"));
}

void TestQ14Point7::openAloneReadsNothing()
{
    Q14Point7Reader reader;
    reader.setPortName(m_pty->portPath());
    reader.setComSettings([&] {
        ComSettings odd = reader.comSettings();
        odd.baudRate = 9600;
        odd.parity = QSerialPort::EvenParity;
        return odd;
    }());
    reader.setupDefaultComSettings();
    QCOMPARE(reader.comSettings().portName, m_pty->portPath());
    QCOMPARE(reader.comSettings().baudRate, 14400);
    QCOMPARE(reader.comSettings().parity, QSerialPort::NoParity);

    QSignalSpy reads(&reader, &Q14Point7Reader::dataRead);
    QSignalSpy errors(&reader, &Q14Point7Reader::error);
    QVERIFY(reader.open());
    QVERIFY(m_pty->write(frame(1.0f, 1)));
    // Idle: the bytes stay in the port, nothing is written to the device.
    QVERIFY(eventdrain::drainEvents());
    QCOMPARE(reads.size(), 0);
    QCOMPARE(reader.state(), 0);
    QVERIFY(m_pty->read(1, 50).isEmpty());
    // A second opening while open fails and leaves the port as it was.
    reader.start();
    QCOMPARE(errors.size(), 1);
    QCOMPARE(reader.state(), 0);
    QVERIFY(reader.isOpen());
}

void TestQ14Point7::restartForgetsPartialReply()
{
    // The longest read time-out: the partial reply stays until the source is stopped.
    AppSettings::instance().setValue(
        SettingsKeys::Point7ReadTimeout, Q14point7TimingSettings::MaxReadTimeout);
    const QByteArray good = frame(10.0f, 51);
    std::atomic<bool> restarted{false};
    ScriptedController controller(m_pty->masterFd(),
        polls([&](int) -> QList<QByteArray> { return {restarted ? good : good.left(10)}; }));
    Q14Point7Thread source(QStringLiteral("14POINT7"));
    plugIn(source, m_pty->portPath());
    controller.start();
    source.start();
    QTRY_COMPARE(source.reader()->readBuffer().size(), 10);
    source.stop();
    restarted = true;
    QList<int> sizes;
    connect(source.reader(), &Q14Point7Reader::dataRead, this,
        [&](const QByteArray &d) { sizes << int(d.size()); });
    source.start();
    QTRY_VERIFY(drain(*m_ring, m_cursor, m_published).size() >= 2);
    source.stop();
    controller.stop();
    // The ten bytes of before do not lead the first reply after the restart.
    QCOMPARE(sizes.mid(0, 4), (QList<int>{2, 3, 21, 21}));
    for (const Published &p : m_published)
        QCOMPARE(rawHex(*p.job), QString::fromLatin1(good.toHex()));
}

void TestQ14Point7::readsTheSimulator()
{
#if defined(MORVA_TSAN)
    QSKIP("ThreadSanitizer does not follow a process started from a threaded one");
#endif
    QProcess sim;
    const QString path = devicesimtest::start(sim, QStringLiteral("14point7"));
    QVERIFY2(path.startsWith(QLatin1String("/dev/")), qPrintable(sim.errorString()));

    patientReads();
    Q14Point7Thread source(QStringLiteral("14POINT7"));
    plugIn(source, path);
    g_longestEventUs = 0;
    source.start();
    QTRY_VERIFY_WITH_TIMEOUT(drain(*m_ring, m_cursor, m_published).size() >= 5, 30000);
    source.stop();
    sim.terminate();
    QVERIFY(sim.waitForFinished(morvatest::waitBound(5000)));
    QVERIFY2(g_longestEventUs.load() < kEventLimitUs,
        qPrintable(QString::number(g_longestEventUs.load())));
    // The simulator's pump current swings between -20 and 20 mA over its whole run: lambda from
    // 0.870 to 1.408, an AFR from 12.79 to 20.70 at the default ratio of 14.7.
    for (const Published &p : m_published) {
        QCOMPARE(p.status, 0);
        const CJobResult *afr = result(*p.job, "AFR");
        QVERIFY(afr);
        QVERIFY2(afr->realValue >= 12.78 && afr->realValue <= 20.71,
            qPrintable(QString::number(afr->realValue)));
    }
}

int main(int argc, char **argv)
{
    TimingApplication app(argc, argv);
    TestQ14Point7 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_q14point7.moc"
