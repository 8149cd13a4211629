/*
 * Forwards calls to the EDIABAS library, whose entry points are looked up by name on first use.
 * The free functions take the shared call lock, let the binding supply a function pointer, and
 * pass on the handle that apiInit obtained. If binding fails, a call returns a fixed failure value
 * and the reason is stored, so that apiErrorCode and apiErrorText can report it in place of the
 * library's own error. LibraryEdiabasApi offers the same functions through the EdiabasApi
 * interface. The lock covers single calls; whoever needs job, wait and results to belong together
 * must hold it across them.
 */
#include "execution/ediabasapi.h"

#include "core/morvalog.h"
#include "platform/dynamiclibrary.h"
#include "platform/secretvalues.h"

#include <QByteArray>
#include <QMutexLocker>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

namespace {

// Entry points of the library, in the order of the table below.
enum Entry {
    EInit,
    EEnd,
    EJob,
    EState,
    EBreak,
    EErrorCode,
    EErrorText,
    ESetConfig,
    EResultSets,
    EResultNumber,
    EResultName,
    EResultFormat,
    EResultText,
    EResultChar,
    EResultByte,
    EResultInt,
    EResultWord,
    EResultLong,
    EResultDWord,
    EResultReal,
    EResultBinary,
    EntryCount
};

// Indexed by Entry, so both lists must change together: a name inserted in only one of them would
// bind later entries to the wrong function. One name too few leaves a null pointer at the end,
// while one too many does not compile.
const char *const EntryNames[EntryCount] = {
    "__apiInit",
    "__apiEnd",
    "__apiJob",
    "__apiState",
    "__apiBreak",
    "__apiErrorCode",
    "__apiErrorText",
    "__apiSetConfig",
    "__apiResultSets",
    "__apiResultNumber",
    "__apiResultName",
    "__apiResultFormat",
    "__apiResultText",
    "__apiResultChar",
    "__apiResultByte",
    "__apiResultInt",
    "__apiResultWord",
    "__apiResultLong",
    "__apiResultDWord",
    "__apiResultReal",
    "__apiResultBinary",
};

using InitFn = int (*)(unsigned int *);
using HandleFn = void (*)(unsigned int);
using HandleIntFn = int (*)(unsigned int);
using JobFn = void (*)(unsigned int, const char *, const char *, const char *, const char *);
using ErrorTextFn = void (*)(unsigned int, char *, int);
using SetConfigFn = int (*)(unsigned int, const char *, const char *);
using ResultSetsFn = int (*)(unsigned int, unsigned short *);
using ResultNumberFn = int (*)(unsigned int, unsigned short *, unsigned short);
using ResultNameFn = int (*)(unsigned int, char *, unsigned short, unsigned short);
using ResultFormatFn = int (*)(unsigned int, int *, const char *, unsigned short);
using ResultTextFn = int (*)(unsigned int, char *, const char *, unsigned short, const char *);
// The numeric readers differ only in the type behind the pointer. T must fit the entry it is used
// with, because the cast in get() checks nothing.
template <typename T>
using ResultValueFn = int (*)(unsigned int, T *, const char *, unsigned short);
using ResultBinaryFn
    = int (*)(unsigned int, unsigned char *, unsigned short *, const char *, unsigned short);

// Lazy binding of the library's entry points by name. Touched only under the API lock.
class Binding
{
public:
    // Loads the library if needed, resolves the entry once and keeps the pointer. A failure is not
    // remembered as final: the slot stays null, so the next call tries again. Fn has to match the
    // real signature of the entry.
    template <typename Fn> Fn get(Entry entry)
    {
        if (!m_entries[entry]) {
            if (!m_library.isLoaded() && !bind())
                return nullptr;
            m_entries[entry] = m_library.resolve(EntryNames[entry]);
            if (!m_entries[entry]) {
                fail(QByteArray("EDIABAS library ") + m_library.filePath().toUtf8()
                    + " has no entry point " + EntryNames[entry]);
                return nullptr;
            }
        }
        return reinterpret_cast<Fn>(m_entries[entry]);
    }

