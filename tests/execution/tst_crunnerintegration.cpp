// The runner against the real things, once each: serial queue jobs on the real runner thread over a
// pseudo-terminal (the test plays the ECU on the master side), and an EDIABAS run through the real
// binding to the stand-in library in its scripted mode. Everything else runs on the in-memory
// doubles (tst_crunner, tst_crunnerserial).

#include "allformats.h"
#include "core/appsettings.h"
#include "core/jobmetatypes.h"
#include "core/jobqueue.h"
#include "core/jobresultring.h"
#include "execution/crunner.h"
#include "execution/ediabaslibraryloader.h"
#include "execution/qrunnerthread.h"
#include "serialreplies.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace serialreplies;

// The master side of a pseudo-terminal. The test keeps the slave open too, so the master never
// sees a hang-up while the runner closes and reopens its port.
class Pty
{
public:
    // A constructor cannot return an error, so it stops at the first call that fails and leaves
    // the later fields at their start values. isValid() tells the outcome, and the destructor
    // closes whatever was opened.
    Pty()
    {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
        // grantpt and unlockpt have to come before the slave is opened.
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        const char *name = ::ptsname(m_master);
        if (!name)
            return;
        // ptsname returns a static buffer that a later call may overwrite, so the path is copied.
        m_slavePath = QString::fromLocal8Bit(name);
        m_slave = ::open(name, O_RDWR | O_NOCTTY);
    }
    ~Pty()
    {
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool isValid() const { return m_master >= 0 && m_slave >= 0 && !m_slavePath.isEmpty(); }
    QString portPath() const { return m_slavePath; }

    // Reads until count bytes are there, the time is up or stop is set.
    QByteArray read(int count, int timeoutMs, const std::atomic<bool> *stop = nullptr) const
    {
        // The result is shorter than count when the time runs out or stop is set, so callers have
        // to check its size.
        QByteArray out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < count && std::chrono::steady_clock::now() < end
            && !(stop && stop->load())) {
            pollfd p{m_master, POLLIN, 0};
            // Waiting in slices of 20 ms lets the loop look at the deadline and the stop flag on a
            // silent line too.
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
                continue;
            char buf[256];
            // At most the missing bytes are asked for: with count 5 and 3 bytes in, 2 are taken,
            // and anything further stays in the terminal for the next call.
            const ssize_t n
                = ::read(m_master, buf, size_t(qMin<qsizetype>(sizeof buf, count - out.size())));
            if (n > 0)
                out.append(buf, qsizetype(n));
        }
        return out;
    }

    void write(const QByteArray &bytes, int gapMs = 0) const
    {
        if (gapMs <= 0) {
            writeAll(bytes);
            return;
        }
        for (char b : bytes) {
            writeAll(QByteArray(1, b));
            // literal wait: the gap between two bytes a slow device sends
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        }
    }

private:
    void writeAll(const QByteArray &bytes) const
    {
        // One write may take only part of the bytes, so the loop goes on from done. An interrupted
        // call is repeated; any other failure ends the loop without a report.
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n
                = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += n;
        }
    }

    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
};

QJsonObject res(const char *name, int format, const QJsonValue &value)
{
    return QJsonObject{{QStringLiteral("name"), QLatin1String(name)},
        {QStringLiteral("format"), format}, {QStringLiteral("value"), value}};
}

QJsonObject run(const QJsonArray &states, const QJsonArray &set1)
{
    // The explicit QJsonValue keeps the set as one element of the outer array. Without it the
    // braces could be taken as a copy of set1, and one level of nesting would be lost.
    return QJsonObject{
        {QStringLiteral("states"), states}, {QStringLiteral("sets"), QJsonArray{QJsonValue(set1)}}};
}

QJsonObject scripted(const char *ecu, const char *job, const QJsonArray &runs)
{
    return QJsonObject{{QStringLiteral("ecu"), QLatin1String(ecu)},
        {QStringLiteral("job"), QLatin1String(job)}, {QStringLiteral("runs"), runs}};
}

} // namespace

