#pragma once
// The test classes of a folder are linked into one program (morva_add_test in cmake/Morva.cmake):
// linking is most of what a program of a few hundred lines costs to build. Each class's
// QTEST_MAIN, QTEST_GUILESS_MAIN or QTEST_APPLESS_MAIN therefore registers, under the test's name,
// what Qt Test's main() would have done, and the program's own main (testmain.cpp) runs the test
// it is called as: build/tests/<test> is a link to the folder's program, and CTest runs each test
// through its link. A test with a main() of its own stays a program of its own.
//
// The tests' precompiled headers hold this after QtTest, whose include guard keeps a test's own
// #include <QtTest> from bringing Qt's definition back.

#include "testregistration.h"

#include <QtTest/QtTest>

// MORVA_TEST_NAME, the test's name, comes from morva_add_test. Several tests may compile as one
// file (a batch of a folder's tests): the runner of each has a namespace of its own.
#define MORVA_TEST_JOIN_(a, b) a##b
#define MORVA_TEST_JOIN(a, b) MORVA_TEST_JOIN_(a, b)
#define MORVA_TEST_RUNNER_NAMESPACE MORVA_TEST_JOIN(morvaTestRunner, __COUNTER__)

#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...)                                                        \
    namespace {                                                                                    \
    namespace MORVA_TEST_RUNNER_NAMESPACE {                                                        \
    int morvaRunTest(int argc, char *argv[])                                                       \
    {                                                                                              \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                         \
        __VA_ARGS__                                                                                \
        morvatest::keepPoolThreads();                                                              \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }                                                                                              \
    const morvatest::TestRegistration morvaTestRegistration(MORVA_TEST_NAME, &morvaRunTest);       \
    }                                                                                              \
    }
