#pragma once
// Qt Test's QTRY_ macros without a time of their own give their condition 5 s, which a loaded
// machine running instrumented code overruns while the condition is on its way (a window's loader
// thread took 6.5 s there). What the wait bounds is only how long a failure takes to show, so the
// tests give every such condition 30 s. The tests' precompiled headers hold this after QtTest, and
// QtTest's include guard keeps a test's own later #include <QtTest> from undoing it.

#include <QtTest/qtestcase.h>

#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 30000)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, 30000)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, 30000)
