#include "crunner.h"

#include "appsettings.h"
#include "ediabasapi.h"
#include "jobresultlistprocessor.h"
#include "jobresultring.h"
#include "morvalog.h"
#include "translationmgr.h"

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

namespace {

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// CJob equality (same ECU, same getName) without building strings.
bool sameJob(const CJob &a, const CJob &b)
{
    if (a.ecuName != b.ecuName)
        return false;
    const std::string &nameA = a.virtualName.empty() ? a.jobName : a.virtualName;
    const std::string &nameB = b.virtualName.empty() ? b.jobName : b.virtualName;
    return nameA == nameB;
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
    refreshLogLevels();

    const AppSettings &settings = AppSettings::instance();
    m_waitBusy = settings.value(SettingsKeys::SerialWaitBusy, SettingsKeys::SerialWaitBusyDefault).toBool();
    m_pauseAfterJob = settings.value(SettingsKeys::EdiabasPauseAfterJob, SettingsKeys::EdiabasPauseAfterJobDefault).toUInt();
    m_clearMwBlock =
        settings.value(SettingsKeys::CustomJobClearMwBlock, SettingsKeys::CustomJobClearMwBlockDefault).toUInt() != 0;
    LOG_INFO(QStringLiteral("sleepAfterEdiabasJob :%1").arg(m_pauseAfterJob));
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
    return pathUnavailable(job, "Simulated runs");
}

int CRunner::runSerial(CJob &job)
{
    return pathUnavailable(job, "Serial-line runs");
}

int CRunner::pathUnavailable(CJob &job, const char *what)
{
    m_runTimer.start();
    job.errorText = std::string(what) + " are not available in this build";
    job.runningTime = uint64_t(m_runTimer.elapsed());
    m_lastRunTime = QDateTime::currentMSecsSinceEpoch();
    job.lastExecTime = m_lastRunTime;
    LOG_WARN(QStringLiteral("%1 (%2:%3)").arg(fromUtf8(job.errorText), fromUtf8(job.ecuName), fromUtf8(job.jobName)));
    return PathUnavailableErrorCode;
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
        // The serial path owns the port; leaving serial mode ends the API it had closed.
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
    m_processedJobs.push_back(ProcessedJob{JobPtr::create(job), {}, {}});
    const QMap<int, CJobResult> rows = processor.getResults();
    for (const CJobResult &row : rows)
        m_units[job.jobName + '.' + row.name] = row.unit;
    // Keys are shared by jobs of the same name on other ECUs: every job looks its units up again.
    for (ProcessedJob &processed : m_processedJobs)
        processed.names.clear();
}
