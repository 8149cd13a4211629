#include "execution/ediabasrunsequence.h"

#include "core/cjob.h"
#include "core/morvalog.h"
#include "core/translationmgr.h"
#include "core/utf8.h"
#include "execution/ediabasapi.h"
#include "execution/ediabascallguard.h"

#include <QDateTime>
#include <QThread>
#include <QTranslator>

#include <cstring>

namespace {

const char *const EdiabasRunSequenceLog = "runner";
const char *const kFormatNames[]
    = {"CHAR", "BYTE", "INTEGER", "WORD", "LONG", "DWORD", "TEXT", "BINARY", "REAL"};

using morva::fromUtf8;

} // namespace

EdiabasRunSequence::EdiabasRunSequence(EdiabasApi &api)
    : m_api(api)
    , m_binary(ApiMaxBinary)
{
}

bool EdiabasRunSequence::start(EdiabasApi &api)
{
    EdiabasCallGuard guard(api);
    return !guard.isRefused() && initCalls(api);
}

bool EdiabasRunSequence::initCalls(EdiabasApi &api)
{
    if (api.init()) {
        api.setConfig("IfhTrace", "0");
        api.setConfig("ApiTrace", "0");
        return true;
    }
    api.errorText();
    api.errorCode();
    return false;
}

void EdiabasRunSequence::stop(EdiabasApi &api)
{
    EdiabasCallGuard guard(api);
    if (!guard.isRefused())
        api.end();
}

void EdiabasRunSequence::end()
{
    stop(m_api);
}

void EdiabasRunSequence::endForSerial()
{
    if (!m_endedForSerial) {
        MLOG_DEBUG(EdiabasRunSequenceLog, ">endapi");
        stop(m_api);
        MLOG_DEBUG(EdiabasRunSequenceLog, "<endapi");
        m_endedForSerial = true;
    }
    m_initDone = false;
}

void EdiabasRunSequence::endAfterSerial()
{
    MLOG_DEBUG(EdiabasRunSequenceLog, "endapi");
    stop(m_api);
}

void EdiabasRunSequence::initialise()
{
    MLOG_DEBUG(EdiabasRunSequenceLog, "apiinitdone == false");
    // Not reported here when it fails: the next apiJob fails and its error travels with the job.
    initCalls(m_api);
    m_endCountAtInit = m_api.endCount();
    QThread::msleep(20);
    m_initDone = true;
    m_endedForSerial = false;
}

