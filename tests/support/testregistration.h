#pragma once
// A test of a program that holds several (testregistry.h, testmain.cpp).

namespace morvatest {

using TestRun = int (*)(int argc, char **argv);

// Adds a test to the program's list, run by main() when the program is called by that name.
struct TestRegistration
{
    TestRegistration(const char *name, TestRun run);
};

// Called before a test's object is made (testregistry.h). In the ThreadSanitizer tree it keeps the
// threads of Qt's global pool from expiring; elsewhere it does nothing (testmain.cpp).
void keepPoolThreads();

} // namespace morvatest
