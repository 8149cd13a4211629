#include "scripting/host/scripthostconfinement.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// What a call's argument must be for the call to pass.
enum class Check {
    None, // any
    HasBits, // the argument's low word holds every bit of value
    Equals, // the argument's low word is value
    Self, // the argument's low word is the host's own process id
    Zero, // the whole argument is 0 (a null pointer)
};

struct Allowed
{
    long number;
    Check check = Check::None;
    int argument = 0;
    quint32 value = 0;
};

// Every system call the host makes once its engine is built, by family. Anything else fails with
// EPERM: opening, making or removing files of any kind (open, openat, creat, mkdir, unlink,
// rename, ...), sockets, starting programs (execve), new processes, signals to other processes,
// tracing, io_uring (which would open files and sockets without the calls above), memfd_create,
// raising a limit. Calls that read a path the host does not need (stat of a name, readlink) fail
// too: the host has no business with names. Traced under the filter, the engine makes no other
// call than these but memfd_create, with which it names its heap and JIT pages where it can: on
// the refusal it maps anonymous memory, as it does on kernels without memfd.
const Allowed kAllowed[] = {
    // The descriptors it holds: its channel (3), the standard three and /proc/self/statm opened
    // before the lock-down. Reading, writing, waiting for and closing them; fcntl for its flags;
    // stat of an open descriptor only (glibc's fstat is newfstatat with an empty name).
    {SYS_read},
    {SYS_write},
    {SYS_readv},
    {SYS_writev},
    {SYS_pread64},
    {SYS_recvfrom},
    {SYS_sendto},
    {SYS_recvmsg},
    {SYS_sendmsg},
    {SYS_close},
    {SYS_lseek},
    {SYS_fcntl},
    {SYS_fstat},
    {SYS_newfstatat, Check::HasBits, 3, AT_EMPTY_PATH},
    {SYS_statx, Check::HasBits, 2, AT_EMPTY_PATH},
    {SYS_ppoll},
#ifdef SYS_poll
    {SYS_poll},
#endif
    // Memory: the engine's heap and its code (the JIT maps pages executable), bounded by RLIMIT_AS.
    {SYS_brk},
    {SYS_mmap},
    {SYS_munmap},
    {SYS_mprotect},
    {SYS_mremap},
    {SYS_madvise},
    {SYS_membarrier},
    // Threads of this process, and how they wait for each other. clone passes only with
    // CLONE_THREAD: a new process is refused here, not by RLIMIT_NPROC, which counts every
    // process of the user (the program's own and the user's other programs), so a bound the host
    // would keep to would also fail its own threads. clone3 hides its flags from the filter behind
    // a pointer: ENOSYS makes glibc fall back to clone, whose flags the filter reads.
    {SYS_clone, Check::HasBits, 0, CLONE_THREAD | CLONE_VM},
    {SYS_futex},
#ifdef SYS_futex_waitv
    {SYS_futex_waitv},
#endif
    {SYS_set_robust_list},
    {SYS_set_tid_address},
    {SYS_rseq},
    {SYS_sched_yield},
    {SYS_sched_getaffinity},
    {SYS_getpid},
    {SYS_gettid},
    {SYS_prctl, Check::Equals, 0, PR_SET_NAME},
    // Clocks, sleeps and randomness (the engine's Math.random and hash seeds).
    {SYS_clock_gettime},
    {SYS_clock_getres},
    {SYS_clock_nanosleep},
    {SYS_nanosleep},
    {SYS_gettimeofday},
    {SYS_getrandom},
    // Signals: its handlers and masks, and signals to itself only (raise, abort, a thread's own).
    {SYS_rt_sigaction},
    {SYS_rt_sigprocmask},
    {SYS_rt_sigreturn},
    {SYS_sigaltstack},
    {SYS_kill, Check::Self, 0},
    {SYS_tgkill, Check::Self, 0},
    // Its limits, read only: the fatal-signal handler asks for its memory bound.
#ifdef SYS_getrlimit
    {SYS_getrlimit},
#endif
    {SYS_prlimit64, Check::Zero, 2},
    {SYS_getrusage},
    // Its end.
    {SYS_exit},
    {SYS_exit_group},
};

constexpr quint32 Refused = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
constexpr quint32 Missing = SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);

constexpr quint32 argumentLow(int index)
{
    return quint32(offsetof(seccomp_data, args) + index * sizeof(quint64));
}

