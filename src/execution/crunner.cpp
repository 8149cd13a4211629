#include "execution/crunner.h"
#include "core/utf8.h"

#include "core/appsettings.h"
#include "execution/ecudataresponse.h"
#include "execution/ediabasapi.h"
#include "execution/ediabasjobsimulation.h"
#include "core/jobresultlistprocessor.h"
#include "core/jobresultring.h"
#include "core/morvalog.h"
#include "core/translationmgr.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QThread>
#include <QTranslator>
#include <QtConcurrent/QtConcurrentRun>
#include <cstring>
#include <string_view>

// The runner logs many lines per run, mostly below the configured level: the levels are looked
// up once per run (refreshLogLevels) and each line costs a flag test when it is off.
#define RUNNER_LOG(on, logger, level, text)                                                        \
    do {                                                                                           \
        if (on)                                                                                    \
            (logger).forcedLog(level, ::morva::toLogText(text), __FILE__, __LINE__);               \
    } while (false)
#define LOG_TRACE(text) RUNNER_LOG(m_traceOn, m_log, log4cplus::TRACE_LOG_LEVEL, text)
#define LOG_DEBUG(text) RUNNER_LOG(m_debugOn, m_log, log4cplus::DEBUG_LOG_LEVEL, text)
#define LOG_INFO(text) RUNNER_LOG(m_infoOn, m_log, log4cplus::INFO_LOG_LEVEL, text)
#define LOG_WARN(text) RUNNER_LOG(m_log.isEnabledFor(log4cplus::WARN_LOG_LEVEL), m_log, log4cplus::WARN_LOG_LEVEL, text)
#define SERIAL_DEBUG(text)                                                                          \
    RUNNER_LOG(m_serialLog.isEnabledFor(log4cplus::DEBUG_LOG_LEVEL), m_serialLog, log4cplus::DEBUG_LOG_LEVEL, text)
#define SERIAL_INFO(text)                                                                           \
    RUNNER_LOG(m_serialLog.isEnabledFor(log4cplus::INFO_LOG_LEVEL), m_serialLog, log4cplus::INFO_LOG_LEVEL, text)
#define SERIAL_WARN(text)                                                                           \
    RUNNER_LOG(m_serialLog.isEnabledFor(log4cplus::WARN_LOG_LEVEL), m_serialLog, log4cplus::WARN_LOG_LEVEL, text)

namespace {

using morva::fromUtf8;

// CJob equality (same ECU, same getName) without building strings.
bool sameJob(const CJob &a, const CJob &b)
{
    if (a.ecuName != b.ecuName)
        return false;
    const std::string &nameA = a.virtualName.empty() ? a.jobName : a.virtualName;
    const std::string &nameB = b.virtualName.empty() ? b.jobName : b.virtualName;
    return nameA == nameB;
}

// Waits for the first bytes of a reply chunk, then for each follow-up.
constexpr int kListedReplyWaitMs = 500;
constexpr int kReplyWaitMs = 1000;
constexpr int kFollowUpWaitMs = 20;
constexpr int kSyncWriteWaitMs = 5;
// A line that never falls silent must not keep the runner reading for ever: one chunk is cut here.
constexpr qsizetype kMaxChunkBytes = 64 * 1024;

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

void sleepMs(uint32_t ms)
{
    if (ms > 0)
        QThread::msleep(ms);
}

const char *const kFormatNames[] = {"CHAR", "BYTE", "INTEGER", "WORD", "LONG", "DWORD", "TEXT", "BINARY", "REAL"};

} // namespace

