#pragma once
// How long a test waits for an event before it calls the event lost. The bound ends only a test
// that hangs, so it is never tuned to what a quiet machine takes: a busy one may run every test
// several times slower. One factor for the whole suite stretches every bound, and CTest's time-out
// of each test with it (tests/waitfactor.cmake): MORVA_TEST_WAIT_FACTOR, a whole number from 1 to
// 20, 1 when unset, which scripts/test.sh and scripts/stress.sh set from the load they put on the
// machine. A deadline a test sets for the product (a probe's or a read's time-out) bounds a wait of
// the test as well and is stretched alike; a literal is left only where it is the point (the lapse
// the test checks), marked "// literal wait: <why>" for scripts/waitcheck.py.

#include <QtGlobal>

#include <limits>

namespace morvatest {

inline int waitFactor()
{
    static const int factor = [] {
        bool ok = false;
        const int value = qEnvironmentVariableIntValue("MORVA_TEST_WAIT_FACTOR", &ok);
        return ok && value >= 1 ? qMin(value, 20) : 1;
    }();
    return factor;
}

// The bound of a wait that takes ms on the machine the suite was written for.
inline int waitBound(int ms)
{
    const qint64 scaled = qint64(ms) * waitFactor();
    return int(qMin<qint64>(scaled, std::numeric_limits<int>::max()));
}

} // namespace morvatest
