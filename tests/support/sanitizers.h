#pragma once
// Which sanitizer instruments this build, the same under gcc (__SANITIZE_*__) and clang
// (__has_feature): MORVA_TSAN for ThreadSanitizer, MORVA_ASAN for AddressSanitizer.

#if defined(__SANITIZE_THREAD__)
#define MORVA_TSAN 1
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MORVA_ASAN 1
#endif
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) && !defined(MORVA_TSAN)
#define MORVA_TSAN 1
#endif
#if __has_feature(address_sanitizer) && !defined(MORVA_ASAN)
#define MORVA_ASAN 1
#endif
#endif