CRunner::CRunner(QObject *parent)
    : QObject(parent)
    , m_log(morva::logger("runner"))
    , m_serialLog(morva::logger("serial"))
{
    m_configWatcher = new QFutureWatcher<void>(this);
    connect(m_configWatcher, &QFutureWatcher<void>::finished, this, &CRunner::onConfigLoadFinished);
    m_configLoad = QtConcurrent::run([this] { m_expressions.loadConfig(); });
    m_configWatcher->setFuture(m_configLoad);

    m_translator = TranslationMgr::instance();
    m_simulator = new EdiabasJobSimulation(this);
    refreshLogLevels();

    qRegisterMetaType<QSerialPort::SerialPortError>("QSerialPort::SerialPortError");
    m_port = createPort();
    // No thread until the first serial run pulls it onto the thread that runs the jobs.
    m_port->moveToThread(nullptr);

    m_solver.loadTables();

    const AppSettings &settings = AppSettings::instance();
    m_pauseAfter = settings.value(SettingsKeys::SerialPauseAfter, SettingsKeys::SerialPauseAfterDefault).toUInt();
    m_pauseBefore = settings.value(SettingsKeys::SerialPauseBefore, SettingsKeys::SerialPauseBeforeDefault).toUInt();
    m_pauseRead = settings.value(SettingsKeys::SerialPauseRead, SettingsKeys::SerialPauseReadDefault).toUInt();
    m_syncWrite = settings.value(SettingsKeys::SerialSyncWrite, SettingsKeys::SerialSyncWriteDefault).toBool();
    m_waitBusy = settings.value(SettingsKeys::SerialWaitBusy, SettingsKeys::SerialWaitBusyDefault).toBool();
    m_pauseAfterJob = settings.value(SettingsKeys::EdiabasPauseAfterJob, SettingsKeys::EdiabasPauseAfterJobDefault).toUInt();
    m_clearMwBlock =
        settings.value(SettingsKeys::CustomJobClearMwBlock, SettingsKeys::CustomJobClearMwBlockDefault).toUInt() != 0;
    LOG_INFO(QStringLiteral("sleepAfterEdiabasJob :%1").arg(m_pauseAfterJob));
    if (m_log.isEnabledFor(log4cplus::ERROR_LOG_LEVEL))
        m_log.forcedLog(log4cplus::ERROR_LOG_LEVEL, m_syncWrite ? "syncwrite active" : "syncwrite NOT active", __FILE__, __LINE__);
    // The busy wait no longer depends on the setting: results of a busy job are never read.
    LOG_DEBUG(QStringLiteral("waitbusy setting :%1 (runs always wait while EDIABAS is busy)").arg(m_waitBusy));
}

CRunner::~CRunner()
{
    LOG_DEBUG("> ~CRUNNER");
    m_configLoad.waitForFinished();
    {
        QMutexLocker api(&apiCallLock());
        apiEnd();
    }
    delete m_simulator;
    m_simulator = nullptr;
    // When the port was taken to a thread that has ended, closing it here is quiet: its notifiers
    // have no event dispatcher left to leave.
    delete m_port;
    m_port = nullptr;
    QMutexLocker lock(&m_countersMutex);
    qDeleteAll(m_blockCounters);
    m_blockCounters.clear();
    LOG_DEBUG("< ~CRUNNER");
}

void CRunner::refreshLogLevels()
{
    m_traceOn = m_log.isEnabledFor(log4cplus::TRACE_LOG_LEVEL);
    m_debugOn = m_log.isEnabledFor(log4cplus::DEBUG_LOG_LEVEL);
    m_infoOn = m_log.isEnabledFor(log4cplus::INFO_LOG_LEVEL);
}

void CRunner::stop()
{
    m_stopRequested.store(true);
}

bool CRunner::startEdiabas()
{
    QMutexLocker api(&apiCallLock());
    if (apiInit()) {
        apiSetConfig("IfhTrace", "0");
        apiSetConfig("ApiTrace", "0");
        return true;
    }
    apiErrorText();
    apiErrorCode();
    return false;
}

void CRunner::stopEdiabas()
{
    QMutexLocker api(&apiCallLock());
    apiEnd();
}

void CRunner::waitForConfigLoaded()
{
    m_configLoad.waitForFinished();
}

void CRunner::ensureExpressionsLoaded()
{
    if (!m_configReady) {
        m_configLoad.waitForFinished();
        m_configReady = true;
    }
}

void CRunner::onConfigLoadFinished()
{
    LOG_INFO("Custom expressions config loaded successfully in background");
    emit configLoaded();
}

void CRunner::error(QSerialPort::SerialPortError error)
{
    // Qt reports NoError on every open and a time-out at the end of every wait for reply bytes;
    // the runner's waits end that way by design and a missing reply is reported with the job.
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return;
    SERIAL_WARN(QStringLiteral("error: %1").arg(int(error)));
}

void CRunner::setPauseAfter(int time)
{
    m_pauseAfter = uint32_t(qMax(0, time));
}

bool CRunner::isListedEcu(const std::string &ecuName)
{
    return ecuName == "D73N57C0_SERIAL" || ecuName == "MRMA24_SERIAL";
}