class TstCRunnerIntegration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void serialQueueJobOverPseudoTerminal();
    void ediabasRunThroughTheLibrary();

private:
    void usePort(const QString &name);
    void useScript(const QJsonArray &jobs);
    QList<QPair<JobPtr, int>> drain();

    TestFolder m_folder;
    int m_no = 0;
    JobResultRing::Cursor *m_cursor = nullptr;
};

void TstCRunnerIntegration::initTestCase()
{
    registerJobMetaTypes();
    // The file is empty; it has to be there before the first runner is built.
    QVERIFY(m_folder.write(QStringLiteral("ecudata/MS410DS1_DATATABLE"), {}));
    const EdiabasLibraryLoader::Result loaded
        = EdiabasLibraryLoader::loadAtStartup(morvatest::binDir());
    QVERIFY2(loaded.loaded, qPrintable(loaded.errorText));
    qputenv("EDIABAS_SIM_LATENCY", "0");
}

void TstCRunnerIntegration::init()
{
    // The counter rises before each test, giving morva1.ini, then morva2.ini, so no setting
    // carries over from one test to the next.
    AppSettings::setFilePathForTesting(
        m_folder.filePath(QStringLiteral("morva%1.ini").arg(++m_no)));
    m_cursor = JobResultRing::instance().subscribe();
}

void TstCRunnerIntegration::cleanup()
{
    qunsetenv("EDIABAS_SIM_SCRIPT");
    // Called on the class, since the runner of the finished test is already destroyed when
    // cleanup() runs.
    CRunner::stopEdiabas();
    JobResultRing::instance().retire(m_cursor);
    m_cursor = nullptr;
}

void TstCRunnerIntegration::usePort(const QString &name)
{
    QVERIFY(AppSettings::instance().setValue(SettingsKeys::SerialPort, name));
}

void TstCRunnerIntegration::useScript(const QJsonArray &jobs)
{
    // Numbered like the settings file, so each test has a script of its own. The variable is set
    // only once the file is written.
    const QString name = QStringLiteral("script%1.json").arg(m_no);
    QVERIFY(
        m_folder.write(name, QJsonDocument(QJsonObject{{QStringLiteral("jobs"), jobs}}).toJson()));
    qputenv("EDIABAS_SIM_SCRIPT", m_folder.filePath(name).toLocal8Bit());
}

QList<QPair<JobPtr, int>> TstCRunnerIntegration::drain()
{
    QList<QPair<JobPtr, int>> out;
    JobPtr job;
    int status = 0;
    quint64 skipped = 0;
    // The cursor moves on with every read, so a second call returns only what was published since
    // the first.
    while (JobResultRing::instance().read(m_cursor, job, status, skipped))
        out.append({job, status});
    return out;
}

