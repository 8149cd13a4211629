#pragma once
// A call the window's thread may not wait for (a script run to its end) made on a thread of its
// own, while the test's thread goes on delivering its events; the call's answer once it came. Its
// bound (stretched by the suite's wait factor) is reached only by a hang, which ends the test
// program: a thread still inside the call cannot be left behind.

#include "trytimeout.h"

#include <QtCore/QtGlobal>

#include <atomic>
#include <thread>
#include <utility>

namespace morvatest {

template <typename Call> auto answerOffThread(Call call, int ms = 120000) -> decltype(call())
{
    decltype(call()) answer{};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        answer = call();
        done.store(true, std::memory_order_release);
    });
    if (!waitUntil([&] { return done.load(std::memory_order_acquire); }, ms))
        qFatal("a call made off the test's thread did not answer within %d ms", waitBound(ms));
    worker.join();
    return answer;
}

} // namespace morvatest
