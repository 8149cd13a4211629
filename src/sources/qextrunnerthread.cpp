/*
 * Reads a serial port on a thread of its own, lets a handler turn each line or block into a job
 * and publishes the valid ones into the process-wide result ring. The constructor starts the
 * thread, and runLoop opens the port and repeats wait, read, handle and publish until stop is
 * called. A port that goes away later is reported and tried again, while one that fails to open at
 * the start ends the loop after one failure job. Other threads reach the loop through atomics: the
 * stop flag, the line mode, the silence limit and the counters.
 */
#include "sources/qextrunnerthread.h"

#include "core/jobresultring.h"
#include "core/morvalog.h"
#include "sources/serialportwatch.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QThread>

namespace {

const char *const QExtRunnerThreadLog = "qextrunnerthread";

// Waits for data in short slices so that a stop request is seen within one slice.
constexpr int WaitSliceMs = 100;
// Further pieces of a block are gathered while each arrives within this.
constexpr int BlockFollowUpMs = 5;

} // namespace

// The handler is kept as a plain pointer and is called on the reader thread, so it must outlive
// the loop. The thread is started as the last step, when the members the loop uses are
// initialised.
QExtRunnerThread::QExtRunnerThread(
    const QString &jobName, ExtSourceDataHandler *handler, bool readLine, QObject *parent)
    : QObject(parent)
    , m_readLine(readLine)
    , m_name(jobName)
    , m_handler(handler)
{
    MLOG_DEBUG(QExtRunnerThreadLog, "QExtRunner started");
    MLOG_DEBUG(
        QExtRunnerThreadLog, QStringLiteral("QExtRunner creted with jobname:'%1'").arg(jobName));
    // The thread runs the loop and nothing else: it never enters an event loop, so Qt allocates
    // nothing on it after the loop returns that this object would free unseen by m_loopDone.
    m_thread.reset(QThread::create([this] { runLoop(); }));
    // Set before start, because Qt passes the object name to the system thread when it starts.
    m_thread->setObjectName(QStringLiteral("ext:") + jobName);
    m_thread->start(QThread::InheritPriority);
}

// The loop uses this object's members, so the thread has to be finished before they are destroyed.
QExtRunnerThread::~QExtRunnerThread()
{
    MLOG_DEBUG(QExtRunnerThreadLog, "> ~QExtRunnerThread()");
    stop();
    MLOG_DEBUG(QExtRunnerThreadLog, "< ~QExtRunnerThread()");
}

// Takes effect when the loop begins its next read. A line read already under way goes on through
// its time-outs until a carriage return, a stop or a lost port ends it.
void QExtRunnerThread::setReadLine(bool readLine)
{
    MLOG_DEBUG(QExtRunnerThreadLog, "setReadLine");
    m_readLine.store(readLine);
}

// Blocks until the thread has ended, including any handler call in progress. It must not be called
// on the reader thread, for instance from the handler: a thread cannot wait for itself, so the
// loop below would not end. A second call returns at once.
void QExtRunnerThread::stop()
{
    m_stop.store(true);
    // The loop looks at the flag at least every wait slice.
    while (!m_thread->wait(WaitSliceMs))
        MLOG_DEBUG(QExtRunnerThreadLog, "waiting for QExtRunnerThread to finish");
    // The value is not needed. The acquire load pairs with the release store at the end of
    // runLoop, so all the loop wrote is visible to this thread before the members are used or
    // freed.
    m_loopDone.load(std::memory_order_acquire);
}

// The step serves as an index into the names, so their order must match the values of Step; a new
// step needs its name at the same position.
QString QExtRunnerThread::Counters::toString() const
{
    static const char *const steps[]
        = {"Starting", "Opening", "Waiting", "Reading", "Handing", "Reopening", "Finished"};
    return QStringLiteral("step %1, opens %2, open failures %3, waits %4, time-outs %5, reads %6, "
                          "bytes %7, losses %8, silences %9, jobs %10")
        .arg(QLatin1String(steps[int(step)]))
        .arg(opens)
        .arg(openFailures)
        .arg(waits)
        .arg(timeOuts)
        .arg(reads)
        .arg(bytes)
        .arg(losses)
        .arg(silences)
        .arg(jobs);
}

