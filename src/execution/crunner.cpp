/*
 * Takes one job through one of three paths and returns its result code: run() picks the simulator,
 * a raw serial exchange or an EDIABAS call, and post-processing then completes the job's results.
 * The serial port and the EDIABAS API are not held open together, so a serial run ends the API
 * first and an EDIABAS run closes an open port first. The EDIABAS path publishes the run and emits
 * jobFinished itself, while the other two just return to the caller. The run counts of
 * measurement-block jobs are shared between the running thread and the queue's status slot under
 * m_countersMutex.
 */
#include "execution/crunner.h"

#include "core/appsettings.h"
#include "core/jobresultring.h"
#include "core/morvalog.h"
#include "core/translationmgr.h"
#include "core/utf8.h"
#include "execution/ecudataresponse.h"
#include "execution/ediabasapi.h"
#include "execution/ediabasjobsimulation.h"
#include "execution/jobidentity.h"
#include "execution/serialportfactory.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QThread>

namespace {

const char *const CRunnerLog = "runner";

using morva::fromUtf8;
using morva::sameJob;

} // namespace

CRunner::CRunner(QObject *parent)
    : CRunner(EdiabasApi::library(), SerialPortFactory::system(), parent)
{
}

// The busy policy's callback reads m_stopRequested through this, so it must not be called once the
// runner is gone. Relaxed ordering is enough, because the flag announces no other data.
CRunner::CRunner(EdiabasApi &api, SerialPortFactory &ports, QObject *parent)
    : QObject(parent)
    , m_ediabas(api)
    , m_serial(ports)
    , m_busyPolicy(EdiabasJobCall::BusyPolicy::runner(
          DefaultBusyTimeoutMs, [this] { return m_stopRequested.load(std::memory_order_relaxed); }))
{
    // The finished signal is connected before the future is set, so a load that ends at once is
    // still reported.
    m_configWatcher = new QFutureWatcher<void>(this);
    connect(m_configWatcher, &QFutureWatcher<void>::finished, this, &CRunner::onConfigLoadFinished);
    m_configWatcher->setFuture(m_post.startLoading());

    m_translator = TranslationMgr::instance();
    m_simulator = new EdiabasJobSimulation(this);
    // Lets the serial error enum travel through queued signal connections.
    qRegisterMetaType<QSerialPort::SerialPortError>("QSerialPort::SerialPortError");
    m_solver.loadTables();

    // Read once here, so a changed pause, simulated run time or block setting reaches only runners
    // built afterwards.
    const AppSettings &settings = AppSettings::instance();
    m_pauseAfterJob = settings.get(SettingsKeys::EdiabasPauseAfterJob);
    m_simulatedRunMs = settings.get(SettingsKeys::EdiabasSimulatedRunTime);
    m_clearMwBlock = settings.get(SettingsKeys::CustomJobClearMwBlock) != 0;
    const bool waitBusy = settings.get(SettingsKeys::SerialWaitBusy);
    MLOG_INFO(CRunnerLog, QStringLiteral("sleepAfterEdiabasJob :%1").arg(m_pauseAfterJob));
    // The busy wait no longer depends on the setting: results of a busy job are never read.
    MLOG_DEBUG(CRunnerLog,
        QStringLiteral("waitbusy setting :%1 (runs always wait while EDIABAS is busy)")
            .arg(waitBusy));
}

CRunner::~CRunner()
{
    MLOG_DEBUG(CRunnerLog, "> ~CRUNNER");
    // The background load started in the constructor has to end before the members go away, m_post
    // among them.
    m_post.waitForLoaded();
    m_ediabas.end();
    delete m_simulator;
    m_simulator = nullptr;
    QMutexLocker lock(&m_countersMutex);
    qDeleteAll(m_blockCounters);
    m_blockCounters.clear();
    MLOG_DEBUG(CRunnerLog, "< ~CRUNNER");
}

void CRunner::stop()
{
    // Nothing sets the flag back, so busy waits of later runs on this runner end early too.
    m_stopRequested.store(true);
}

bool CRunner::startEdiabas()
{
    return startEdiabas(EdiabasApi::library());
}

bool CRunner::startEdiabas(EdiabasApi &api)
{
    return EdiabasRunSequence::start(api);
}

void CRunner::stopEdiabas()
{
    stopEdiabas(EdiabasApi::library());
}

void CRunner::stopEdiabas(EdiabasApi &api)
{
    EdiabasRunSequence::stop(api);
}

