// morva-scripthost: runs the scripts of one script runner of the program, in a process of its own
// that the program can limit and kill. It talks to the program over file descriptor 3 only
// (ScriptHostBridge), the one descriptor it gets beside the standard three. Once its engine is
// built it gives up everything but computing (ScriptHostConfinement: limits, Landlock, an
// allow-list of system calls), and when it dies of a signal or of its processor time it first
// tells the program why.

#include "scripting/host/scripthostbridge.h"
#include "scripting/host/scripthostconfinement.h"
#include "scripting/host/scripthosttrial.h"

#include "scripting/scripthostframes.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int Channel = 3;

// Opened before the lock-down: the signal handler reads the process's size here.
int g_statm = -1;
// The frames the signal handler writes, made before anything can go wrong.
QByteArray g_outOfMemoryFrame;
QByteArray g_crashFrame;
QByteArray g_processorFrame;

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

// Past its processor time (the soft RLIMIT_CPU the program sets for a script with a time-out).
void onProcessorTime(int)
{
    [[maybe_unused]] const ssize_t written
        = write(Channel, g_processorFrame.constData(), size_t(g_processorFrame.size()));
    _exit(4);
}

QByteArray dyingFrame(const char *why)
{
    return ScriptHostFrames::encode(QJsonObject{{QStringLiteral("type"), QStringLiteral("dying")},
        {QStringLiteral("why"), QLatin1String(why)}});
}

bool hasSwitch(int argc, char *argv[], const char *name)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

void onOutOfMemory()
{
    [[maybe_unused]] const ssize_t written
        = write(Channel, g_outOfMemoryFrame.constData(), size_t(g_outOfMemoryFrame.size()));
    _exit(3);
}

// An allocation that failed outside operator new ends the host through std::terminate: Qt's
// containers throw std::bad_alloc from their own check of malloc (a script's 'a'.repeat(1e9)
// asks for two gigabytes at once, which the address-space bound refuses long before the host is
// near it). Said as out of memory, as the new handler says it; anything else aborts as before.
void onTerminate()
{
    try {
        if (const std::exception_ptr thrown = std::current_exception())
            std::rethrow_exception(thrown);
    } catch (const std::bad_alloc &) {
        onOutOfMemory();
    } catch (...) {
    }
    std::abort();
}

// Qt's and the engine's own words for a failed allocation end the host as out of memory too.
QtMessageHandler g_previousHandler = nullptr;

void onQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg && message.contains(QLatin1String("memory"), Qt::CaseInsensitive))
        onOutOfMemory();
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

} // namespace

int main(int argc, char *argv[])
{
    if (fcntl(Channel, F_GETFD) < 0) {
        std::fprintf(
            stderr, "morva-scripthost: started without its channel; the program starts it\n");
        return 2;
    }
    // No core file when the engine aborts, from the start: writing out a host of a gigabyte takes
    // the disk and the program's wait for the host's end for seconds, and a script's heap is
    // nobody's to keep.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    QCoreApplication app(argc, argv);
    g_outOfMemoryFrame = dyingFrame("memory");
    g_crashFrame = dyingFrame("crash");
    g_processorFrame = dyingFrame("processor");
    g_statm = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    std::set_new_handler(onOutOfMemory);
    std::set_terminate(onTerminate);
    g_previousHandler = qInstallMessageHandler(onQtMessage);
    for (const int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        ::signal(signal, onFatalSignal);
    ::signal(SIGXCPU, onProcessorTime);
    ::signal(SIGPIPE, SIG_IGN);

    ScriptHostBridge bridge(Channel);
    if (!bridge.prepare())
        return 2;
    // A test's thread started before the lock-down, to show that it is confined all the same.
    if (hasSwitch(argc, argv, ScriptHostTrial::EarlyThreadSwitch))
        ScriptHostTrial::startEarlyThread();
    ScriptHostConfinement::limit(bridge.memoryBytes());
    const ScriptHostConfinement::Locked locked = ScriptHostConfinement::lockDown();
    if (!locked.whole) {
        // A host that cannot be confined, every thread of it, runs no script.
        std::fprintf(stderr, "morva-scripthost: %s\n", locked.failure);
        return 2;
    }
    if (hasSwitch(argc, argv, ScriptHostTrial::NeverReadySwitch)) {
        char ignored[4096];
        while (read(Channel, ignored, sizeof ignored) > 0) { }
        return 0;
    }
    ScriptHostBridge::Trial trial;
    if (hasSwitch(argc, argv, ScriptHostTrial::TrialSwitch))
        trial = &ScriptHostTrial::attempt;
    bridge.serve(QJsonObject{{QStringLiteral("type"), QStringLiteral("ready")},
                     {QStringLiteral("landlock"), locked.landlockAbi},
                     {QStringLiteral("landlockThreads"), locked.landlockThreads}},
        trial);
    return 0;
}