// Each counter is read on its own, without a lock. While the loop runs the values may be from
// slightly different moments, so they need not add up.
QExtRunnerThread::Counters QExtRunnerThread::counters() const
{
    constexpr auto relaxed = std::memory_order_relaxed;
    Counters counters;
    counters.step = Step(m_step.load(relaxed));
    counters.opens = m_opens.load(relaxed);
    counters.openFailures = m_openFailures.load(relaxed);
    counters.waits = m_waits.load(relaxed);
    counters.timeOuts = m_timeOuts.load(relaxed);
    counters.reads = m_reads.load(relaxed);
    counters.bytes = m_bytes.load(relaxed);
    counters.losses = m_losses.load(relaxed);
    counters.silences = m_silences.load(relaxed);
    counters.jobs = m_jobs.load(relaxed);
    return counters;
}

// Serves both the first opening and each later attempt. The settings are applied only after the
// port is open.
bool QExtRunnerThread::openPort()
{
    m_port->setPortName(m_settings.portName);
    if (!m_port->open(QIODevice::ReadWrite)) {
        count(m_openFailures);
        return false;
    }
    count(m_opens);
    MLOG_DEBUG(QExtRunnerThreadLog, "open port OK");
    m_settings.applyTo(*m_port);
    return true;
}

void QExtRunnerThread::runLoop()
{
    MLOG_DEBUG(QExtRunnerThreadLog, ">EXtRunnerThread runLoop()");
    // The port is created here so that it belongs to the reader thread, which does all the work on
    // it; it is closed when this function returns.
    QSerialPort port;
    m_port = &port;
    // Taken once; a later attempt to open the port uses this same copy.
    m_settings = m_handler->comSettings();

    setStep(Step::Opening);
    if (!openPort()) {
        MLOG_ERROR(QExtRunnerThreadLog,
            QStringLiteral("open port failed: %1 (%2)")
                .arg(m_settings.portName, port.errorString()));
        publishFailure("failed to open port");
    } else {
        // Remembers which adapter was opened, so that idleUntilReopened can refuse a different one
        // under the same port name.
        m_adapter = SerialAdapterIdentity::of(m_settings.portName);
        m_silence.restart();
        while (!m_stop.load()) {
            if (m_lost) {
                idleUntilReopened();
                continue;
            }
            CJob job;
            m_cycleTimer.restart();
            QByteArray data;
            // False means a stop, a lost port or, in block mode, a time-out. The loop condition
            // and the check of m_lost sort these out on the next round.
            if (!(m_readLine.load() ? readOneLine(data) : readOneBlock(data)))
                continue;
            // The handler has to set this to true; otherwise the data produces no job.
            bool valid = false;
            m_handler->onDataReceived(data, job, valid);
            if (!valid)
                continue;
            setStep(Step::Handing);
            // Counts from the start of the cycle, so it includes the wait for data. In line mode
            // that can span several time-outs, in block mode only the last wait.
            job.runningTime = quint64(m_cycleTimer.elapsed());
            MLOG_DEBUG(QExtRunnerThreadLog,
                QStringLiteral("job ready, run time: %1 ms").arg(job.runningTime));
            JobResultRing::instance().publish(JobPtr(new CJob(std::move(job))), 0);
            count(m_jobs);
        }
    }
    setStep(Step::Finished);
    MLOG_DEBUG(QExtRunnerThreadLog,
        QStringLiteral("%1: reader ends: %2").arg(m_name, counters().toString()));
    MLOG_DEBUG(QExtRunnerThreadLog, "<EXtRunnerThread runLoop()");
    m_port = nullptr;
    // Must stay the last access to a member, since stop relies on it to see everything written
    // before.
    m_loopDone.store(true, std::memory_order_release);
}