void CRunner::waitForConfigLoaded()
{
    m_post.waitForLoaded();
}

void CRunner::onConfigLoadFinished()
{
    // Back at once: the load has ended. Takes over what it built, before configLoaded's receivers
    // go on to use it.
    m_post.waitForLoaded();
    MLOG_INFO(CRunnerLog, "Custom expressions config loaded successfully in background");
    emit configLoaded();
}

// Expects the upper-cased name that runSerial prepares: "mrma24_serial" passed in directly would
// not match.
bool CRunner::isListedEcu(const std::string &ecuName)
{
    return ecuName == "D73N57C0_SERIAL" || ecuName == "MRMA24_SERIAL";
}

// Drops the job's counter, so its next run counts from one again. Returning at the first match
// suffices, since rewriteBlockArgument adds a counter only when none matches the job.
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

// The null JobPtr tells runEdiabas that there is no shared object to publish, so it publishes a
// copy of the job.
int CRunner::runJob(CJob &job, bool waitForBusy)
{
    Q_UNUSED(waitForBusy);
    return run(job, JobPtr());
}

int CRunner::runAndPublish(const JobPtr &job)
{
    return run(*job, job);
}

int CRunner::runOnce(const JobPtr &job, ResultList *sets)
{
    return run(*job, job, true, sets);
}

// Old results are cleared before the path is chosen, so no path adds to those of an earlier run.
// Simulation is tested before the telegram, in step with publishesRun: a simulated telegram job
// never touches the port. The sets list is handed to the EDIABAS path alone and stays untouched on
// the others.
int CRunner::run(CJob &job, const JobPtr &shared, bool once, ResultList *sets)
{
    job.clearResults();
    MLOG_DEBUG(CRunnerLog, ">runjob");
    if (m_simulation)
        return runSimulation(job, once);
    if (job.hasTelegram())
        return runSerial(job);
    return runEdiabas(job, shared, once, sets);
}

int CRunner::runSimulation(CJob &job, bool once)
{
    MLOG_TRACE(CRunnerLog, "simulationmode");
    m_simulator->simulate(job);
    if (!once)
        rewriteBlockArgument(job);

    m_runTimer.start();
    // The pause stands for the time a real job takes (the ECU's answer, then the pause after each
    // job), so a simulated queue runs at a real one's pace; its length moves the end stamp the
    // simulation set. Sleeps here are already millisecond-precise, no timer resolution to raise.
    QElapsedTimer pause;
    pause.start();
    if (m_simulatedRunMs + m_pauseAfterJob > 0)
        QThread::msleep(m_simulatedRunMs + m_pauseAfterJob);
    // Adds the measured pause, not the configured one, since a sleep may last longer than asked.
    job.lastExecTime += pause.elapsed();

    // Same order as in runEdiabas: expressions first, then renames, then units. An expression
    // therefore works on the results before applyRenames has touched them.
    m_post.applyExpressions(job);
    ResultPostProcessor::applyRenames(job);
    job.runningTime = uint64_t(m_runTimer.elapsed());
    m_post.applyUnits(job, true);
    return 0;
}

int CRunner::runSerial(CJob &job)
{
    MLOG_DEBUG(CRunnerLog, "telegram");
    // The API is closed while the port is open for serial runs.
    m_ediabas.endForSerial();

    // The line and the data tables know the ECU by its upper-cased name (ASCII letters only); the
    // job keeps the name it was queued with, which receivers match it by.
    std::string ecu = job.ecuName;
    // "d73n57c0_serial" becomes "D73N57C0_SERIAL" and is then recognised as listed. Bytes outside
    // a to z pass unchanged, whatever the locale.
    for (char &c : ecu) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    const bool listed = isListedEcu(ecu);
    const SerialExchange::Reply reply
        = m_serial.exchange(QByteArray::fromStdString(job.telegram), listed);

    // Set before the status is examined, so that failed exchanges carry their times as well.
    job.runningTime = uint64_t(reply.runningTime);
    job.lastExecTime = QDateTime::currentMSecsSinceEpoch();
    switch (reply.status) {
    case SerialExchange::Status::PortFailed:
        job.errorText = "Failed to open port " + m_serial.portName().toStdString();
        return SerialPortErrorCode;
    case SerialExchange::Status::EmptyTelegram:
        MLOG_WARN("serial",
            QStringLiteral("telegram '%1' of %2 holds no bytes")
                .arg(fromUtf8(job.telegram), fromUtf8(job.ecuName)));
        job.responseTime = 0;
        job.errorText = "Message error: the telegram holds no bytes";
        return SerialMessageErrorCode;
    case SerialExchange::Status::MessageError:
        job.responseTime = reply.responseTime;
        MLOG_DEBUG(CRunnerLog, "msg hasErrors true");
        job.errorText = "Message error";
        return SerialMessageErrorCode;
    case SerialExchange::Status::Timeout:
        job.responseTime = reply.responseTime;
        job.errorText = "Timeout error";
        return SerialMessageErrorCode;
    case SerialExchange::Status::Ok:
        break;
    }
    job.responseTime = reply.responseTime;
    EcuDataResponse response;
    response.setData(reply.message);
    std::swap(job.ecuName, ecu); // decoded and computed under the upper-cased name
    // The return value is not consulted: a reply for which no table or row is found still ends
    // with code 0, only without the table's results.
    m_solver.fillJobResults(job, response);
    m_post.applyExpressions(job);
    std::swap(job.ecuName, ecu);
    MLOG_DEBUG(CRunnerLog, "<runjob");
    return 0;
}