void CRunner::onJobQueueStatusChanged(JobQueue::Event ev, CJob job)
{
    Q_UNUSED(ev);
    QMutexLocker lock(&m_countersMutex);
    for (int i = 0; i < m_blockCounters.size(); ++i) {
        if (sameJob(m_blockCounters.at(i)->jobRef(), job)) {
            delete m_blockCounters.takeAt(i);
            return;
        }
    }
}

int CRunner::runJob(CJob &job)
{
    return runJob(job, false);
}

int CRunner::runJob(CJob &job, bool waitForBusy)
{
    Q_UNUSED(waitForBusy);
    return run(job, JobPtr());
}

int CRunner::runAndPublish(const JobPtr &job)
{
    return run(*job, job);
}

int CRunner::run(CJob &job, const JobPtr &shared)
{
    refreshLogLevels();
    job.clearResults();
    m_lastRunTime = QDateTime::currentMSecsSinceEpoch();
    LOG_DEBUG(">runjob");
    if (m_simulation)
        return runSimulation(job);
    if (job.hasTelegram())
        return runSerial(job);
    return runEdiabas(job, shared);
}

int CRunner::runSimulation(CJob &job)
{
    LOG_TRACE("simulationmode");
    LOG_TRACE("> getJob");
    m_simulator->simulate(job);
    LOG_TRACE("< getJob");
    rewriteBlockArgument(job);

    m_runTimer.start();
    // The pause stands for the time a real job would take; its length moves the end stamp the
    // simulation set. Sleeps here are already millisecond-precise, no timer resolution to raise.
    QElapsedTimer pause;
    pause.start();
    sleepMs(m_pauseAfterJob);
    job.lastExecTime += pause.elapsed();

    ensureExpressionsLoaded();
    m_expressions.applyExpressions(job);
    applyResultRenames(job);
    LOG_TRACE("return job");
    job.runningTime = uint64_t(m_runTimer.elapsed());
    applyUnits(job, true);
    return 0;
}

QSerialPort *CRunner::createPort()
{
    auto *port = new QSerialPort;
    // Direct: the port may live on another thread than the runner, and the slot only logs.
    connect(port, &QSerialPort::errorOccurred, this, &CRunner::error, Qt::DirectConnection);
    return port;
}

void CRunner::adoptPort()
{
    QThread *current = QThread::currentThread();
    if (m_port->thread() == current)
        return;
    if (!m_port->thread()) {
        m_port->moveToThread(current);
        return;
    }
    // The runner now runs its jobs on another thread than before: that thread gets a port of its
    // own, opened afresh.
    delete m_port;
    m_port = createPort();
    m_serialMode = false;
}

void CRunner::closePort()
{
    if (m_port->thread() != QThread::currentThread() && m_port->thread())
        adoptPort();
    if (m_port->isOpen())
        m_port->close();
}

bool CRunner::openPort(bool listedEcu)
{
    SERIAL_DEBUG(">openPort");
    m_portName = AppSettings::instance().value(SettingsKeys::SerialPort, SettingsKeys::SerialPortDefault).toString();
    m_port->setPortName(m_portName);
    if (!m_port->open(QIODevice::ReadWrite)) {
        SERIAL_DEBUG("<openPort");
        return false;
    }
    m_port->flush();
    if (listedEcu) {
        m_port->setBaudRate(QSerialPort::Baud115200);
        m_port->setParity(QSerialPort::NoParity);
    } else {
        m_port->setBaudRate(QSerialPort::Baud9600);
        m_port->setParity(QSerialPort::EvenParity);
    }
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setStopBits(QSerialPort::OneStop);
    // Flow control first: RTS cannot be set while hardware flow control is on.
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    m_port->setRequestToSend(false);
    m_port->setDataTerminalReady(false);
    SERIAL_DEBUG("<openPort");
    return true;
}

QByteArray CRunner::readBurst()
{
    QByteArray bytes = m_port->readAll();
    while (bytes.size() < kMaxChunkBytes && m_port->waitForReadyRead(kFollowUpWaitMs))
        bytes += m_port->readAll();
    return bytes;
}