// Splits the time-out into slices, so 250 ms becomes about 100, 100 and 50 ms, and looks for a
// stop, a lost port and silence between them. On Lost, the port has already been closed and the
// failure published.
QExtRunnerThread::Wait QExtRunnerThread::waitForData(int timeoutMs)
{
    setStep(Step::Waiting);
    count(m_waits);
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (m_stop.load())
            return Wait::Stopped;
        // Checked before waiting, because waitForReadyRead reports only newly arriving bytes and
        // would pass over those already buffered.
        if (m_port->bytesAvailable() > 0) {
            noteData();
            return Wait::Data;
        }
        const int slice = int(qMin<qint64>(WaitSliceMs, deadline.remainingTime()));
        QElapsedTimer waited;
        waited.start();
        if (m_port->waitForReadyRead(slice) && m_port->bytesAvailable() > 0) {
            noteData();
            return Wait::Data;
        }
        // A plain time-out also leaves an error code in the port, so the code must be one that
        // means the port is gone.
        if (SerialPortWatch::isPortGone(m_port->error()) || !m_port->isOpen()) {
            handlePortLoss();
            return Wait::Lost;
        }
        checkSilence();
        // A wait that gives up early without data or an error must not turn the loop into a spin.
        if (waited.elapsed() < slice / 2)
            QThread::msleep(quint32(slice - waited.elapsed()));
        if (deadline.hasExpired()) {
            count(m_timeOuts);
            return Wait::TimedOut;
        }
    }
}

// Collects bytes in m_lineBuffer up to a carriage return, which is not part of the line; line
// feeds are skipped. From "12.5\r\n13" it returns "12.5", and the next call skips the line feed
// and keeps "13" until its own carriage return comes. Time-outs do not end the call, and a lone
// carriage return gives an empty line.
bool QExtRunnerThread::readOneLine(QByteArray &line)
{
    for (;;) {
        if (m_readAt >= m_readAhead.size()) {
            m_readAhead.clear();
            m_readAt = 0;
            MLOG_DEBUG(QExtRunnerThreadLog, "readLine: waiting for data");
            const Wait wait = waitForData(ReadTimeoutMs);
            if (wait == Wait::Stopped || wait == Wait::Lost)
                return false;
            if (wait == Wait::TimedOut)
                continue;
            MLOG_DEBUG(QExtRunnerThreadLog,
                QStringLiteral("readLine: bytes available: %1").arg(m_port->bytesAvailable()));
            // What follows the carriage return stays here for the next cycle, as it would in the port.
            setStep(Step::Reading);
            m_readAhead = m_port->readAll();
            noteRead(m_readAhead.size());
            if (m_readAhead.isEmpty()) {
                MLOG_WARN(QExtRunnerThreadLog, "readLine: read(1) returned empty");
                continue;
            }
        }
        const bool trace = MLOG_ENABLED(QExtRunnerThreadLog, log4cplus::DEBUG_LOG_LEVEL);
        while (m_readAt < m_readAhead.size()) {
            const char byte = m_readAhead.at(m_readAt++);
            if (trace)
                MLOG_DEBUG(QExtRunnerThreadLog,
                    QStringLiteral("readLine: read byte: 0x%1")
                        .arg(QString::number(uchar(byte), 16).toUpper(), 2, QLatin1Char('0')));
            if (byte == '\r') {
                // This carriage return ends the line that was too long, so nothing is returned and
                // the next byte starts a new line.
                if (m_droppingLongLine) {
                    m_droppingLongLine = false;
                    continue;
                }
                line = m_lineBuffer;
                m_lineBuffer.clear();
                MLOG_DEBUG(QExtRunnerThreadLog,
                    QStringLiteral("readLine: ready, data: '%1'")
                        .arg(QString::fromLatin1(line.toHex())));
                return true;
            }
            if (byte == '\n' || m_droppingLongLine)
                continue;
            // A line of exactly MaxLineBytes still passes; only one more byte before the carriage
            // return drops it. The rest is then skipped too, so the tail is not taken for a line
            // of its own.
            if (m_lineBuffer.size() >= MaxLineBytes) {
                MLOG_WARN(QExtRunnerThreadLog,
                    QStringLiteral("readLine: %1: no carriage return within %2 bytes, line dropped")
                        .arg(m_name)
                        .arg(MaxLineBytes));
                m_lineBuffer.clear();
                m_droppingLongLine = true;
                continue;
            }
            m_lineBuffer.append(byte);
        }
    }
}