    // Why the last binding failed; empty once calls reach the library again.
    const QByteArray &failure() const { return m_failure; }
    // Called just before a library function runs. The two error queries leave the reason in place,
    // as they would otherwise erase what they are asked to report.
    void clearFailure() { m_failure.clear(); }

private:
    // The module start-up loaded (EdiabasLib beside the executable), else the one the normal
    // library search finds (BMW mode, or no EdiabasLib file there).
    bool bind()
    {
        const QString fileName = platform::DynamicLibrary::ediabasApiFileName();
        // A module already in the process is preferred, so the search cannot bring in a different
        // copy beside it.
        if (m_library.attachLoaded(fileName))
            return true;
        QString why;
        if (m_library.loadBySearch(fileName, &why)) {
            MLOG_INFO("ediabas",
                QStringLiteral("EDIABAS library found by the library search: %1 (handle %2)")
                    .arg(m_library.filePath(), QString::asprintf("%p", m_library.handle())));
            return true;
        }
        fail(QByteArray("EDIABAS library ") + fileName.toUtf8()
            + " is not loaded and the library search did not find it: " + why.toUtf8());
        return false;
    }

    void fail(const QByteArray &why)
    {
        // Callers may poll while the library is absent; logging only a changed reason keeps the
        // same warning from being repeated on each call.
        if (why != m_failure)
            MLOG_WARN("ediabas", why);
        m_failure = why;
    }

    platform::DynamicLibrary m_library;
    void *m_entries[EntryCount] = {};
    QByteArray m_failure;
};

Binding &binding()
{
    // Never destroyed: threads may still call while the process exits.
    static Binding *b = new Binding;
    return *b;
}

// Filled in by the library through apiInit and passed as the first argument of the other calls. It
// is read and written under the call lock, and is 0 before the first init.
unsigned int g_handle = 0;
// One buffer for the whole process. apiErrorText returns a pointer into it, so a text is valid
// only until the next call of that function by any thread.
char g_errorText[ApiErrorTextSize] = {};

std::mutex &errorTextLock()
{
    static std::mutex lock;
    return lock;
}

// The parameter failed is returned when the entry cannot be bound; the library is then not called
// and output arguments stay untouched. The stored reason is cleared only once a function is at
// hand, so an error query after a failed call can still find it.
template <typename Fn, typename... Args> int callInt(Entry entry, int failed, Args... args)
{
    QMutexLocker lock(&apiCallLock());
    const Fn fn = binding().template get<Fn>(entry);
    if (!fn)
        return failed;
    binding().clearFailure();
    return fn(g_handle, args...);
}

// Has no return value to signal a failed binding: the call is dropped, and only the stored reason
// tells of it.
template <typename Fn, typename... Args> void callVoid(Entry entry, Args... args)
{
    QMutexLocker lock(&apiCallLock());
    if (const Fn fn = binding().template get<Fn>(entry)) {
        binding().clearFailure();
        fn(g_handle, args...);
    }
}

} // namespace

const char *apiStateName(int state)
{
    switch (state) {
    case APIBUSY:
        return "APIBUSY";
    case APIREADY:
        return "APIREADY";
    case APIBREAK:
        return "APIBREAK";
    case APIERROR:
        return "APIERROR";
    default:
        return "UNKNOWN";
    }
}

// Recursive because locked functions call each other: apiEnd holds it while apiState and apiBreak
// lock it again. A caller holding it for a whole sequence can likewise still make single calls.
std::recursive_mutex &apiCallLock()
{
    static std::recursive_mutex lock;
    return lock;
}

int apiInit()
{
    QMutexLocker lock(&apiCallLock());
    // Locks nothing; the call only makes sure that the mutex object exists from here on.
    errorTextLock();
    const InitFn fn = binding().get<InitFn>(EInit);
    if (!fn)
        return 0;
    binding().clearFailure();
    // Needs the address of the handle, not its value, so this call cannot go through callInt.
    return fn(&g_handle);
}

namespace {

// Atomic, so that the count can be read without waiting for the call lock. Relaxed order is enough
// for a bare number, but it gives no ordering for other data.
std::atomic<uint64_t> g_endCount{0};

} // namespace

void apiEnd()
{
    // Held over all three steps, so no other thread can start a job between the state check and
    // the close.
    QMutexLocker lock(&apiCallLock());
    // Never close the API under a running job.
    if (apiState() == APIBUSY)
        apiBreak();
    callVoid<HandleFn>(EEnd);
    // Counts each call of apiEnd, even one whose library entry could not be bound.
    g_endCount.fetch_add(1, std::memory_order_relaxed);
}

uint64_t apiEndCount()
{
    return g_endCount.load(std::memory_order_relaxed);
}