int CRunner::runEdiabas(CJob &job, const JobPtr &shared, bool once, ResultList *sets)
{
    // The level is looked at once a run rather than at each of its lines.
    const bool logDebug = MLOG_ENABLED(CRunnerLog, log4cplus::DEBUG_LOG_LEVEL);
    if (logDebug)
        MLOG_DEBUG(CRunnerLog, "EDIABAS JOB");
    m_runTimer.start();

    // Coming from serial mode, the port is closed before endAfterSerial prepares the API for this
    // run.
    if (m_serial.isOpen()) {
        MLOG_DEBUG(CRunnerLog, "serialmode true");
        MLOG_DEBUG(CRunnerLog, "close serialport");
        m_serial.close();
        m_ediabas.endAfterSerial();
    } else if (logDebug) {
        MLOG_DEBUG(CRunnerLog, "serialmode false");
    }

    if (logDebug)
        MLOG_DEBUG(CRunnerLog, ">apijob");
    // Has to come before the run, which works with the job's argument as it stands then.
    if (!once)
        rewriteBlockArgument(job);
    const EdiabasRunSequence::Outcome outcome
        = m_ediabas.run(job, m_busyPolicy, m_pauseAfterJob, m_runTimer, m_translator, sets);

    // Without results there is nothing to compute or rename. Units are still handled, but with a
    // flag that is true only if results were read and the code is 0.
    if (outcome.resultsRead) {
        m_post.applyExpressions(job);
        ResultPostProcessor::applyRenames(job);
    }
    m_post.applyUnits(job, outcome.resultsRead && outcome.code == 0);
    if (logDebug)
        MLOG_DEBUG(CRunnerLog, "<runjob");

    // Published after post-processing, so the ring gets the finished results, and before the
    // signal, so a directly connected receiver finds the run already published.
    JobResultRing::instance().publish(shared ? shared : JobPtr::create(job), outcome.code);
    emit jobFinished(job, outcome.code);
    return outcome.code;
}

// Leaves the first three runs of a block job alone and changes the argument from the fourth on.
// The first run creates a counter at 1, the second and third raise it to 2 and 3, and after that
// it stays at 3 until a queue event for the job removes it.
void CRunner::rewriteBlockArgument(CJob &job)
{
    // Only the measurement-block jobs have their argument rewritten: other jobs need no count.
    if (!m_clearMwBlock
        || (job.jobName != "STATUS_MESSWERTBLOCK_LESEN" && job.jobName != "STATUS_BLOCK_LESEN"))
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
    // "3;ABC" becomes "2;ABC"; an argument with another beginning is left as it is, including one
    // already rewritten.
    if (job.jobName == "STATUS_MESSWERTBLOCK_LESEN") {
        if (argument.size() >= 2 && argument.compare(0, 2, "3;") == 0)
            argument[0] = '2';
    } else if (job.jobName == "STATUS_BLOCK_LESEN") {
        // The word is looked for at the third character: "1;JA;X" becomes "1;NEIN;X". The shorter
        // "1;JA" is below six characters and stays unchanged.
        if (argument.size() >= 6 && argument.compare(2, 2, "JA") == 0)
            argument.replace(2, 2, "NEIN");
    }
}