bool QExtRunnerThread::readOneBlock(QByteArray &block)
{
    if (m_readAt < m_readAhead.size()) {
        // Left over from line mode: handed over before anything new is read.
        block = m_readAhead.mid(m_readAt);
        // These bytes were counted when readOneLine read them, so they do not go through noteRead
        // again.
        m_readAhead.clear();
        m_readAt = 0;
        return true;
    }
    MLOG_DEBUG(QExtRunnerThreadLog, "QExtRunner loop...");
    MLOG_DEBUG(QExtRunnerThreadLog, "waitForReadyRead 1");
    const Wait wait = waitForData(ReadTimeoutMs);
    if (wait == Wait::TimedOut)
        MLOG_INFO(QExtRunnerThreadLog, "waitForReadyRead timeout");
    if (wait != Wait::Data)
        return false;
    MLOG_DEBUG(QExtRunnerThreadLog, "waitForReadyRead 2");
    MLOG_DEBUG(QExtRunnerThreadLog, "before readll");
    setStep(Step::Reading);
    block = m_port->readAll();
    noteRead(block.size());
    MLOG_DEBUG(QExtRunnerThreadLog, "after readall");
    MLOG_DEBUG(QExtRunnerThreadLog,
        QStringLiteral("readAll %1 bytes:'%2'")
            .arg(block.size())
            .arg(QString::fromLatin1(block.toHex())));
    // Gathering starts only if more bytes have come in since the first read; otherwise the block
    // goes out without a further wait. It ends at the first gap longer than BlockFollowUpMs or at
    // a stop.
    if (m_port->bytesAvailable() > 0) {
        MLOG_DEBUG(
            QExtRunnerThreadLog, QStringLiteral("available %1").arg(m_port->bytesAvailable()));
        do {
            const QByteArray more = m_port->readAll();
            noteRead(more.size());
            block += more;
        } while (!m_stop.load() && m_port->waitForReadyRead(BlockFollowUpMs));
    }
    MLOG_DEBUG(QExtRunnerThreadLog,
        QStringLiteral("read %1 bytes:'%2'")
            .arg(block.size())
            .arg(QString::fromLatin1(block.toHex())));
    return true;
}

// Fetches the reason before clearError wipes it. The buffers are emptied so that half a line from
// before the loss is not joined to bytes that arrive after it. Setting m_lost sends runLoop to
// idleUntilReopened.
void QExtRunnerThread::handlePortLoss()
{
    const QString reason = m_port->errorString();
    MLOG_ERROR(QExtRunnerThreadLog,
        QStringLiteral("%1: port %2 lost (%3), trying to open it again every %4 s")
            .arg(m_name, m_settings.portName, reason)
            .arg(ReopenIntervalMs / 1000));
    m_port->close();
    m_port->clearError();
    m_lineBuffer.clear();
    m_readAhead.clear();
    m_readAt = 0;
    m_droppingLongLine = false;
    m_lost = true;
    count(m_losses);
    // Said before the failure job goes out: whoever sees the job finds the loss already posted.
    emit portLost(reason);
    publishFailure("port lost");
}