// Reports no outcome itself; that comes from apiState. If the library cannot be loaded, the job is
// dropped, and apiState gives APIERROR as long as loading keeps failing.
void apiJob(const char *ecu, const char *job, const char *argument, const char *resultFilter)
{
    callVoid<JobFn>(EJob, ecu, job, argument, resultFilter);
}

int apiState()
{
    // The failure value is APIERROR because 0 means APIBUSY: with 0, a wait for the end of a job
    // would go on without a library.
    return callInt<HandleIntFn>(EState, APIERROR);
}

void apiBreak()
{
    callVoid<HandleFn>(EBreak);
}

int apiErrorCode()
{
    QMutexLocker lock(&apiCallLock());
    // Bound directly and not through callInt, which would clear the stored reason before it could
    // be examined.
    const HandleIntFn fn = binding().get<HandleIntFn>(EErrorCode);
    if (!fn)
        return ApiBindingErrorCode;
    // A failed binding of the call before still explains the failure.
    return binding().failure().isEmpty() ? fn(g_handle) : ApiBindingErrorCode;
}

// Returns null for an empty text, otherwise a pointer into the shared buffer. A caller must copy
// the text while it still holds the call lock, since the inner text lock ends with this function.
// The locks are taken in the order call lock, then text lock; the reverse order elsewhere could
// deadlock.
const char *apiErrorText()
{
    QMutexLocker lock(&apiCallLock());
    std::lock_guard<std::mutex> textLock(errorTextLock());
    // Removes the previous text and provides the terminating zero for the copy below, which takes
    // at most ApiErrorTextSize - 1 bytes and no terminator.
    std::memset(g_errorText, 0, sizeof g_errorText);
    const ErrorTextFn fn = binding().get<ErrorTextFn>(EErrorText);
    if (!fn || !binding().failure().isEmpty()) {
        const QByteArray &why = binding().failure();
        std::memcpy(g_errorText, why.constData(),
            size_t(qMin<qsizetype>(why.size(), ApiErrorTextSize - 1)));
    } else {
        fn(g_handle, g_errorText, ApiErrorTextSize);
    }
    g_errorText[ApiErrorTextSize - 1] = '\0';
    // The text may repeat an argument that holds a secret, and EDIABAS cut it to its buffer
    // before we could mask it: a text that fills the buffer was cut, and a secret split at the
    // cut is masked too, before anyone reads it.
    if (!platform::SecretValues::isEmpty()) {
        const bool cut = std::strlen(g_errorText) == size_t(ApiErrorTextSize - 1);
        const std::string masked = cut ? platform::SecretValues::maskCutEnd(g_errorText)
                                       : platform::SecretValues::mask(std::string(g_errorText));
        // Cleared again because the masked text may be shorter: memcpy adds no terminator, so the
        // end of the unmasked text would otherwise remain readable behind it.
        std::memset(g_errorText, 0, sizeof g_errorText);
        std::memcpy(
            g_errorText, masked.data(), std::min(masked.size(), size_t(ApiErrorTextSize - 1)));
    }
    return g_errorText[0] ? g_errorText : nullptr;
}

int apiSetConfig(const char *name, const char *value)
{
    return callInt<SetConfigFn>(ESetConfig, 0, name, value);
}

// As with the other result readers, count is not written when binding fails, so check for 0 before
// using it.
int apiResultSets(uint16_t *count)
{
    return callInt<ResultSetsFn>(EResultSets, 0, count);
}

int apiResultNumber(uint16_t *count, uint16_t set)
{
    return callInt<ResultNumberFn>(EResultNumber, 0, count, set);
}

// No buffer size is passed to the library, so the caller must provide room for the longest name it
// can deliver.
int apiResultName(char *buffer, uint16_t index, uint16_t set)
{
    return callInt<ResultNameFn>(EResultName, 0, buffer, index, set);
}

int apiResultFormat(int32_t *format, const char *result, uint16_t set)
{
    return callInt<ResultFormatFn>(EResultFormat, 0, format, result, set);
}

// Here too the library is not told the size of buffer; the caller has to make it large enough for
// the formatted text.
int apiResultText(char *buffer, const char *result, uint16_t set, const char *format)
{
    return callInt<ResultTextFn>(EResultText, 0, buffer, result, set, format);
}

int apiResultChar(int8_t *value, const char *result, uint16_t set)
{
    // Entry and value type form a pair in each of these readers. Changing only one would make the
    // library write a different number of bytes than the variable holds.
    return callInt<ResultValueFn<int8_t>>(EResultChar, 0, value, result, set);
}

