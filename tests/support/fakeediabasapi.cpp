/*
 * Plays back scripted job runs in place of a real EDIABAS and logs the calls made. job() copies
 * the matching run into the current-run members, state() steps through that run's states, and the
 * result getters read its sets until the next job(), init() or end() drops it. m_mutex is not
 * recursive: record(), set() and find() expect the caller to hold it, while number() and calls()
 * take it themselves and must be called without it. callLock() hands out a separate lock that
 * nothing here takes.
 */
#include "fakeediabasapi.h"

#include <mutex>

#include <cstring>

// Scripts are searched in the order they were added and the first match wins, so a "*" script
// added early hides a more specific one added later.
void FakeEdiabasApi::script(const QByteArray &ecu, const QByteArray &job, const QList<Run> &runs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts.append({ecu, job, runs, 0});
}

// Takes effect at the next init(); an API that is already open stays open until then.
void FakeEdiabasApi::setInitFails(bool fails)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_initFails = fails;
}

QList<FakeEdiabasApi::Call> FakeEdiabasApi::calls() const
{
    // A list of its own, not a shared one: Qt tells a shared list from an unshared one by a relaxed
    // count, so ThreadSanitizer cannot see that a recording thread moves the calls only after the
    // reader's copy has gone.
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<Call> copy;
    copy.reserve(m_calls.size());
    for (const Call &c : m_calls)
        copy.append(c);
    return copy;
}

// Takes no lock of its own: calls() locks m_mutex, and holding it here as well would deadlock.
QStringList FakeEdiabasApi::callNames() const
{
    QStringList out;
    for (const Call &c : calls())
        out << QString::fromLatin1(c.name);
    return out;
}

// Cuts the last comma-separated field of the recorded arguments: "E,J,1;2," with an empty filter
// becomes "E,J,1;2". Jobs refused because the API was closed or had no script are listed too,
// since job() records before it checks.
QStringList FakeEdiabasApi::jobsRun() const
{
    QStringList jobs;
    for (const Call &c : calls()) {
        if (c.name == "apiJob")
            jobs << QString::fromUtf8(c.arguments)
                        .section(QLatin1Char(','), 0, -2); // the result filter last
    }
    return jobs;
}

int FakeEdiabasApi::count(const QByteArray &name) const
{
    int n = 0;
    for (const Call &c : calls())
        n += c.name == name ? 1 : 0;
    return n;
}

// Forgets the log only; how far each script has been used and the end count are kept.
void FakeEdiabasApi::clearCalls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

bool FakeEdiabasApi::isOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
}

// The caller holds m_mutex and must be on the thread that made the API call, because the thread id
// is taken here.
void FakeEdiabasApi::record(
    const QByteArray &name, const QByteArray &arguments, const QByteArray &outcome)
{
    m_calls.append({name, arguments, outcome, QThread::currentThreadId()});
}

// A failed init also closes an API that was open before. Scripts are not rewound, so the next job
// carries on with the run that is due.
int FakeEdiabasApi::init()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = !m_initFails;
    record("apiInit", {}, m_open ? "1" : "0");
    m_hasRun = false;
    m_lastState = m_open ? APIREADY : APIERROR;
    m_errorCode = m_open ? 0 : NotInitialisedCode;
    m_errorText = m_open ? QByteArray() : QByteArray("API-0013: INITIALIZATION ERROR");
    return m_open ? 1 : 0;
}

// Counts even when the API was not open. The error left behind is what state() and errorCode()
// report until the next init().
void FakeEdiabasApi::end()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    record("apiEnd", {});
    ++m_endCount;
    m_open = false;
    m_hasRun = false;
    m_lastState = APIERROR;
    m_errorCode = NotInitialisedCode;
    m_errorText = "API-0013: API NOT INITIALIZED";
}

uint64_t FakeEdiabasApi::endCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_endCount;
}

