/*
 * Makes a named system call, or a small group of them, in the calling process and turns the
 * outcome into text that a test can compare. The name selects a closure from a table, and each
 * closure that comes back gives 0 or an error number. A prefix on the name sends the closure to a
 * second thread instead, which must have been started beforehand. That thread and the asker share
 * one slot for the call and one for its outcome, under a mutex and a condition variable.
 */
#include "scripting/host/scripthosttrial.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// A call's outcome: 0 for success, else the errno it failed with.
using Call = std::function<int()>;

// Has to wrap the call directly, since anything run in between could change errno. A descriptor
// such as 5 gives 0; -1 with errno at EPERM gives EPERM.
int failure(long result)
{
    return result < 0 ? errno : 0;
}

const std::map<QString, Call> &calls()
{
    static const std::map<QString, Call> table{
        {QStringLiteral("open"),
            [] { return failure(::open("/proc/self/status", O_RDONLY | O_CLOEXEC)); }},
        {QStringLiteral("create"),
            [] {
                // With O_EXCL an existing file makes the call fail with EEXIST, so success means
                // that this very call created it.
                return failure(
                    ::open("/tmp/morva-trial", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            }},
        {QStringLiteral("socket"), [] { return failure(::socket(AF_INET, SOCK_STREAM, 0)); }},
        {QStringLiteral("socketpair"),
            [] {
                int pair[2];
                return failure(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
            }},
        {QStringLiteral("exec"),
            [] {
                char *const argv[] = {const_cast<char *>("/bin/true"), nullptr};
                // A successful execve does not return, because the new program replaces this
                // process; only an error ever reaches failure.
                return failure(::execve("/bin/true", argv, environ));
            }},
        {QStringLiteral("fork"),
            [] {
                const pid_t pid = ::fork();
                if (pid == 0)
                    _exit(0);
                // Reaps the child so that no zombie stays behind. After a failed fork this is
                // skipped, so errno is still fork's own when failure reads it.
                if (pid > 0)
                    ::waitpid(pid, nullptr, 0);
                return failure(pid);
            }},
        {QStringLiteral("spawn"),
            [] {
                pid_t pid = 0;
                char *const argv[] = {const_cast<char *>("/bin/true"), nullptr};
                // posix_spawn returns the error number itself instead of setting errno, so its
                // result is passed on without failure.
                const int error = ::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ);
                if (error == 0)
                    ::waitpid(pid, nullptr, 0);
                return error;
            }},
        {QStringLiteral("clone3"),
            [] {
                // A bare clone3 with no arguments: refused before the kernel reads them.
                return failure(::syscall(SYS_clone3, nullptr, 0));
            }},
        {QStringLiteral("thread"),
            [] {
                // std::thread reports a thread it could not start by throwing std::system_error,
                // whose code carries the error number. The join is needed because destroying a
                // joinable thread would end the process.
                try {
                    std::thread([] {}).join();
                    return 0;
                } catch (const std::system_error &error) {
                    return error.code().value();
                }
            }},
        {QStringLiteral("kill parent"), [] { return failure(::kill(::getppid(), 0)); }},
        {QStringLiteral("kill all"), [] { return failure(::kill(-1, 0)); }},
        {QStringLiteral("kill self"), [] { return failure(::kill(::getpid(), 0)); }},
        {QStringLiteral("io_uring"),
            [] {
                // Zeroed, so that a kernel which lets the call through finds no stray flags or
                // reserved values to reject.
                io_uring_params params{};
                return failure(::syscall(SYS_io_uring_setup, 1, &params));
            }},
        {QStringLiteral("memfd"), [] { return failure(::syscall(SYS_memfd_create, "trial", 0)); }},
        {QStringLiteral("ptrace"),
            [] { return failure(::ptrace(PTRACE_ATTACH, ::getppid(), nullptr, nullptr)); }},
        {QStringLiteral("unlink"), [] { return failure(::unlink("/tmp/morva-trial")); }},
        {QStringLiteral("rename"),
            [] { return failure(::rename("/tmp/morva-trial", "/tmp/morva-trial-2")); }},
        {QStringLiteral("mkdir"), [] { return failure(::mkdir("/tmp/morva-trial-dir", 0700)); }},
        {QStringLiteral("raise limit"),
            [] {
                // Raises the soft and the hard limit together. The kernel itself answers EPERM to
                // an unprivileged process whose hard limit is lower.
                const rlimit more{RLIM_INFINITY, RLIM_INFINITY};
                return failure(::setrlimit(RLIMIT_AS, &more));
            }},
        {QStringLiteral("dup"), [] { return failure(::dup(0)); }},
        {QStringLiteral("ioctl"),
            [] {
                // A character pushed into the terminal's input, as if the user typed it.
                const char typed = ' ';
                return failure(::ioctl(0, TIOCSTI, &typed));
            }},
        {QStringLiteral("memory"),
            [] {
                void *page = ::mmap(
                    nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                // mmap reports an error with MAP_FAILED, a pointer, so errno is read here and not
                // through failure.
                if (page == MAP_FAILED)
                    return errno;
                ::munmap(page, 4096);
                return 0;
            }},
        // An allocation that fails as Qt's containers fail (std::bad_alloc from their check of
        // malloc), and as the engine says it (a fatal message); each ends the host.
        {QStringLiteral("bad alloc"),
            [] {
                qBadAlloc();
                return 0;
            }},
        {QStringLiteral("fatal out of memory"),
            [] {
                // qFatal does not come back; the return after it only gives the lambda the int
                // that Call needs.
                qFatal("Out of memory in the engine's heap");
                return 0;
            }},
        {QStringLiteral("spin"),
            [] {
                // Until the processor-time bound ends the host.
                for (volatile quint64 i = 0;; ++i) { }
                return 0;
            }},
    };
    return table;
}

// The thread started before the lock-down, running one call at a time for attempt.
struct EarlyThread
{
    std::mutex mutex;
    // Serves both directions: the early thread waits on it for a call, the asker for an outcome.
    // Each side therefore waits with its own condition.
    std::condition_variable changed;
    bool started = false;
    Call call; // to run; empty when none waits
    // Empty from the hand-over until the call has returned.
    std::optional<int> outcome;
};

EarlyThread &earlyThread()
{
    static EarlyThread *thread = new EarlyThread; // never destroyed: its thread outlives main
    return *thread;
}

// Blocks until the early thread has run the call, or gives ESRCH when that thread was not started.
// Expects one asker at a time, as there is one slot each way.
int runOnEarlyThread(const Call &call)
{
    EarlyThread &early = earlyThread();
    std::unique_lock<std::mutex> lock(early.mutex);
    if (!early.started)
        return ESRCH;
    // Cleared before the hand-over, or the wait below would return at once with the outcome of the
    // call before.
    early.outcome.reset();
    early.call = call;
    early.changed.notify_all();
    early.changed.wait(lock, [&early] { return early.outcome.has_value(); });
    return *early.outcome;
}

} // namespace

void ScriptHostTrial::startEarlyThread()
{
    EarlyThread &early = earlyThread();
    // Set before the thread exists and without the mutex, so this must run before another thread
    // can call attempt.
    early.started = true;
    std::thread([&early] {
        std::unique_lock<std::mutex> lock(early.mutex);
        for (;;) {
            early.changed.wait(lock, [&early] { return bool(early.call); });
            // Empties the slot while taking the call, so the next wait does not find the same call
            // again.
            const Call call = std::exchange(early.call, Call());
            lock.unlock();
            const int outcome = call();
            lock.lock();
            early.outcome = outcome;
            early.changed.notify_all();
        }
    }).detach();
}

QString ScriptHostTrial::attempt(const QString &family)
{
    const QString early = QStringLiteral("early thread ");
    const bool onEarly = family.startsWith(early);
    const auto found = calls().find(onEarly ? family.mid(early.size()) : family);
    if (found == calls().end())
        return QStringLiteral("unknown");
    // The closure has already read errno on the thread it ran on, which matters because errno is
    // separate for each thread.
    const int error = onEarly ? runOnEarlyThread(found->second) : found->second();
    if (error == 0)
        return QStringLiteral("allowed");
    // A GNU extension that returns null for a number it does not know; the answer is then the
    // number in decimal.
    const char *name = strerrorname_np(error);
    return name ? QString::fromLatin1(name) : QString::number(error);
}
