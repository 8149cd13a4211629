#pragma once
// A test of a program that holds several (testregistry.h, testmain.cpp).

namespace morvatest {

using TestRun = int (*)(int argc, char **argv);

// Adds a test to the program's list, run by main() when the program is called by that name.
struct TestRegistration
{
    TestRegistration(const char *name, TestRun run);
};

} // namespace morvatest