void FakeEdiabasApi::job(
    const char *ecu, const char *jobName, const char *argument, const char *resultFilter)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    record("apiJob", QByteArray(ecu) + ',' + jobName + ',' + argument + ',' + resultFilter);
    // Clears what the last job left, so an earlier breakJob() or error cannot affect this one. It
    // comes before the open check, so a refused job leaves no old results to read.
    m_hasRun = false;
    m_stateIndex = 0;
    m_broken = false;
    m_errorCode = 0;
    m_errorText.clear();
    if (!m_open) {
        m_lastState = APIERROR;
        m_errorCode = NotInitialisedCode;
        m_errorText = "API-0013: API NOT INITIALIZED";
        return;
    }
    // A script with an empty run list is passed over; the index taken below would otherwise be -1.
    for (Script &s : m_scripts) {
        if ((s.ecu == "*" || s.ecu == ecu) && (s.job == "*" || s.job == jobName)
            && !s.runs.isEmpty()) {
            // With two runs, the first three matching jobs take indexes 0, 1 and 1.
            m_run = s.runs.at(qMin(s.used, int(s.runs.size()) - 1));
            ++s.used;
            m_hasRun = true;
            m_lastState = APIBUSY;
            return;
        }
    }
    // Nothing matched: m_hasRun stays false, so state() keeps reporting this error without
    // stepping.
    m_lastState = APIERROR;
    m_errorCode = NoScriptCode;
    m_errorText = "SYS-0002: ECU OBJECT FILE NOT FOUND";
}

int FakeEdiabasApi::state()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_hasRun) {
        // A break outranks the scripted states and holds for later polls of the same job.
        // Otherwise states {APIBUSY, APIREADY} give busy, ready, ready and so on; an empty list
        // gives index -1, which value() turns into APIREADY.
        if (m_broken && !m_run.ignoreBreak)
            m_lastState = APIBREAK;
        else
            m_lastState
                = m_run.states.value(qMin(m_stateIndex++, int(m_run.states.size()) - 1), APIREADY);
        // The run's error is published only here, so errorCode() stays 0 while the job is still
        // busy.
        if (m_lastState == APIERROR) {
            m_errorCode = m_run.errorCode;
            m_errorText = m_run.errorText;
        }
    }
    record("apiState", {}, QByteArray::number(m_lastState));
    return m_lastState;
}

// Only sets a flag: the next state() shows the effect, and the next job() clears it.
void FakeEdiabasApi::breakJob()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    record("apiBreak", {});
    m_broken = true;
}

int FakeEdiabasApi::errorCode()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    record("apiErrorCode", {}, QByteArray::number(m_errorCode));
    return m_errorCode;
}

const char *FakeEdiabasApi::errorText()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    record("apiErrorText", {}, m_errorText);
    // The copy is a member so that the returned pointer outlives the lock; it holds until the next
    // errorText() call. The cut leaves room for a terminator.
    m_errorTextCopy = m_errorText.left(ApiErrorTextSize - 1);
    return m_errorTextCopy.isEmpty() ? nullptr : m_errorTextCopy.constData();
}

int FakeEdiabasApi::setConfig(const char *name, const char *value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    record("apiSetConfig", QByteArray(name) + ',' + value);
    return 1;
}

// The caller holds m_mutex for as long as it uses the pointer, which aims into m_run and is stale
// once job() replaces the run. Number 1 is sets.at(0); with two sets, number 3 gives null.
const QList<FakeEdiabasApi::Result> *FakeEdiabasApi::set(uint16_t number) const
{
    if (!m_hasRun || m_lastState == APIERROR)
        return nullptr;
    if (number == 0)
        return &m_run.setZero;
    return number <= m_run.sets.size() ? &m_run.sets.at(number - 1) : nullptr;
}

// The name must match exactly, case included; of two results with the same name the first is
// found.
const FakeEdiabasApi::Result *FakeEdiabasApi::find(const char *name, uint16_t number) const
{
    if (const QList<Result> *results = set(number)) {
        for (const Result &r : *results) {
            if (r.name == name)
                return &r;
        }
    }
    return nullptr;
}

// Set 0 is not counted. On failure *count is left untouched, so it is read for the log only when
// ok.
int FakeEdiabasApi::resultSets(uint16_t *count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool ok = m_hasRun && m_lastState != APIERROR;
    if (ok)
        *count = uint16_t(m_run.sets.size());
    record("apiResultSets", {}, ok ? QByteArray::number(*count) : "0");
    return ok ? 1 : 0;
}

