// main() of a program that holds several tests (testregistry.h): it runs the test named by the
// name it was called as (the test's link in build/tests), or by its first argument.

#include "testregistration.h"

#include "sanitizers.h"

#include <QThreadPool>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

std::map<std::string, morvatest::TestRun> &registeredTests()
{
    static std::map<std::string, morvatest::TestRun> tests;
    return tests;
}

std::string baseName(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

} // namespace

morvatest::TestRegistration::TestRegistration(const char *name, TestRun run)
{
    if (!registeredTests().emplace(name, run).second) {
        std::fprintf(stderr, "two tests are named %s in one program\n", name);
        std::abort();
    }
}

// Qt's global pool hands a thread between the pool's owner and the thread itself through Qt's own
// futex lock, which ThreadSanitizer cannot see in a Qt not built with it. A thread idle for the
// pool's expiry time (30 s) ends by itself; the pool later restarts it, or deletes it at its
// tear-down, having seen its end only under that lock, and frees there what the thread allocated
// (its event-loop stack, the pool's lists): reported as a race of Qt's with itself, with no frame
// of ours and none of Qt's named. In the ThreadSanitizer tree the pool's threads are kept until the
// tear-down, where the pool wakes each and waits for its end on a wait condition the sanitizer
// sees. Whatever runs on the pool's threads stays in view.
void morvatest::keepPoolThreads()
{
#if defined(MORVA_TSAN)
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
#endif
}

int main(int argc, char **argv)
{
    const auto &tests = registeredTests();
    const auto called = tests.find(baseName(argv[0]));
    if (called != tests.end())
        return called->second(argc, argv);
    if (argc > 1) {
        const auto named = tests.find(argv[1]);
        if (named != tests.end()) {
            // The test sees itself called by its own name, its arguments after it.
            argv[1] = argv[0];
            return named->second(argc - 1, argv + 1);
        }
    }
    if (tests.size() == 1)
        return tests.begin()->second(argc, argv);
    std::fprintf(stderr, "usage: %s <test> [Qt Test arguments]\nthe tests of this program:\n",
        baseName(argv[0]).c_str());
    for (const auto &test : tests)
        std::fprintf(stderr, "  %s\n", test.first.c_str());
    return 2;
}