void QExtRunnerThread::idleUntilReopened()
{
    // Waits as a silent line would (one time-out per read wait), trying the port between waits.
    setStep(Step::Reopening);
    // Starts now, so the first attempt comes a full interval after the loss. Attempts happen only
    // at the end of a read wait: with waits of 1000 ms and an interval of 2500 ms, the first would
    // come after about 3000 ms.
    QElapsedTimer sinceAttempt;
    sinceAttempt.start();
    while (!m_stop.load()) {
        const QDeadlineTimer slice(ReadTimeoutMs);
        while (!m_stop.load() && !slice.hasExpired())
            QThread::msleep(
                quint32(qMin<qint64>(WaitSliceMs, qMax<qint64>(1, slice.remainingTime()))));
        if (m_stop.load())
            return;
        MLOG_INFO(QExtRunnerThreadLog, "waitForReadyRead timeout");
        if (sinceAttempt.elapsed() < ReopenIntervalMs)
            continue;
        // Restarted before the attempt, so a refused adapter and a failed opening both wait a full
        // interval again.
        sinceAttempt.restart();
        // Another adapter that took the freed name is not the device this source reads.
        QString refusal;
        if (!m_adapter.takesBack(m_settings.portName, &m_otherAdapterSaid, &refusal)) {
            if (!refusal.isEmpty())
                MLOG_WARN(QExtRunnerThreadLog, QStringLiteral("%1: %2").arg(m_name, refusal));
            continue;
        }
        if (openPort()) {
            MLOG_INFO(QExtRunnerThreadLog,
                QStringLiteral("%1: port %2 open again").arg(m_name, m_settings.portName));
            m_lost = false;
            // Without this the time the port was away would count as silence of the device.
            m_silence.restart();
            emit portReopened();
            return;
        }
        MLOG_DEBUG(QExtRunnerThreadLog,
            QStringLiteral("%1: port %2 still gone (%3)")
                .arg(m_name, m_settings.portName, m_port->errorString()));
        m_port->clearError();
    }
}

// Runs once per wait slice. The limit is loaded each time, so a change made by another thread
// applies at the next slice.
void QExtRunnerThread::checkSilence()
{
    m_silence.setSilentAfterMs(m_silentAfterMs.load());
    if (!m_silence.becameSilent())
        return;
    const QString reason = SilenceWatch::reason(m_silence.silentAfterMs());
    count(m_silences);
    MLOG_WARN(QExtRunnerThreadLog,
        QStringLiteral("%1: %2 on %3, which stays open").arg(m_name, reason, m_settings.portName));
    // The same report as a port that went away, so every consumer marks the outage.
    emit portLost(reason);
    // The port stays open and m_lost stays false, so the loop keeps waiting; noteData announces
    // the end of the silence.
    publishFailure("silent");
}

// Called as soon as bytes are there, before they are read. Any byte ends the silence, even if the
// handler later finds no valid job in it.
void QExtRunnerThread::noteData()
{
    if (!m_silence.dataArrived())
        return;
    MLOG_INFO(QExtRunnerThreadLog,
        QStringLiteral("%1: the device on %2 sends again").arg(m_name, m_settings.portName));
    emit portReopened();
}

// The handler fills in what identifies the job; the error text and the time are set afterwards, so
// they hold whatever it wrote there. Failure jobs count in m_jobs like good ones.
void QExtRunnerThread::publishFailure(const char *errorText)
{
    CJob job;
    m_handler->describeJob(job);
    job.errorText = errorText;
    job.lastExecTime = QDateTime::currentMSecsSinceEpoch();
    JobResultRing::instance().publish(JobPtr(new CJob(job)), PortFailedStatus);
    count(m_jobs);
}

// Empty reads are left out, so the read counter shows only reads that brought bytes. Relaxed order
// is enough because no other data depends on the counter.
void QExtRunnerThread::noteRead(qsizetype bytes)
{
    if (bytes <= 0)
        return;
    count(m_reads);
    m_bytes.fetch_add(bytes, std::memory_order_relaxed);
}