int CRunner::runSerial(CJob &job)
{
    LOG_DEBUG("telegram");
    m_runTimer.start();
    sleepMs(m_pauseBefore);
    m_serialTimeout = false;

    adoptPort();
    // A port that went away (an adapter unplugged) is opened again rather than read in vain.
    if (m_serialMode && !m_port->isOpen()) {
        SERIAL_WARN("serial port closed unexpectedly, opening it again");
        m_serialMode = false;
    }
    if (!m_serialMode) {
        if (!m_apiEndedForSerial) {
            LOG_DEBUG(">endapi");
            {
                QMutexLocker api(&apiCallLock());
                apiEnd();
            }
            LOG_DEBUG("<endapi");
            m_apiEndedForSerial = true;
        }
        m_apiInitDone = false;
        LOG_DEBUG("before close");
        m_port->close();
        LOG_DEBUG("try to open port");
        const bool opened = openPort(isListedEcu(job.ecuName));
        SERIAL_DEBUG(QStringLiteral("serial port %1 open:%2").arg(m_portName).arg(opened));
        if (!opened) {
            SERIAL_WARN("Serial port open failed!");
            m_lastRunTime = QDateTime::currentMSecsSinceEpoch();
            job.lastExecTime = m_lastRunTime;
            job.runningTime = uint64_t(m_runTimer.elapsed());
            job.errorText = "Failed to open port " + m_portName.toStdString();
            return SerialPortErrorCode;
        }
        m_serialMode = true;
        m_apiInitDone = false;
    }

    // ASCII letters only; other bytes of the name stay as they are.
    for (char &c : job.ecuName) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    const bool listed = isListedEcu(job.ecuName);
    const QByteArray frame = EcuMsg::frameTelegram(QByteArray::fromStdString(job.telegram), listed);
    if (frame.isEmpty()) {
        // Nothing to send: the telegram text holds no hexadecimal byte.
        SERIAL_WARN(QStringLiteral("telegram '%1' of %2 holds no bytes")
                        .arg(fromUtf8(job.telegram), fromUtf8(job.ecuName)));
        job.runningTime = uint64_t(m_runTimer.elapsed());
        m_lastRunTime = QDateTime::currentMSecsSinceEpoch();
        job.lastExecTime = m_lastRunTime;
        job.responseTime = 0;
        job.errorText = "Message error: the telegram holds no bytes";
        return SerialMessageErrorCode;
    }

    m_message.clear();
    m_message.setTelegram(frame);
    const qint64 written = m_port->write(frame);
    SERIAL_DEBUG(QStringLiteral("written %1 bytes").arg(written));
    if (m_syncWrite) {
        SERIAL_DEBUG("syncwrite active");
        while (m_port->bytesToWrite() > 0) {
            const bool progressed = m_port->waitForBytesWritten(kSyncWriteWaitMs);
            SERIAL_DEBUG("in write:");
            if (!progressed)
                break;
        }
    }

    // Only a wait that brought bytes measures the response; a run without reply reports 0.
    qint64 responseTime = 0;
    QElapsedTimer wait;
    if (listed) {
        // The echo of the request comes back first; anything beyond it is the reply.
        while (m_message.getBufferLength() <= frame.size()) {
            if (m_serialTimeout)
                break;
            SERIAL_DEBUG(QStringLiteral("D73 waitForReadyRead 1,msg len:%1").arg(m_message.getBufferLength()));
            wait.start();
            if (m_port->waitForReadyRead(kListedReplyWaitMs)) {
                responseTime = wait.elapsed();
                SERIAL_DEBUG(QStringLiteral("D73 waitForReadyRead 2,readywait:%1").arg(responseTime));
                const QByteArray bytes = readBurst();
                SERIAL_DEBUG(QStringLiteral("D73 read %1 bytes:'%2'").arg(bytes.size()).arg(hex(bytes)));
                m_message.addData(bytes);
            } else {
                SERIAL_INFO("D73 waitForReadyRead timeout");
                m_serialTimeout = true;
            }
        }
        sleepMs(m_pauseRead);
        // These ECUs' replies are taken as they come: no echo or checksum judgement.
        m_message.setStatus(EcuMsg::StatusOk);
    } else {
        while (m_message.getStatus() == EcuMsg::StatusIncomplete) {
            if (m_serialTimeout)
                break;
            SERIAL_DEBUG("waitForReadyRead 1");
            wait.start();
            if (m_port->waitForReadyRead(kReplyWaitMs)) {
                responseTime = wait.elapsed();
                SERIAL_DEBUG(QStringLiteral("waitForReadyRead 2,readywait:%1").arg(responseTime));
                const QByteArray bytes = readBurst();
                SERIAL_DEBUG(QStringLiteral("read %1 bytes:'%2'").arg(bytes.size()).arg(hex(bytes)));
                m_message.addData(bytes);
                if (m_message.hasError() || m_message.getStatus() == EcuMsg::StatusOk)
                    break;
            } else {
                SERIAL_INFO("waitForReadyRead timeout");
                m_serialTimeout = true;
            }
            sleepMs(m_pauseRead);
        }
    }
    SERIAL_DEBUG(QStringLiteral("msg state=%1").arg(m_message.getStatus()));

    job.runningTime = uint64_t(m_runTimer.elapsed());
    sleepMs(m_pauseAfter.load());
    m_lastRunTime = QDateTime::currentMSecsSinceEpoch();
    job.lastExecTime = m_lastRunTime;
    job.responseTime = responseTime;

    if (m_message.hasError()) {
        LOG_DEBUG("msg hasErrors true");
        job.errorText = "Message error";
        return SerialMessageErrorCode;
    }
    if (m_serialTimeout) {
        job.errorText = "Timeout error";
        return SerialMessageErrorCode;
    }
    EcuDataResponse response;
    response.setData(m_message.getMessage());
    m_solver.fillJobResults(job, response);
    ensureExpressionsLoaded();
    m_expressions.applyExpressions(job);
    LOG_DEBUG("<runjob");
    return 0;
}