// The BPF program of the table: the architecture first (another one's numbers mean other calls),
// then one block a row.
std::vector<sock_filter> filterProgram()
{
#if defined(__x86_64__)
    constexpr quint32 Arch = AUDIT_ARCH_X86_64;
#else
    constexpr quint32 Arch = AUDIT_ARCH_AARCH64;
#endif
    std::vector<sock_filter> program{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, Arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, quint32(SYS_clone3), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, Missing),
    };
    const quint32 self = quint32(getpid());
    for (const Allowed &row : kAllowed) {
        std::vector<sock_filter> test;
        switch (row.check) {
        case Check::None:
            break;
        case Check::HasBits:
            test = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argumentLow(row.argument)),
                BPF_STMT(BPF_ALU | BPF_AND | BPF_K, row.value),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, row.value, 0, 1)};
            break;
        case Check::Equals:
        case Check::Self:
            test = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argumentLow(row.argument)),
                BPF_JUMP(
                    BPF_JMP | BPF_JEQ | BPF_K, row.check == Check::Self ? self : row.value, 0, 1)};
            break;
        case Check::Zero:
            // Both words: the low one 0 jumps over the refusal to the high one's test.
            test = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argumentLow(row.argument)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
                BPF_STMT(BPF_RET | BPF_K, Refused),
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argumentLow(row.argument) + 4),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1)};
            break;
        }
        // Not this call: on to the next row. This call: its test, then allowed or refused (the
        // test's last jump skips the allowance when it fails).
        const std::size_t block = test.empty() ? 1 : test.size() + 2;
        program.push_back(
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, quint32(row.number), 0, quint8(block)));
        program.insert(program.end(), test.begin(), test.end());
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        if (!test.empty())
            program.push_back(BPF_STMT(BPF_RET | BPF_K, Refused));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, Refused));
    return program;
}

// Landlock's file-system rights, by the ABI that brought them: 1 the first thirteen, 2 REFER,
// 3 TRUNCATE, 5 IOCTL_DEV. Named by value: the kernel decides what it knows, not our headers.
quint64 fileSystemRights(int abi)
{
    quint64 rights = (quint64(1) << 13) - 1;
    if (abi >= 2)
        rights |= quint64(1) << 13;
    if (abi >= 3)
        rights |= quint64(1) << 14;
    if (abi >= 5)
        rights |= quint64(1) << 15;
    return rights;
}

struct LandlockRuleset
{
    quint64 handledAccessFs;
    quint64 handledAccessNet; // ABI 4: TCP bind and connect
    quint64 scoped; // ABI 6: abstract UNIX sockets and signals outside the domain
};

// A ruleset that handles every right and allows none: no file is opened, made, removed or
// executed, no TCP port bound or connected, no signal sent outside the host. Its descriptor, and
// the ABI, or -1 when the kernel has no Landlock (or it is turned off).
int landlockRuleset(int *abiOut)
{
    constexpr unsigned VersionFlag = 1; // LANDLOCK_CREATE_RULESET_VERSION
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, VersionFlag);
    *abiOut = abi > 0 ? int(abi) : 0;
    if (abi <= 0)
        return -1;
    LandlockRuleset ruleset{fileSystemRights(int(abi)), abi >= 4 ? quint64(3) : 0,
        abi >= 6 ? quint64(3) : 0};
    const std::size_t size = abi >= 6 ? sizeof ruleset
        : abi >= 4                    ? offsetof(LandlockRuleset, scoped)
                                      : offsetof(LandlockRuleset, handledAccessNet);
    return int(syscall(SYS_landlock_create_ruleset, &ruleset, size, 0));
}

// Restricting the threads other than the caller: each is sent RestrictSignal and restricts itself
// in the handler (no_new_privs first, which Landlock asks of an unprivileged thread), then says so
// in the table below. Async-signal-safe: system calls and lock-free atomics only.
constexpr int MaxThreads = 64;
int g_ruleset = -1;
std::atomic<int> g_answered{0};
std::atomic<int> g_refused{0};
std::atomic<pid_t> g_answeredBy[MaxThreads];

void restrictThisThread(int)
{
    const int saved = errno;
    const bool restricted = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
        && syscall(SYS_landlock_restrict_self, g_ruleset, 0) == 0;
    if (!restricted)
        g_refused.fetch_add(1);
    const int slot = g_answered.fetch_add(1);
    if (slot < MaxThreads)
        g_answeredBy[slot].store(pid_t(syscall(SYS_gettid)));
    errno = saved;
}

bool threadAnswered(pid_t tid)
{
    const int answered = std::min(g_answered.load(), MaxThreads);
    for (int i = 0; i < answered; ++i) {
        if (g_answeredBy[i].load() == tid)
            return true;
    }
    return false;
}

