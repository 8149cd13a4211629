#pragma once
// Qt Test's QTRY_ macros without a time of their own give their condition 5 s, which a loaded
// machine running instrumented code overruns while the condition is on its way (a window's loader
// thread took 6.5 s there). What the wait bounds is only how long a failure takes to show, so the
// tests give every such condition 30 s. The tests' precompiled headers hold this after QtTest, and
// QtTest's include guard keeps a test's own later #include <QtTest> from undoing it.
//
// Qt Test also looks at the condition only every 50 ms, each look after a full 50 ms of waiting:
// a condition met after a millisecond still costs 50, and a test of a few dozen such waits spends
// most of its time asleep. Here the condition is looked at after every pass of the event loop, with a
// pause between passes that starts at a millisecond and grows to ten while the wait goes on.
//
// Every bound, the 30 s and a test's own, is stretched by the suite's wait factor (waitbound.h).

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtTest/qtestcase.h>

#include "waitbound.h"

namespace morvatest {

// Delivers what is due on this thread, deferred deletes included.
inline void tryDeliver()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// One pass of a QTRY_ wait that has waited elapsedMs so far: delivers, then pauses.
inline void tryPass(qint64 elapsedMs)
{
    tryDeliver();
    // literal wait: the pause between two looks of a QTRY_ wait, whose bound is stretched
    QTest::qSleep(int(qMin<qint64>(10, 1 + elapsedMs / 20)));
}

inline QElapsedTimer startedClock()
{
    QElapsedTimer clock;
    clock.start();
    return clock;
}

// The wait of a helper that cannot use QTRY_ (it returns a value): delivers events until done()
// holds or the stretched bound of ms passed. Returns done()'s last answer, which the caller checks.
template <typename Done> bool waitUntil(Done done, int ms)
{
    if (done())
        return true;
    tryDeliver();
    const int bound = waitBound(ms);
    const QElapsedTimer clock = startedClock();
    for (qint64 waited = 0; !done(); waited = clock.elapsed()) {
        if (waited >= bound)
            return false;
        tryPass(waited);
    }
    return true;
}

} // namespace morvatest

// The same contract as Qt's: qt_test_i holds the milliseconds waited once the loop ends.
#undef QTRY_LOOP_IMPL
#define QTRY_LOOP_IMPL(expr, timeoutValue, step)                                                   \
    if (!(expr)) {                                                                                 \
        morvatest::tryDeliver();                                                                   \
    }                                                                                              \
    int qt_test_i = 0;                                                                             \
    for (const QElapsedTimer qt_test_clock = morvatest::startedClock(); qt_test_i < (timeoutValue) \
         && !(QTest::runningTest() && QTest::currentTestFailed()) && !(expr);                      \
         qt_test_i = int(qt_test_clock.elapsed())) {                                               \
        morvatest::tryPass(qt_test_i);                                                             \
    }

#undef QTRY_IMPL
#define QTRY_IMPL(expr, timeout)                                                                   \
    const int qt_test_timeoutValue = morvatest::waitBound(timeout);                                \
    {QTRY_LOOP_IMPL(expr, qt_test_timeoutValue, 0)} QTRY_TIMEOUT_DEBUG_IMPL(                       \
        expr, qt_test_timeoutValue, 0)

#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 30000)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression)                                                      \
    QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, 30000)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, 30000)