EdiabasRunSequence::Outcome EdiabasRunSequence::run(CJob &job,
    const EdiabasJobCall::BusyPolicy &policy, uint32_t pauseAfterJobMs,
    const QElapsedTimer &runTimer, TranslationMgr *translator, ResultList *sets)
{
    Outcome out;
    // One call sequence: from the initialisation (when due) and apiJob to the copy of the error text.
    EdiabasCallGuard guard(m_api);
    if (guard.isRefused()) {
        out.code = NestedSequenceErrorCode;
        job.errorText = EdiabasCallGuard::refusalText(
            QStringLiteral("EDIABAS job %1 %2").arg(fromUtf8(job.ecuName), fromUtf8(job.jobName)))
                            .toStdString();
        MLOG_ERROR(EdiabasRunSequenceLog, fromUtf8(job.errorText));
        job.runningTime = uint64_t(runTimer.elapsed());
        job.lastExecTime = QDateTime::currentMSecsSinceEpoch();
        return out;
    }
    if (!m_initDone || m_api.endCount() != m_endCountAtInit)
        initialise();
    // The levels are looked at once a run rather than at each of its lines (a result's included);
    // a logger that writes debug lines writes the info lines as well.
    const bool logDebug = MLOG_ENABLED(EdiabasRunSequenceLog, log4cplus::DEBUG_LOG_LEVEL);
    const bool logInfo = logDebug || MLOG_ENABLED(EdiabasRunSequenceLog, log4cplus::INFO_LOG_LEVEL);
    // Most installations have no catalogue: then display names are the names, looked up once.
    const QTranslator *catalogue = translator ? translator->translator() : nullptr;
    const bool translating = catalogue && !catalogue->isEmpty();
    if (logInfo && !job.argument.empty())
        MLOG_INFO(EdiabasRunSequenceLog,
            QStringLiteral("run apijob:'%1:%2' with argument:'%3'")
                .arg(fromUtf8(job.ecuName), fromUtf8(job.jobName), fromUtf8(job.argument)));
    else if (logInfo)
        MLOG_INFO(
            EdiabasRunSequenceLog, QStringLiteral("run apijob:'%1'").arg(fromUtf8(job.jobName)));
    // Views of the job's own strings, which end with a 0 as the API needs: no copies.
    const auto view = [](const std::string &text) {
        return QByteArray::fromRawData(text.c_str(), qsizetype(text.size()));
    };
    const EdiabasJobCall::Outcome call = EdiabasJobCall::run(
        m_api, view(job.ecuName), view(job.jobName), view(job.argument), policy);
    if (logInfo)
        MLOG_INFO(EdiabasRunSequenceLog, "after apijob");
    const int state = call.state;

    if (pauseAfterJobMs > 0) {
        MLOG_INFO(EdiabasRunSequenceLog, QStringLiteral("sleeping for %1").arg(pauseAfterJobMs));
        QThread::msleep(pauseAfterJobMs);
    } else if (logInfo) {
        MLOG_INFO(
            EdiabasRunSequenceLog, QStringLiteral("NOT sleeping for %1").arg(pauseAfterJobMs));
    }
    if (logDebug)
        MLOG_DEBUG(EdiabasRunSequenceLog, QStringLiteral("<apijob,apiState=%1").arg(state));

    job.runningTime = uint64_t(runTimer.elapsed());
    job.lastExecTime = QDateTime::currentMSecsSinceEpoch();

    if (call.end == EdiabasJobCall::End::TimedOut || call.end == EdiabasJobCall::End::Stopped) {
        out.code = BusyErrorCode;
        job.errorText = call.end == EdiabasJobCall::End::TimedOut
            ? QStringLiteral("EDIABAS job still busy after %1 ms, broken off")
                  .arg(policy.busyTimeoutMs)
                  .toStdString()
            : !call.giveUpText.isEmpty() ? call.giveUpText.toStdString()
                                         : std::string("EDIABAS job broken off: runner stopping");
        MLOG_WARN(EdiabasRunSequenceLog,
            QStringLiteral("%1 (%2:%3)")
                .arg(fromUtf8(job.errorText), fromUtf8(job.ecuName), fromUtf8(job.jobName)));
        return out;
    }
    if (state != APIERROR) {
        uint16_t count = 0;
        if (logDebug)
            MLOG_DEBUG(EdiabasRunSequenceLog,
                QStringLiteral("before apiResultNumber:apistate:%1").arg(state));
        if (!m_api.resultNumber(&count, 1))
            count = 0;
        if (logDebug)
            MLOG_DEBUG(
                EdiabasRunSequenceLog, QStringLiteral("start looping results:%1").arg(count));
        job.results.reserve(count);
        std::vector<RecentText> &recent = recentTexts(job);
        if (recent.size() < count)
            recent.resize(count);
        for (uint16_t i = 1; i <= count; ++i) {
            if (!readResult(i, job.results.emplace_back(), recent[i - 1u], translator, translating,
                    logDebug))
                job.results.pop_back();
        }
        out.resultsRead = true;
        if (sets && state == APIREADY)
            EdiabasJobCall::readSetsAsText(m_api, *sets);
    }
    out.code = m_api.errorCode();
    if (logDebug)
        MLOG_DEBUG(EdiabasRunSequenceLog, QStringLiteral("apiErrorCode()==%1").arg(out.code));
    if (const char *text = m_api.errorText()) {
        job.errorText = text;
        if (logDebug)
            MLOG_DEBUG(EdiabasRunSequenceLog,
                QStringLiteral("apiErrorText: '%1'").arg(QString::fromUtf8(text)));
    } else if (logDebug) {
        MLOG_DEBUG(EdiabasRunSequenceLog, "errTxt == NULL");
    }
    return out;
}

