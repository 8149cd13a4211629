// Linux half of CrashHandler: a sigaction handler that writes a text dump with async-signal-safe
// calls only (open/write/mkdir/clock_gettime/backtrace_symbols_fd), then re-raises the signal.
#ifndef _WIN32

#include "platform/crashhandler.h"

#include "platform/crashdumpname.h"
#include "platform/knownfolders.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char **environ;

namespace platform {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 128;
constexpr std::size_t kAltStackSize = 256 * 1024;

// Prepared by install(), only read by the handler.
char g_folder[PATH_MAX];
bool g_haveFolder = false;
long g_utcOffsetSeconds = 0;
// The thread writing a dump (0: none); a second crashing thread waits for the first to end the
// process, a crash inside the dump writer ends it at once.
std::atomic<long> g_dumpingThread{0};

void writeText(int fd, const char *text)
{
    std::size_t length = std::strlen(text);
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

void writeUnsigned(int fd, unsigned long long value, unsigned base)
{
    char buffer[32];
    char *p = buffer + sizeof buffer;
    *--p = '\0';
    do {
        const unsigned digit = static_cast<unsigned>(value % base);
        *--p = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
    } while (value != 0);
    if (base == 16) {
        *--p = 'x';
        *--p = '0';
    }
    writeText(fd, p);
}

void writeSigned(int fd, long long value)
{
    if (value < 0) {
        writeText(fd, "-");
        writeUnsigned(fd, static_cast<unsigned long long>(-(value + 1)) + 1, 10);
    } else {
        writeUnsigned(fd, static_cast<unsigned long long>(value), 10);
    }
}

const char *signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

// getenv is not on the async-signal-safe list; environ itself is just memory.
bool environmentDefines(const char *name)
{
    const std::size_t length = std::strlen(name);
    for (char **entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, name, length) == 0
            && ((*entry)[length] == '=' || (*entry)[length] == '\0'))
            return true;
    }
    return false;
}

// mkdir -p on a copy of the prepared folder; an existing folder is fine.
void createFolder(char *path)
{
    for (char *p = path + 1; *p; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        ::mkdir(path, 0700);
        *p = '/';
    }
    ::mkdir(path, 0700);
}

void copyFile(int fd, const char *path)
{
    const int in = ::open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(in, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        ssize_t done = 0;
        while (done < count) {
            const ssize_t written
                = ::write(fd, buffer + done, static_cast<std::size_t>(count - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                ::close(in);
                return;
            }
            done += written;
        }
    }
    ::close(in);
}

void writeDump(int signal, const siginfo_t *info)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const CrashDumpName::Time time
        = CrashDumpName::fromSeconds(static_cast<long long>(now.tv_sec) + g_utcOffsetSeconds);

    char path[PATH_MAX + 64];
    const char *target = CrashDumpName::FallbackFileName;
    if (g_haveFolder) {
        const std::size_t folderLength = std::strlen(g_folder);
        std::memcpy(path, g_folder, folderLength + 1);
        createFolder(path);
        path[folderLength] = '/';
        if (CrashDumpName::format(time, path + folderLength + 1, sizeof path - folderLength - 1)
            != 0)
            target = path;
    }

    const int fd = ::open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;

    char stamp[64];
    CrashDumpName::format(time, stamp, sizeof stamp);
    writeText(fd, "Morva crash dump\nfile: ");
    writeText(fd, stamp);
    writeText(fd, "\nsignal: ");
    writeUnsigned(fd, static_cast<unsigned>(signal), 10);
    writeText(fd, " (");
    writeText(fd, signalName(signal));
    writeText(fd, ")\n");
    if (info) {
        writeText(fd, "code: ");
        writeSigned(fd, info->si_code);
        writeText(fd, "\naddress: ");
        writeUnsigned(fd, reinterpret_cast<unsigned long long>(info->si_addr), 16);
        writeText(fd, "\n");
    }
    writeText(fd, "pid: ");
    writeUnsigned(fd, static_cast<unsigned long long>(::getpid()), 10);
    writeText(fd, "\nthread: ");
    writeUnsigned(fd, static_cast<unsigned long long>(::syscall(SYS_gettid)), 10);
    writeText(fd, "\n\nbacktrace:\n");
    void *frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, count, fd);

    if (environmentDefines("MORVA_FULLDUMP")) {
        writeText(fd, "\nmemory map (/proc/self/maps):\n");
        copyFile(fd, "/proc/self/maps");
    }
    ::close(fd);
}

void endWithSignal(int signal)
{
    // Blocked while the handler runs, so the default action follows the handler's return.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

} // namespace

// Named after its Windows counterpart, the unhandled-exception filter.
extern "C" void unhandledExceptionFilter(int signal, siginfo_t *info, void *)
{
    const long self = static_cast<long>(::syscall(SYS_gettid));
    long expected = 0;
    if (!g_dumpingThread.compare_exchange_strong(expected, self)) {
        if (expected == self) {
            endWithSignal(signal);
            return;
        }
        for (;;)
            ::pause();
    }
    writeDump(signal, info);
    endWithSignal(signal);
}

bool CrashHandler::install()
{
    const QString folder = KnownFolders::crashDumpFolder();
    const QByteArray encoded = QFile::encodeName(QDir::fromNativeSeparators(folder));
    // A folder too long for a path leaves the dump in the working folder, as no folder would.
    g_haveFolder = !encoded.isEmpty() && encoded.size() + 64 < PATH_MAX;
    if (g_haveFolder)
        std::memcpy(g_folder, encoded.constData(), static_cast<std::size_t>(encoded.size()) + 1);
    else
        g_folder[0] = '\0';

    // The offset of now: a change of daylight-saving time later in the run shifts the name's hour.
    const time_t now = ::time(nullptr);
    tm local{};
    if (::localtime_r(&now, &local))
        g_utcOffsetSeconds = local.tm_gmtoff;

    // backtrace() loads its unwinder on first use, which allocates; do that now, not in a crash.
    void *frames[4];
    ::backtrace(frames, 4);

    // A stack overflow leaves no stack for the handler: give it one of its own (per thread that
    // installs; other threads use their own stack).
    static char *altStack = nullptr;
    if (!altStack) {
        altStack = static_cast<char *>(std::malloc(kAltStackSize));
        if (altStack) {
            stack_t stack{};
            stack.ss_sp = altStack;
            stack.ss_size = kAltStackSize;
            ::sigaltstack(&stack, nullptr);
        }
    }

    struct sigaction action
    {
    };
    action.sa_sigaction = unhandledExceptionFilter;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    bool ok = true;
    for (const int signal : kSignals)
        ok = ::sigaction(signal, &action, nullptr) == 0 && ok;
    return ok;
}

QString CrashHandler::dumpFolder()
{
    return g_haveFolder ? QDir::toNativeSeparators(QFile::decodeName(g_folder)) : QString();
}

bool CrashHandler::fullDumpRequested()
{
    return environmentDefines("MORVA_FULLDUMP");
}

} // namespace platform

#endif // _WIN32