int apiResultByte(uint8_t *value, const char *result, uint16_t set)
{
    return callInt<ResultValueFn<uint8_t>>(EResultByte, 0, value, result, set);
}

int apiResultInt(int16_t *value, const char *result, uint16_t set)
{
    return callInt<ResultValueFn<int16_t>>(EResultInt, 0, value, result, set);
}

int apiResultWord(uint16_t *value, const char *result, uint16_t set)
{
    return callInt<ResultValueFn<uint16_t>>(EResultWord, 0, value, result, set);
}

int apiResultLong(int32_t *value, const char *result, uint16_t set)
{
    return callInt<ResultValueFn<int32_t>>(EResultLong, 0, value, result, set);
}

int apiResultDWord(uint32_t *value, const char *result, uint16_t set)
{
    return callInt<ResultValueFn<uint32_t>>(EResultDWord, 0, value, result, set);
}

int apiResultReal(double *value, const char *result, uint16_t set)
{
    return callInt<ResultValueFn<double>>(EResultReal, 0, value, result, set);
}

// length is passed only as a pointer, with no separate capacity, so buffer must hold the largest
// block the library may write.
int apiResultBinary(uint8_t *buffer, uint16_t *length, const char *result, uint16_t set)
{
    return callInt<ResultBinaryFn>(EResultBinary, 0, buffer, length, result, set);
}

namespace {

// Has no state of its own: handle, binding and error text are global, so two objects would share
// one EDIABAS session. Code that takes an EdiabasApi reference, such as EcuDetectWorker, can be
// given another implementation instead.
class LibraryEdiabasApi : public EdiabasApi
{
public:
    // Hands out the very mutex the single calls use, so holding it keeps other threads' calls out
    // of a sequence.
    std::recursive_mutex &callLock() override { return apiCallLock(); }
    int init() override { return apiInit(); }
    void end() override { apiEnd(); }
    // Does not take the call lock, so it returns at once even while another thread holds a long
    // sequence.
    uint64_t endCount() const override { return apiEndCount(); }
    void job(const char *ecu, const char *jobName, const char *argument,
        const char *resultFilter) override
    {
        apiJob(ecu, jobName, argument, resultFilter);
    }
    int state() override { return apiState(); }
    void breakJob() override { apiBreak(); }
    int errorCode() override { return apiErrorCode(); }
    // The pointer leads into the process-wide buffer; copy the text before releasing callLock().
    const char *errorText() override { return apiErrorText(); }
    int setConfig(const char *name, const char *value) override
    {
        return apiSetConfig(name, value);
    }
    int resultSets(uint16_t *count) override { return apiResultSets(count); }
    int resultNumber(uint16_t *count, uint16_t set) override { return apiResultNumber(count, set); }
    int resultName(char *buffer, uint16_t index, uint16_t set) override
    {
        return apiResultName(buffer, index, set);
    }
    int resultFormat(int32_t *format, const char *result, uint16_t set) override
    {
        return apiResultFormat(format, result, set);
    }
    int resultText(char *buffer, const char *result, uint16_t set, const char *format) override
    {
        return apiResultText(buffer, result, set, format);
    }
    int resultChar(int8_t *value, const char *result, uint16_t set) override
    {
        return apiResultChar(value, result, set);
    }
    int resultByte(uint8_t *value, const char *result, uint16_t set) override
    {
        return apiResultByte(value, result, set);
    }
    int resultInt(int16_t *value, const char *result, uint16_t set) override
    {
        return apiResultInt(value, result, set);
    }
    int resultWord(uint16_t *value, const char *result, uint16_t set) override
    {
        return apiResultWord(value, result, set);
    }
    int resultLong(int32_t *value, const char *result, uint16_t set) override
    {
        return apiResultLong(value, result, set);
    }
    int resultDWord(uint32_t *value, const char *result, uint16_t set) override
    {
        return apiResultDWord(value, result, set);
    }
    int resultReal(double *value, const char *result, uint16_t set) override
    {
        return apiResultReal(value, result, set);
    }
    int resultBinary(uint8_t *buffer, uint16_t *length, const char *result, uint16_t set) override
    {
        return apiResultBinary(buffer, length, result, set);
    }
};

} // namespace

// Created on the first call; C++ makes the initialisation of a local static safe against several
// threads arriving at once.
EdiabasApi &EdiabasApi::library()
{
    // Never destroyed, like the binding: threads may still call while the process exits.
    static EdiabasApi *api = new LibraryEdiabasApi;
    return *api;
}
