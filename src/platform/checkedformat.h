#pragma once
// printf-style formatting through the C library's checked functions. With _FORTIFY_SOURCE, glibc
// checks a call of snprintf or fprintf (a size beyond the buffer, a "%n" in a format held in
// writable memory) only where the compiler can pass the variable arguments on (GCC, or C): a C++
// call compiled with clang reaches the unchecked function. The variants that take a va_list are
// checked in C++ under either compiler, so our formatting goes through them. Any thread.

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace platform {

// As std::snprintf.
[[gnu::format(printf, 3, 4)]] inline int formatInto(
    char *out, std::size_t size, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(out, size, format, arguments);
    va_end(arguments);
    return written;
}

// As std::fprintf.
[[gnu::format(printf, 2, 3)]] inline int writeFormatted(std::FILE *file, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vfprintf(file, format, arguments);
    va_end(arguments);
    return written;
}

} // namespace platform