std::vector<EdiabasRunSequence::RecentText> &EdiabasRunSequence::recentTexts(const CJob &job)
{
    const std::string &name = job.virtualName.empty() ? job.jobName : job.virtualName;
    m_recentKey.assign(job.ecuName);
    m_recentKey.push_back('\0');
    m_recentKey.append(name);
    const auto found = m_recentTexts.find(m_recentKey);
    if (found != m_recentTexts.end())
        return found->second;
    if (m_recentTexts.size() >= MaxRecentJobs)
        m_recentTexts.clear();
    return m_recentTexts[m_recentKey];
}

bool EdiabasRunSequence::readResult(uint16_t index, CJobResult &result, RecentText &recent,
    TranslationMgr *translator, bool translating, bool logResults)
{
    char name[ApiMaxResultText];
    name[0] = '\0';
    if (!m_api.resultName(name, index, 1)) {
        // Without its name nothing else of the result can be read; it is left out.
        MLOG_WARN(EdiabasRunSequenceLog,
            QStringLiteral("apiResultName failed for result %1 of set 1").arg(index));
        return false;
    }
    name[ApiMaxResultText - 1] = '\0';

    char text[ApiMaxResultText];
    text[0] = '\0';
    const bool textRead = m_api.resultText(text, name, 1, "") != 0;
    text[ApiMaxResultText - 1] = '\0';
    int32_t format = -1;
    if (!m_api.resultFormat(&format, name, 1))
        format = -1; // no format: no type and no value, rather than another result's

    result.name = name;
    result.format = format;
    if (textRead) {
        const size_t length = std::strlen(text);
        // A text never made yet is null; every text made here is not, the empty one included.
        if (recent.text.isNull() || recent.utf8.size() != length
            || std::memcmp(recent.utf8.data(), text, length) != 0) {
            recent.text = QString::fromUtf8(text, qsizetype(length));
            recent.utf8.assign(text, length);
        }
        result.text = recent.text;
    }
    result.displayName = translating ? translator->translateResult(result.name) : result.name;
    if (logResults) {
        MLOG_DEBUG(EdiabasRunSequenceLog, QStringLiteral("format:%1").arg(format));
        MLOG_DEBUG(EdiabasRunSequenceLog,
            QStringLiteral("translate: %1 -> '%2' (empty=%3)")
                .arg(
                    QString::fromStdString(result.name), QString::fromStdString(result.displayName))
                .arg(result.displayName.empty()));
        if (format >= 0 && format <= 8)
            MLOG_TRACE(EdiabasRunSequenceLog, kFormatNames[format]);
    }

    switch (format) {
    case CJobResult::FormatChar:
        result.typeText = "char";
        m_api.resultChar(&result.charValue, name, 1);
        break;
    case CJobResult::FormatByte:
        result.typeText = "byte";
        m_api.resultByte(&result.byteValue, name, 1);
        break;
    case CJobResult::FormatInteger:
        result.typeText = "integer";
        m_api.resultInt(&result.intValue, name, 1);
        break;
    case CJobResult::FormatWord:
        result.typeText = "word";
        m_api.resultWord(&result.wordValue, name, 1);
        break;
    case CJobResult::FormatLong:
        result.typeText = "long";
        m_api.resultLong(&result.longValue, name, 1);
        break;
    case CJobResult::FormatDword:
        result.typeText = "dword";
        m_api.resultDWord(&result.dwordValue, name, 1);
        break;
    case CJobResult::FormatText:
        result.typeText = "text";
        break;
    case CJobResult::FormatBinary: {
        result.typeText = "binary";
        uint16_t length = 0;
        if (m_api.resultBinary(m_binary.data(), &length, name, 1)) {
            const QByteArray bytes
                = QByteArray::fromRawData(reinterpret_cast<const char *>(m_binary.data()), length);
            result.text = QString::fromLatin1(bytes.toHex().toUpper());
        } else {
            result.text.clear();
        }
        break;
    }
    case CJobResult::FormatReal:
        result.typeText = "real";
        m_api.resultReal(&result.realValue, name, 1);
        break;
    default:
        break;
    }
    return true;
}
