// The entry points of the EDIABAS stand-in library, in the form the API client binds them:
// the handle first, then the caller's arguments. Each forwards to the one EdiabasSimulator.

#include "platform/ediabas_sim/ediabassimulator.h"

#include <cstdint>

// C linkage keeps the plain names that dlsym is asked for, and default visibility exports them
// even where the build hides other symbols.
#define API64_EXPORT extern "C" __attribute__((visibility("default")))

using ediabassim::EdiabasSimulator;
using ediabassim::SimResultValue;

namespace {
// Called inside the guarded lambdas, so an exception from creating the simulator on the first call
// is caught too.
EdiabasSimulator &sim()
{
    return EdiabasSimulator::instance();
}

// Nothing may unwind out of the library into the program that loaded it: a call that throws
// answers as failed (failed is what the call then returns).
template <typename Call> void guarded(Call call) noexcept
{
    try {
        call();
    } catch (...) {
    }
}

// Chosen over the void form by its two arguments. Result is deduced from failed alone, and what
// the call returns is converted to it.
template <typename Result, typename Call> Result guarded(Result failed, Call call) noexcept
{
    try {
        return call();
    } catch (...) {
        return failed;
    }
}
} // namespace

API64_EXPORT int __apiInit(unsigned int *handle)
{
    return guarded(0, [&] { return sim().init(handle); });
}

API64_EXPORT void __apiEnd(unsigned int handle)
{
    guarded([&] { sim().end(handle); });
}

API64_EXPORT void __apiJob(unsigned int handle, const char *ecu, const char *job,
    const char *argument, const char *resultFilter)
{
    guarded([&] { sim().job(handle, ecu, job, argument, resultFilter); });
}

API64_EXPORT int __apiState(unsigned int handle)
{
    // 3 is the state the simulator reports for an error. A fallback of 0 would read as busy and
    // keep a polling caller waiting.
    return guarded(3, [&] { return sim().state(handle); });
}

API64_EXPORT void __apiBreak(unsigned int handle)
{
    guarded([&] { sim().breakJob(handle); });
}

API64_EXPORT int __apiErrorCode(unsigned int handle)
{
    // The cast makes Result an int and not the enumeration. This code stands for whatever
    // exception was caught, not only for a failed allocation.
    return guarded(int(EdiabasSimulator::OutOfMemory), [&] { return sim().errorCode(handle); });
}

API64_EXPORT void __apiErrorText(unsigned int handle, char *buffer, int size)
{
    guarded([&] { sim().errorText(handle, buffer, size); });
}

API64_EXPORT int __apiSetConfig(unsigned int handle, const char *name, const char *value)
{
    return guarded(0, [&] { return sim().setConfig(handle, name, value); });
}

API64_EXPORT int __apiResultSets(unsigned int handle, unsigned short *count)
{
    return guarded(0, [&] { return sim().resultSets(handle, count); });
}

API64_EXPORT int __apiResultNumber(unsigned int handle, unsigned short *count, unsigned short set)
{
    return guarded(0, [&] { return sim().resultNumber(handle, count, set); });
}

// The call carries no buffer size: the simulator writes up to MaxText bytes, terminator included,
// so the caller's buffer must hold that many.
API64_EXPORT int __apiResultName(
    unsigned int handle, char *buffer, unsigned short index, unsigned short set)
{
    return guarded(0, [&] { return sim().resultName(handle, buffer, index, set); });
}

API64_EXPORT int __apiResultFormat(
    unsigned int handle, int *format, const char *name, unsigned short set)
{
    return guarded(0, [&] { return sim().resultFormat(handle, format, name, set); });
}

API64_EXPORT int __apiResultText(
    unsigned int handle, char *buffer, const char *name, unsigned short set, const char *format)
{
    return guarded(0, [&] { return sim().resultText(handle, buffer, name, set, format); });
}

namespace {
// Shared body of the numeric getters. The value travels as a double, which holds each 32-bit
// integer exactly, and is cast to the caller's type at the end. On failure *out keeps its old
// content. The format passed must match T, since casting a double that lies outside T's range is
// undefined.
template <typename T>
int typedResult(
    unsigned int handle, const char *call, int format, T *out, const char *name, unsigned short set)
{
    double value = 0;
    const int ok
        = guarded(0, [&] { return sim().resultValue(handle, call, format, &value, name, set); });
    if (ok && out)
        *out = static_cast<T>(value);
    return ok;
}
} // namespace

// The name handed on is used for the trace line only; the format constant decides the conversion.
API64_EXPORT int __apiResultChar(
    unsigned int handle, int8_t *value, const char *name, unsigned short set)
{
    return typedResult(handle, "apiResultChar", SimResultValue::Char, value, name, set);
}

API64_EXPORT int __apiResultByte(
    unsigned int handle, uint8_t *value, const char *name, unsigned short set)
{
    return typedResult(handle, "apiResultByte", SimResultValue::Byte, value, name, set);
}

API64_EXPORT int __apiResultInt(
    unsigned int handle, int16_t *value, const char *name, unsigned short set)
{
    return typedResult(handle, "apiResultInt", SimResultValue::Integer, value, name, set);
}

API64_EXPORT int __apiResultWord(
    unsigned int handle, uint16_t *value, const char *name, unsigned short set)
{
    return typedResult(handle, "apiResultWord", SimResultValue::Word, value, name, set);
}

API64_EXPORT int __apiResultLong(
    unsigned int handle, int32_t *value, const char *name, unsigned short set)
{
    return typedResult(handle, "apiResultLong", SimResultValue::Long, value, name, set);
}

API64_EXPORT int __apiResultDWord(
    unsigned int handle, uint32_t *value, const char *name, unsigned short set)
{
    return typedResult(handle, "apiResultDWord", SimResultValue::DWord, value, name, set);
}

// Here the final cast changes nothing: the value is a double all the way.
API64_EXPORT int __apiResultReal(
    unsigned int handle, double *value, const char *name, unsigned short set)
{
    return typedResult(handle, "apiResultReal", SimResultValue::Real, value, name, set);
}

// No capacity is passed in. The simulator refuses data longer than MaxBinary, so a buffer of that
// size is enough.
API64_EXPORT int __apiResultBinary(unsigned int handle, unsigned char *buffer,
    unsigned short *length, const char *name, unsigned short set)
{
    return guarded(0, [&] { return sim().resultBinary(handle, buffer, length, name, set); });
}