void CRunner::initialiseApi()
{
    LOG_DEBUG("apiinitdone == false");
    {
        QMutexLocker api(&apiCallLock());
        if (apiInit()) {
            apiSetConfig("IfhTrace", "0");
            apiSetConfig("ApiTrace", "0");
        } else {
            // Not reported here: the next apiJob fails and its error travels with the job.
            apiErrorText();
            apiErrorCode();
        }
    }
    QThread::msleep(20);
    m_apiInitDone = true;
    m_apiEndedForSerial = false;
}

int CRunner::runEdiabas(CJob &job, const JobPtr &shared)
{
    LOG_DEBUG("EDIABAS JOB");
    m_runTimer.start();

    if (m_serialMode) {
        LOG_DEBUG("serialmode true");
        LOG_DEBUG("close serialport");
        closePort();
        QMutexLocker api(&apiCallLock());
        LOG_DEBUG("endapi");
        apiEnd();
        m_serialMode = false;
    } else {
        LOG_DEBUG("serialmode false");
    }
    if (!m_apiInitDone)
        initialiseApi();

    LOG_DEBUG(">apijob");
    rewriteBlockArgument(job);

    enum class BusyEnd { NotBusy, TimedOut, Stopped };
    BusyEnd busyEnd = BusyEnd::NotBusy;
    int state = APIERROR;
    int code = 0;
    {
        // One call sequence: from apiJob to the copy of the error text.
        QMutexLocker api(&apiCallLock());
        // Most installations have no catalogue: then display names are the names, looked up once.
        const QTranslator *catalogue = m_translator ? m_translator->translator() : nullptr;
        m_translating = catalogue && !catalogue->isEmpty();
        if (!job.argument.empty()) {
            LOG_INFO(QStringLiteral("run apijob:'%1:%2' with argument:'%3'")
                         .arg(fromUtf8(job.ecuName), fromUtf8(job.jobName), fromUtf8(job.argument)));
            apiJob(job.ecuName.c_str(), job.jobName.c_str(), job.argument.c_str(), "");
        } else {
            LOG_INFO(QStringLiteral("run apijob:'%1'").arg(fromUtf8(job.jobName)));
            apiJob(job.ecuName.c_str(), job.jobName.c_str(), "", "");
        }
        LOG_INFO("after apijob");
        state = apiState();
        LOG_DEBUG(QStringLiteral("state:%1").arg(state));

        // Results of a busy job are incomplete, so the runner always waits, but not for ever.
        if (state == APIBUSY) {
            QElapsedTimer busyTimer;
            busyTimer.start();
            while (state == APIBUSY) {
                if (m_stopRequested.load(std::memory_order_relaxed)) {
                    busyEnd = BusyEnd::Stopped;
                    break;
                }
                if (busyTimer.elapsed() >= m_busyTimeoutMs) {
                    busyEnd = BusyEnd::TimedOut;
                    break;
                }
                LOG_DEBUG(" APIBUSY ");
                QThread::msleep(1);
                state = apiState();
            }
            if (busyEnd != BusyEnd::NotBusy)
                apiBreak();
        }

        if (m_pauseAfterJob > 0) {
            LOG_INFO(QStringLiteral("sleeping for %1").arg(m_pauseAfterJob));
            QThread::msleep(m_pauseAfterJob);
        } else {
            LOG_INFO(QStringLiteral("NOT sleeping for %1").arg(m_pauseAfterJob));
        }
        LOG_DEBUG(QStringLiteral("<apijob,apiState=%1").arg(state));

        job.runningTime = uint64_t(m_runTimer.elapsed());
        m_lastRunTime = QDateTime::currentMSecsSinceEpoch();
        job.lastExecTime = m_lastRunTime;

        if (busyEnd != BusyEnd::NotBusy) {
            code = BusyErrorCode;
            job.errorText = busyEnd == BusyEnd::TimedOut
                ? QStringLiteral("EDIABAS job still busy after %1 ms, broken off").arg(m_busyTimeoutMs).toStdString()
                : std::string("EDIABAS job broken off: runner stopping");
            LOG_WARN(QStringLiteral("%1 (%2:%3)").arg(fromUtf8(job.errorText), fromUtf8(job.ecuName), fromUtf8(job.jobName)));
        } else {
            if (state != APIERROR) {
                uint16_t count = 0;
                LOG_DEBUG(QStringLiteral("before apiResultNumber:apistate:%1").arg(state));
                if (!apiResultNumber(&count, 1))
                    count = 0;
                LOG_DEBUG(QStringLiteral("start looping results:%1").arg(count));
                job.results.reserve(count);
                for (uint16_t i = 1; i <= count; ++i) {
                    if (!readResult(i, job.results.emplace_back()))
                        job.results.pop_back();
                }
            }
            code = apiErrorCode();
            LOG_DEBUG(QStringLiteral("apiErrorCode()==%1").arg(code));
            if (const char *text = apiErrorText()) {
                job.errorText = text;
                LOG_DEBUG(QStringLiteral("apiErrorText: '%1'").arg(QString::fromUtf8(text)));
            } else {
                LOG_DEBUG("errTxt == NULL");
            }
        }
    }

    const bool resultsRead = busyEnd == BusyEnd::NotBusy && state != APIERROR;
    if (resultsRead) {
        ensureExpressionsLoaded();
        m_expressions.applyExpressions(job);
        applyResultRenames(job);
    }
    applyUnits(job, resultsRead && code == 0);
    LOG_DEBUG("<runjob");

    JobResultRing::instance().publish(shared ? shared : JobPtr::create(job), code);
    emit jobFinished(job, code);
    return code;
}

