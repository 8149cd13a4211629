// morva-scripthost: runs the scripts of one script runner of the program, in a process of its own
// that the program can limit and kill. It talks to the program over file descriptor 3 only
// (ScriptHostBridge); after start-up it gives up opening files and sockets and starting programs
// where the kernel offers that (no_new_privs and a seccomp filter), and when it dies of a signal it
// first tells the program whether its memory bound was the cause.

#include "scripting/host/scripthostbridge.h"

#include "scripting/scripthostframes.h"

#include <QCoreApplication>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int Channel = 3;

// Opened before the lock-down: the signal handler reads the process's size here.
int g_statm = -1;
// The frames the signal handler writes, made before anything can go wrong.
QByteArray g_outOfMemoryFrame;
QByteArray g_crashFrame;

// The pages of address space in use, from /proc/self/statm; -1 when unknown. Async-signal-safe.
long addressSpacePages()
{
    if (g_statm < 0)
        return -1;
    char text[64];
    const ssize_t n = pread(g_statm, text, sizeof text - 1, 0);
    if (n <= 0)
        return -1;
    long pages = 0;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
        pages = pages * 10 + (text[i] - '0');
    return pages;
}

// Says why the host dies before it does: out of memory when the address space is within 16 MB of
// its bound (an allocation beyond the bound failed), a crash otherwise.
void onFatalSignal(int signal)
{
    rlimit limit{};
    bool nearBound = false;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const long pages = addressSpacePages();
        const long pageSize = sysconf(_SC_PAGESIZE);
        nearBound = pages > 0
            && (rlim_t(pages) * rlim_t(pageSize) + (rlim_t(16) << 20) >= limit.rlim_cur
                || errno == ENOMEM);
    }
    const QByteArray &frame = nearBound ? g_outOfMemoryFrame : g_crashFrame;
    [[maybe_unused]] const ssize_t written
        = write(Channel, frame.constData(), size_t(frame.size()));
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void onOutOfMemory()
{
    [[maybe_unused]] const ssize_t written
        = write(Channel, g_outOfMemoryFrame.constData(), size_t(g_outOfMemoryFrame.size()));
    _exit(3);
}

// Refuses, with EPERM, every later call that would open a file, make a socket or start a program.
void lockDown()
{
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return;
#if defined(__x86_64__) || defined(__aarch64__)
#if defined(__x86_64__)
    constexpr quint32 Arch = AUDIT_ARCH_X86_64;
#else
    constexpr quint32 Arch = AUDIT_ARCH_AARCH64;
#endif
    const auto refuse = [](int number) {
        return std::array<sock_filter, 2>{
            sock_filter BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, quint32(number), 0, 1),
            sock_filter BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA))};
    };
    std::vector<sock_filter> program{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, Arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    const int refused[] = {
#ifdef SYS_open
        SYS_open,
#endif
#ifdef SYS_creat
        SYS_creat,
#endif
        SYS_openat,
        SYS_socket,
        SYS_socketpair,
        SYS_connect,
        SYS_bind,
        SYS_execve,
        SYS_execveat,
        SYS_ptrace,
#ifdef SYS_openat2
        SYS_openat2,
#endif
    };
    for (const int number : refused) {
        const auto pair = refuse(number);
        program.insert(program.end(), pair.begin(), pair.end());
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter);
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    if (fcntl(Channel, F_GETFD) < 0) {
        std::fprintf(
            stderr, "morva-scripthost: started without its channel; the program starts it\n");
        return 2;
    }
    // No core file when the engine aborts: writing out a host of a gigabyte takes the disk and
    // the program's wait for the host's end for seconds, and a script's heap is nobody's to keep.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    QCoreApplication app(argc, argv);
    g_outOfMemoryFrame
        = ScriptHostFrames::encode(QJsonObject{{QStringLiteral("type"), QStringLiteral("dying")},
            {QStringLiteral("why"), QStringLiteral("memory")}});
    g_crashFrame
        = ScriptHostFrames::encode(QJsonObject{{QStringLiteral("type"), QStringLiteral("dying")},
            {QStringLiteral("why"), QStringLiteral("crash")}});
    g_statm = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    std::set_new_handler(onOutOfMemory);
    for (const int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        ::signal(signal, onFatalSignal);
    ::signal(SIGPIPE, SIG_IGN);

    ScriptHostBridge bridge(Channel);
    if (!bridge.prepare())
        return 2;
    lockDown();
    bridge.serve();
    return 0;
}