void TstCRunnerIntegration::serialQueueJobOverPseudoTerminal()
{
    // The port moves to the runner thread with the first run; nothing of it may be touched from
    // the wrong thread, now or when everything is torn down.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QSocketNotifier|QObject|QSerialPort")));

    // Declared before the rig and so destroyed after it, because the ECU thread uses the terminal
    // by reference.
    Pty pty;
    QVERIFY(pty.isValid());
    usePort(pty.portPath());

    // The ECU answers every request until told to stop; the runner thread and the ECU are torn
    // down in this order however the test ends.
    struct Rig
    {
        const Pty &pty;
        std::atomic<bool> stopEcu{false};
        std::atomic<int> answered{0};
        std::thread ecu;
        QThread *thread = new QThread;
        QRunnerThread *runner = new QRunnerThread(false);
        CJob job{"MS410DS1_SERIAL", "STATUS_MESSWERTE"};

        explicit Rig(const Pty &p)
            : pty(p)
        {
            // Started in the constructor's body, when stopEcu and answered are already
            // initialised. The thread never touches job, whose telegram is set afterwards.
            ecu = std::thread([this] {
                while (!stopEcu.load()) {
                    // Five bytes are the four of the telegram and their XOR checksum: 12 05 0B 03
                    // gives 1F. The long time-out does no harm to the tear-down, as stopEcu ends
                    // the wait early.
                    const QByteArray request = pty.read(5, 100000, &stopEcu);
                    if (request.size() != 5)
                        continue;
                    // The request goes back first because the runner expects the echo of its own
                    // bytes ahead of the reply.
                    pty.write(request + ms410Reply());
                    answered.fetch_add(1);
                }
            });
            job.telegram = "12050B03";
        }
        // May run twice, from the test and from the destructor: the null runner and joinable()
        // make the second call do nothing. The runner's thread is waited for before the objects
        // are deleted, since runLoop runs there, and the ECU stops last so that a request under
        // way is still answered.
        bool tearDown()
        {
            bool ended = true;
            if (runner) {
                runner->stop();
                thread->quit();
                ended = thread->wait(morvatest::waitBound(20000));
                // The queue is a single instance that outlives the test, so the job must not stay
                // in it.
                JobQueue::instance()->removeJob(job);
                delete runner;
                delete thread;
                runner = nullptr;
            }
            stopEcu.store(true);
            if (ecu.joinable())
                ecu.join();
            return ended;
        }
        ~Rig() { tearDown(); }
    } rig(pty);

    // Connected before the start, or the signal could be missed. The move to the thread makes
    // runLoop run there and not in the test's thread.
    connect(rig.thread, &QThread::started, rig.runner, &QRunnerThread::runLoop);
    rig.runner->moveToThread(rig.thread);
    rig.thread->start();
    QVERIFY(JobQueue::instance()->addJob(rig.job));
    QVERIFY(rig.runner->unpause());

    QList<QPair<JobPtr, int>> published;
    // Each try adds the newly published runs and then tests the total. The outer parentheses keep
    // the comma from splitting the macro's arguments. Two runs from one queued job show that the
    // queue repeats it.
    QTRY_VERIFY_WITH_TIMEOUT((published += drain(), published.size() >= 2), 20000);
    QVERIFY(rig.tearDown());

    for (const auto &p : std::as_const(published)) {
        QCOMPARE(p.second, 0);
        QCOMPARE(int(p.first->results.size()), 13);
        QCOMPARE(p.first->results.front().realValue, 3000.0);
    }
    // Read after the tear-down has joined the ECU thread, because that thread counts an answer
    // only after writing it.
    QVERIFY(rig.answered.load() >= 2);
}

void TstCRunnerIntegration::ediabasRunThroughTheLibrary()
{
    QJsonArray set;
    // JSON has no type for raw bytes, so values of format 7 go into the script as hex text.
    for (const allformats::Value &v : allformats::values())
        set.append(res(v.name, v.format,
            v.format == 7 ? QJsonValue(QString::fromLatin1(v.value.toByteArray().toHex()))
                          : QJsonValue::fromVariant(v.value)));
    useScript({scripted("MSD80", "STATUS_ALL", {run(QJsonArray{0, 0, 1}, set)})});
    CRunner runner;
    CJob job("MSD80", "STATUS_ALL");
    QCOMPARE(runner.runJob(job), 0);
    allformats::verify(job);
    // A check that fails inside a called function leaves only that function, so the test has to
    // ask before going on.
    if (QTest::currentTestFailed())
        return;
    // Published by the runner itself, once.
    JobPtr published;
    // Starts at a value other than the expected 0, so the comparison shows that read() has set it.
    int status = -1;
    quint64 skipped = 0;
    QVERIFY(JobResultRing::instance().read(m_cursor, published, status, skipped));
    QCOMPARE(status, 0);
    QCOMPARE(published->getResultCount(), 9);
    QVERIFY(!JobResultRing::instance().read(m_cursor, published, status, skipped));
}

QTEST_GUILESS_MAIN(TstCRunnerIntegration)
#include "tst_crunnerintegration.moc"