bool CRunner::readResult(uint16_t index, CJobResult &result)
{
    char name[ApiMaxResultText];
    name[0] = '\0';
    if (!apiResultName(name, index, 1)) {
        // Without its name nothing else of the result can be read; it is left out.
        LOG_WARN(QStringLiteral("apiResultName failed for result %1 of set 1").arg(index));
        return false;
    }
    name[ApiMaxResultText - 1] = '\0';

    char text[ApiMaxResultText];
    text[0] = '\0';
    const bool textRead = apiResultText(text, name, 1, "") != 0;
    text[ApiMaxResultText - 1] = '\0';
    int32_t format = -1;
    if (!apiResultFormat(&format, name, 1))
        format = -1; // no format: no type and no value, rather than another result's
    LOG_DEBUG(QStringLiteral("format:%1").arg(format));

    result.name = name;
    result.format = format;
    if (textRead)
        result.text = QString::fromUtf8(text);
    result.displayName = m_translating ? m_translator->translateResult(result.name) : result.name;
    LOG_DEBUG(QStringLiteral("translate: %1 -> '%2' (empty=%3)")
                  .arg(QString::fromStdString(result.name), QString::fromStdString(result.displayName))
                  .arg(result.displayName.empty()));
    if (format >= 0 && format <= 8)
        LOG_TRACE(kFormatNames[format]);

    switch (format) {
    case CJobResult::FormatChar:
        result.typeText = "char";
        apiResultChar(&result.charValue, name, 1);
        break;
    case CJobResult::FormatByte:
        result.typeText = "byte";
        apiResultByte(&result.byteValue, name, 1);
        break;
    case CJobResult::FormatInteger:
        result.typeText = "integer";
        apiResultInt(&result.intValue, name, 1);
        break;
    case CJobResult::FormatWord:
        result.typeText = "word";
        apiResultWord(&result.wordValue, name, 1);
        break;
    case CJobResult::FormatLong:
        result.typeText = "long";
        apiResultLong(&result.longValue, name, 1);
        break;
    case CJobResult::FormatDword:
        result.typeText = "dword";
        apiResultDWord(&result.dwordValue, name, 1);
        break;
    case CJobResult::FormatText:
        result.typeText = "text";
        break;
    case CJobResult::FormatBinary: {
        result.typeText = "binary";
        uint8_t bytes[ApiMaxBinary];
        uint16_t length = 0;
        if (apiResultBinary(bytes, &length, name, 1)) {
            if (length > ApiMaxBinary)
                length = ApiMaxBinary;
            result.text = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), length).toHex().toUpper());
        } else {
            result.text.clear();
        }
        break;
    }
    case CJobResult::FormatReal:
        result.typeText = "real";
        apiResultReal(&result.realValue, name, 1);
        break;
    default:
        break;
    }
    return true;
}