bool threadGone(pid_t pid, pid_t tid)
{
    return syscall(SYS_tgkill, pid, tid, 0) != 0 && errno == ESRCH;
}

// The other threads listed in /proc/self/task now.
std::vector<pid_t> otherThreads(DIR *tasks, pid_t self)
{
    std::vector<pid_t> threads;
    rewinddir(tasks);
    while (const dirent *entry = readdir(tasks)) {
        const pid_t tid = pid_t(std::atoi(entry->d_name));
        if (tid > 0 && tid != self)
            threads.push_back(tid);
    }
    return threads;
}

// Restricts every thread of the host with ruleset, the calling thread last: each thread listed is
// asked and waited for (one that ended meanwhile needs nothing), and the list is read again until
// it shows no thread not yet asked (a thread made by one not yet restricted is unrestricted). The
// threads restricted, or 0 when one could not be (it refused, did not answer, or the threads kept
// coming).
int restrictEveryThread(int ruleset)
{
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    g_ruleset = ruleset;
    const int signal = SIGRTMIN;
    struct sigaction action = {};
    action.sa_handler = restrictThisThread;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction previous = {};
    sigaction(signal, &action, &previous);
    const pid_t pid = getpid();
    const pid_t self = pid_t(syscall(SYS_gettid));
    std::vector<pid_t> asked;
    bool whole = false;
    for (int pass = 0; pass < 8; ++pass) {
        std::vector<pid_t> fresh;
        for (const pid_t tid : otherThreads(tasks, self)) {
            if (std::find(asked.begin(), asked.end(), tid) == asked.end())
                fresh.push_back(tid);
        }
        if (fresh.empty()) {
            whole = true;
            break;
        }
        if (asked.size() + fresh.size() > std::size_t(MaxThreads))
            break;
        for (const pid_t tid : fresh) {
            asked.push_back(tid);
            syscall(SYS_tgkill, pid, tid, signal);
        }
        // A thread that blocks the signal never answers: given up after two seconds.
        bool waiting = true;
        for (int waited = 0; waiting && waited < 2000; ++waited) {
            waiting = std::any_of(fresh.begin(), fresh.end(),
                [pid](pid_t tid) { return !threadAnswered(tid) && !threadGone(pid, tid); });
            if (waiting) {
                const timespec millisecond{0, 1000000};
                nanosleep(&millisecond, nullptr);
            }
        }
        if (waiting)
            break;
    }
    sigaction(signal, &previous, nullptr);
    closedir(tasks);
    if (!whole || g_refused.load() != 0 || syscall(SYS_landlock_restrict_self, ruleset, 0) != 0)
        return 0;
    return std::min(g_answered.load(), MaxThreads) + 1;
}

} // namespace

void ScriptHostConfinement::limit(qint64 addressSpaceBytes)
{
    // A write to a regular file (the standard output or error redirected to one) fails with
    // EFBIG instead of ending the host with SIGXFSZ.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit none{0, 0};
    setrlimit(RLIMIT_FSIZE, &none);
    const rlimit descriptors{MaxDescriptors, MaxDescriptors};
    setrlimit(RLIMIT_NOFILE, &descriptors);
    if (addressSpaceBytes <= 0)
        return;
    const int statm = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    char text[64] = {};
    const ssize_t n = statm < 0 ? -1 : pread(statm, text, sizeof text - 1, 0);
    if (statm >= 0)
        close(statm);
    quint64 pages = 0;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
        pages = pages * 10 + quint64(text[i] - '0');
    const rlim_t bound = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + rlim_t(addressSpaceBytes);
    const rlimit addressSpace{bound, bound};
    setrlimit(RLIMIT_AS, &addressSpace);
}

ScriptHostConfinement::Locked ScriptHostConfinement::lockDown()
{
    Locked locked;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        locked.failure = "no_new_privs was refused";
        return locked;
    }
    int abi = 0;
    const int ruleset = landlockRuleset(&abi);
    if (ruleset >= 0) {
        locked.landlockThreads = restrictEveryThread(ruleset);
        close(ruleset);
        if (locked.landlockThreads == 0) {
            locked.failure = "Landlock could not restrict every thread";
            return locked;
        }
        locked.landlockAbi = abi;
    }
#if defined(__x86_64__) || defined(__aarch64__)
    std::vector<sock_filter> program = filterProgram();
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    // Every thread at once, or none: a thread that cannot take it fails the call.
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) != 0) {
        locked.failure = "the kernel refused its system-call filter";
        return locked;
    }
    locked.whole = true;
#else
    locked.failure = "no system-call filter for this processor";
#endif
    return locked;
}
