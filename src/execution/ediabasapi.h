#pragma once
// The EDIABAS API client: the one way the program talks to the EDIABAS library. Free functions
// that forward to the library's "__api..." entry points with the process's single API handle,
// plus the process-wide API lock. Code that runs jobs takes an EdiabasApi (below), whose
// library() instance is these functions, so that tests can hand it a scripted one. Callable from any thread; a caller holds apiCallLock() for a
// whole call sequence (apiInit with its apiSetConfig calls; one job from apiJob to the last read
// of its results, error code and error text; apiEnd) so sequences of threads never interleave:
//
//   QMutexLocker lock(&apiCallLock());
//   apiJob(ecu, job, argument, "");
//   ...
//   const char *text = apiErrorText(); // copy it before the lock is released
//
// The library is bound lazily at the first call: the module start-up loaded (EdiabasLib, see
// EdiabasLibraryLoader), else the one the system's normal library search finds (BMW mode, or no
// EdiabasLib file beside the executable). When it or an entry point is missing, calls fail
// instead of crashing: apiInit returns 0, apiState 3, apiErrorCode ApiBindingErrorCode with a text that says why.

#include <cstdint>
#include <mutex>

// EDIABAS API states as apiState returns them.
enum ApiState : int { APIBUSY = 0, APIREADY = 1, APIBREAK = 2, APIERROR = 3 };

// apiErrorCode when the library or one of its entry points could not be bound.
constexpr int ApiBindingErrorCode = 999;
// Sizes of the buffers the result getters fill: a result name or text (terminator included),
// and the bytes of a binary result (the longest value EDIABAS delivers; its length is 16 bits).
constexpr int ApiMaxResultText = 1024;
constexpr int ApiMaxBinary = 0x10000;
// Size of the error-text buffer behind apiErrorText, terminator included.
constexpr int ApiErrorTextSize = 256;

// The state's name: "APIBUSY", "APIREADY", "APIBREAK", "APIERROR"; "UNKNOWN" for other codes.
const char *apiStateName(int state);

int apiInit();
void apiEnd();
// How often apiEnd has run in this process, by any caller. A user that keeps the API open between
// its own sequences compares it with the count it saw at its apiInit: a change means someone else
// closed the API and it must be initialised again before the next call.
uint64_t apiEndCount();
void apiJob(const char *ecu, const char *job, const char *argument, const char *resultFilter);
int apiState();
void apiBreak();
int apiErrorCode();
// The library's error text in the process-wide buffer (at most 255 bytes), or null when empty.
const char *apiErrorText();
int apiSetConfig(const char *name, const char *value);
int apiResultSets(uint16_t *count);
int apiResultNumber(uint16_t *count, uint16_t set);
int apiResultName(char *buffer, uint16_t index, uint16_t set);
int apiResultFormat(int32_t *format, const char *result, uint16_t set);
int apiResultText(char *buffer, const char *result, uint16_t set, const char *format);
int apiResultChar(int8_t *value, const char *result, uint16_t set);
int apiResultByte(uint8_t *value, const char *result, uint16_t set);
int apiResultInt(int16_t *value, const char *result, uint16_t set);
int apiResultWord(uint16_t *value, const char *result, uint16_t set);
int apiResultLong(int32_t *value, const char *result, uint16_t set);
int apiResultDWord(uint32_t *value, const char *result, uint16_t set);
int apiResultReal(double *value, const char *result, uint16_t set);
int apiResultBinary(uint8_t *buffer, uint16_t *length, const char *result, uint16_t set);

// The process-wide API lock (recursive: the calls inside a sequence take it again). A standard
// mutex rather than QRecursiveMutex so that ThreadSanitizer sees the ordering it gives; use it
// with QMutexLocker or std::lock_guard alike.
std::recursive_mutex &apiCallLock();

// The EDIABAS API as the code that runs jobs sees it: the calls above and the lock a caller holds
// for a whole call sequence. library() forwards to the free functions (the real library); tests
// use a scripted one. Any thread, under the rules of the free functions above.
class EdiabasApi
{
public:
    virtual ~EdiabasApi() = default;

    // The library binding, shared by the whole process.
    static EdiabasApi &library();

    // Held for a whole call sequence; recursive.
    virtual std::recursive_mutex &callLock() = 0;

    virtual int init() = 0;
    virtual void end() = 0;
    // How often end() has run, by any user of this API (apiEndCount for the library).
    virtual uint64_t endCount() const = 0;
    virtual void job(
        const char *ecu, const char *job, const char *argument, const char *resultFilter)
        = 0;
    virtual int state() = 0;
    virtual void breakJob() = 0;
    virtual int errorCode() = 0;
    // Valid until the next errorText call; copy it before the lock is released. Null when empty.
    virtual const char *errorText() = 0;
    virtual int setConfig(const char *name, const char *value) = 0;
    virtual int resultSets(uint16_t *count) = 0;
    virtual int resultNumber(uint16_t *count, uint16_t set) = 0;
    virtual int resultName(char *buffer, uint16_t index, uint16_t set) = 0;
    virtual int resultFormat(int32_t *format, const char *result, uint16_t set) = 0;
    virtual int resultText(char *buffer, const char *result, uint16_t set, const char *format) = 0;
    virtual int resultChar(int8_t *value, const char *result, uint16_t set) = 0;
    virtual int resultByte(uint8_t *value, const char *result, uint16_t set) = 0;
    virtual int resultInt(int16_t *value, const char *result, uint16_t set) = 0;
    virtual int resultWord(uint16_t *value, const char *result, uint16_t set) = 0;
    virtual int resultLong(int32_t *value, const char *result, uint16_t set) = 0;
    virtual int resultDWord(uint32_t *value, const char *result, uint16_t set) = 0;
    virtual int resultReal(double *value, const char *result, uint16_t set) = 0;
    // buffer holds at least ApiMaxBinary bytes.
    virtual int resultBinary(uint8_t *buffer, uint16_t *length, const char *result, uint16_t set)
        = 0;
};