void CRunner::rewriteBlockArgument(CJob &job)
{
    if (!m_clearMwBlock)
        return;
    QMutexLocker lock(&m_countersMutex);
    BlockJobCallCounter *counter = nullptr;
    for (BlockJobCallCounter *candidate : std::as_const(m_blockCounters)) {
        if (sameJob(candidate->jobRef(), job)) {
            counter = candidate;
            break;
        }
    }
    if (!counter) {
        m_blockCounters.append(new BlockJobCallCounter(job, 1));
        return;
    }
    if (counter->callCount() < 3) {
        counter->setCallCount(counter->callCount() + 1);
        return;
    }
    std::string &argument = job.argument;
    if (job.jobName == "STATUS_MESSWERTBLOCK_LESEN") {
        if (argument.size() >= 2 && argument.compare(0, 2, "3;") == 0)
            argument[0] = '2';
    } else if (job.jobName == "STATUS_BLOCK_LESEN") {
        if (argument.size() >= 6 && argument.compare(2, 2, "JA") == 0)
            argument.replace(2, 2, "NEIN");
    }
}

void CRunner::applyResultRenames(CJob &job) const
{
    if (job.resultRenames.empty())
        return;
    std::string_view renames(job.resultRenames);
    while (true) {
        const size_t end = renames.find(';');
        const std::string_view rename = renames.substr(0, end);
        const size_t equals = rename.find('=');
        if (equals != std::string_view::npos) {
            const std::string_view oldName = rename.substr(0, equals);
            std::string_view newName = rename.substr(equals + 1);
            newName = newName.substr(0, newName.find('='));
            for (CJobResult &result : job.results) {
                if (result.name == oldName)
                    result.name.assign(newName.data(), newName.size());
            }
        }
        if (end == std::string_view::npos)
            break;
        renames.remove_prefix(end + 1);
    }
}

void CRunner::applyUnits(CJob &job, bool successful)
{
    for (ProcessedJob &processed : m_processedJobs) {
        if (!sameJob(*processed.job, job))
            continue;
        // A job's results usually come with the same names run after run; the units found for
        // them are then reused without building keys.
        const size_t count = job.results.size();
        bool same = processed.names.size() == count;
        for (size_t i = 0; same && i < count; ++i)
            same = processed.names[i] == job.results[i].name;
        if (!same) {
            processed.names.resize(count);
            processed.units.resize(count);
            std::string key = job.jobName;
            key.push_back('.');
            const size_t prefix = key.size();
            for (size_t i = 0; i < count; ++i) {
                processed.names[i] = job.results[i].name;
                key.resize(prefix);
                key += job.results[i].name;
                const auto unit = m_units.find(key);
                processed.units[i] = unit == m_units.end() ? nullptr : &unit->second;
            }
        }
        for (size_t i = 0; i < count; ++i) {
            if (const std::string *unit = processed.units[i])
                job.results[i].unit = *unit;
            else
                job.results[i].unit.clear();
        }
        return;
    }
    // Units are learned from a run that delivered results; until then the job's results keep
    // the units they came with.
    if (!successful)
        return;
    JobResultListProcessor processor;
    processor.processJob(job);
    ProcessedJob first;
    first.job = JobPtr::create(job);
    m_processedJobs.push_back(std::move(first));
    const QMap<int, CJobResult> rows = processor.getResults();
    for (const CJobResult &row : rows)
        m_units[job.jobName + '.' + row.name] = row.unit;
    // Keys are shared by jobs of the same name on other ECUs: every job looks its units up again.
    for (ProcessedJob &processed : m_processedJobs)
        processed.names.clear();
}