int FakeEdiabasApi::resultNumber(uint16_t *count, uint16_t number)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const QList<Result> *results = set(number);
    if (results)
        *count = uint16_t(results->size());
    record(
        "apiResultNumber", QByteArray::number(number), results ? QByteArray::number(*count) : "0");
    return results ? 1 : 0;
}

int FakeEdiabasApi::resultName(char *buffer, uint16_t index, uint16_t number)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const QList<Result> *results = set(number);
    // Result indexes count from 1, unlike the list's, so 0 is refused.
    const bool ok = results && index >= 1 && index <= results->size();
    if (ok)
        qstrncpy(buffer, results->at(index - 1).name.constData(), ApiMaxResultText);
    record("apiResultName", QByteArray::number(index) + ',' + QByteArray::number(number),
        ok ? buffer : "0");
    return ok ? 1 : 0;
}

int FakeEdiabasApi::resultFormat(int32_t *format, const char *result, uint16_t number)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Result *r = find(result, number);
    if (r)
        *format = r->format;
    record("apiResultFormat", QByteArray(result), r ? QByteArray::number(r->format) : "0");
    return r ? 1 : 0;
}

int FakeEdiabasApi::resultText(char *buffer, const char *result, uint16_t number, const char *)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Result *r = find(result, number);
    if (r) {
        // Bytes 01 AB read as "01AB". Decimals depend on the stored type, not on format: a double
        // 3.14159 reads as "3.14", while an integer keeps its plain digits.
        const QByteArray text = r->format == 7 ? r->value.toByteArray().toHex().toUpper()
            : r->value.typeId() == QMetaType::Double
            ? QByteArray::number(r->value.toDouble(), 'f', 2)
            : r->value.toString().toUtf8();
        qstrncpy(buffer, text.constData(), ApiMaxResultText);
    }
    record("apiResultText", QByteArray(result), r ? "1" : "0");
    return r ? 1 : 0;
}

// Converts whatever the value holds without checking the declared format. Text that is no number
// gives 0 and still counts as success, and a value too wide is cut down: 300 read as a byte gives
// 44.
template <typename T>
int FakeEdiabasApi::number(T *value, const char *result, uint16_t set, const char *call)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Result *r = find(result, set);
    if (r)
        *value
            = std::is_floating_point<T>::value ? T(r->value.toDouble()) : T(r->value.toLongLong());
    record(call, QByteArray(result), r ? "1" : "0");
    return r ? 1 : 0;
}

int FakeEdiabasApi::resultChar(int8_t *value, const char *result, uint16_t set)
{
    return number(value, result, set, "apiResultChar");
}

int FakeEdiabasApi::resultByte(uint8_t *value, const char *result, uint16_t set)
{
    return number(value, result, set, "apiResultByte");
}

int FakeEdiabasApi::resultInt(int16_t *value, const char *result, uint16_t set)
{
    return number(value, result, set, "apiResultInt");
}

int FakeEdiabasApi::resultWord(uint16_t *value, const char *result, uint16_t set)
{
    return number(value, result, set, "apiResultWord");
}

int FakeEdiabasApi::resultLong(int32_t *value, const char *result, uint16_t set)
{
    return number(value, result, set, "apiResultLong");
}

int FakeEdiabasApi::resultDWord(uint32_t *value, const char *result, uint16_t set)
{
    return number(value, result, set, "apiResultDWord");
}

// The one caller that takes the floating-point branch of number(); the integer getters go through
// toLongLong().
int FakeEdiabasApi::resultReal(double *value, const char *result, uint16_t set)
{
    return number(value, result, set, "apiResultReal");
}

int FakeEdiabasApi::resultBinary(
    uint8_t *buffer, uint16_t *length, const char *result, uint16_t set)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Result *r = find(result, set);
    // Like the library: as many bytes as the value has (the caller's buffer holds the longest).
    const QByteArray bytes = r ? r->value.toByteArray().left(0xFFFF) : QByteArray();
    // The cut to 0xFFFF bytes above keeps the size within the 16-bit length. An empty value
    // succeeds with length 0.
    if (r) {
        std::memcpy(buffer, bytes.constData(), size_t(bytes.size()));
        *length = uint16_t(bytes.size());
    }
    record("apiResultBinary", QByteArray(result), r ? QByteArray::number(bytes.size()) : "0");
    return r ? 1 : 0;
}
