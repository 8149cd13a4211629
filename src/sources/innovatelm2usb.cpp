#include "sources/innovatelm2usb.h"

#include "core/appsettings.h"
#include "core/morvalog.h"
#include "platform/exclusivefilelock.h"
#include "platform/lm2usbbackend.h"
#include "platform/lm2usbdevicefile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

static constexpr char InnovateLm2UsbLog[] = "innovatestream";

namespace {

constexpr int RingSize = 512;

// Everything one connection shares with its reader thread. The thread holds its own reference, so
// a reader left behind by a close that stopped waiting never touches freed memory.
struct Connection
{
    std::shared_ptr<platform::Lm2UsbBackend> backend;
    platform::ExclusiveFileLock deviceLock;
    std::atomic<bool> run{true};

    std::mutex ringLock;
    std::condition_variable changed; // a byte arrived, the reader started, or it ended
    uint8_t ring[RingSize] = {};
    int writeIndex = 0;
    int readIndex = 0;
    bool readerStarted = false;
    bool readerEnded = false;
    bool readerLost = false; // ended on its own, not by close

    std::thread reader;
};

std::shared_ptr<Connection> g_connection; // the owner thread's
std::string g_lastError; // the owner thread's
platform::Lm2UsbBackend *g_installed = nullptr;
std::atomic<int> g_closeTimeoutMs{2000};

void logResetRequests(const char *when)
{
    // The Windows driver wants its pipes reset at open and close; a device file needs nothing.
    MLOG_DEBUG(InnovateLm2UsbLog,
        QStringLiteral("LM-2 USB: reset requests at %1 (nothing to do on this platform)")
            .arg(QLatin1String(when)));
}

std::shared_ptr<platform::Lm2UsbBackend> makeBackend()
{
    if (g_installed)
        return std::shared_ptr<platform::Lm2UsbBackend>(
            g_installed, [](platform::Lm2UsbBackend *) {});
    const QString path = AppSettings::instance().get(SettingsKeys::ExternalSourceLm2UsbDevice);
    return std::make_shared<platform::Lm2UsbDeviceFile>(
        path, platform::Lm2UsbDeviceFile::defaultLockPath());
}

void readerThread(std::shared_ptr<Connection> c)
{
    const bool opened = c->backend->openReader();
    {
        std::lock_guard<std::mutex> guard(c->ringLock);
        c->readerStarted = true;
    }
    c->changed.notify_all();

    bool failed = !opened;
    uint8_t buffer[platform::Lm2UsbBackend::MaxReadBytes];
    while (opened && c->run.load()) {
        const int n = c->backend->read(buffer, int(sizeof buffer));
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0)
            continue;
        std::lock_guard<std::mutex> guard(c->ringLock);
        for (int i = 0; i < n && i < int(sizeof buffer); ++i) {
            // Full ring (511 unread): the byte is stored where the next one will go and not made
            // readable, so the oldest unread bytes stay.
            c->ring[c->writeIndex] = buffer[i];
            const int next = (c->writeIndex + 1) % RingSize;
            if (next != c->readIndex)
                c->writeIndex = next;
        }
        c->changed.notify_all();
    }
    if (opened)
        c->backend->closeReader();

    const bool lost = failed && c->run.load();
    if (lost) {
        MLOG_ERROR(InnovateLm2UsbLog,
            QStringLiteral("LM-2 USB: the reader of %1 ended: %2")
                .arg(c->backend->description(),
                    opened ? QStringLiteral("the device is gone or a read failed")
                           : QStringLiteral("the device could not be opened for reading")));
    }
    {
        std::lock_guard<std::mutex> guard(c->ringLock);
        c->readerEnded = true;
        c->readerLost = lost;
    }
    c->changed.notify_all();
}

} // namespace

void lm2UsbInstallBackend(platform::Lm2UsbBackend *backend)
{
    g_installed = backend;
}

void lm2UsbSetCloseTimeout(int milliseconds)
{
    g_closeTimeoutMs = milliseconds;
}

const char *lm2UsbLastError()
{
    return g_lastError.c_str();
}

bool lm2UsbOpen()
{
    if (g_connection) {
        MLOG_DEBUG(InnovateLm2UsbLog, "LM-2 USB: already open");
        g_lastError = "the LM-2 is already open in this program";
        return false;
    }
    auto c = std::make_shared<Connection>();
    c->backend = makeBackend();
    if (!c->deviceLock.tryLock(c->backend->lockFilePath())) {
        MLOG_DEBUG(InnovateLm2UsbLog,
            QStringLiteral("LM-2 USB: device taken: %1").arg(c->deviceLock.errorString()));
        g_lastError = "the LM-2 is in use by another program";
        return false;
    }
    errno = 0;
    if (!c->backend->openDevice()) {
        const int openError = errno;
        const QString device = c->backend->description();
        if (device.isEmpty()) {
            MLOG_DEBUG(
                InnovateLm2UsbLog, "LM-2 USB: no device file set (external_source/lm2_usb_device)");
            g_lastError = "no device file of the LM-2 is set";
        } else {
            MLOG_DEBUG(InnovateLm2UsbLog, QStringLiteral("LM-2 USB: cannot open %1").arg(device));
            QString text = QStringLiteral("%1 cannot be opened").arg(device);
            if (openError != 0)
                text += QStringLiteral(" (%1)").arg(
                    QString::fromLocal8Bit(std::strerror(openError)));
            g_lastError = text.toStdString();
        }
        return false; // the lock goes with c
    }
    g_lastError.clear();
    logResetRequests("open");
    c->reader = std::thread(readerThread, c);
    // Rather than sleeping a fixed time, wait until the reader has its handle, so the first poll
    // finds it reading.
    {
        std::unique_lock<std::mutex> lock(c->ringLock);
        c->changed.wait_for(lock, std::chrono::milliseconds(g_closeTimeoutMs.load()),
            [&c] { return c->readerStarted; });
    }
    g_connection = c;
    return true;
}

void lm2UsbClose()
{
    std::shared_ptr<Connection> c = std::move(g_connection);
    if (!c)
        return;
    c->run = false;
    logResetRequests("close");
    c->backend->interruptReads();
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock(c->ringLock);
        ended = c->changed.wait_for(lock, std::chrono::milliseconds(g_closeTimeoutMs.load()),
            [&c] { return c->readerEnded; });
    }
    if (ended) {
        c->reader.join();
    } else {
        MLOG_ERROR(InnovateLm2UsbLog,
            QStringLiteral("LM-2 USB: the reader of %1 did not end within %2 ms; it is left behind")
                .arg(c->backend->description())
                .arg(g_closeTimeoutMs.load()));
        c->reader.detach();
    }
    c->backend->closeDevice();
    c->deviceLock.unlock();
}

bool lm2UsbDataAvailable()
{
    Connection *const c = g_connection.get();
    std::this_thread::yield();
    if (!c)
        return false;
    std::lock_guard<std::mutex> guard(c->ringLock);
    return c->writeIndex != c->readIndex;
}

uint8_t lm2UsbReadByte()
{
    Connection *const c = g_connection.get();
    if (!c)
        return 0;
    std::unique_lock<std::mutex> lock(c->ringLock);
    c->changed.wait(lock, [c] { return c->writeIndex != c->readIndex || c->readerEnded; });
    if (c->writeIndex == c->readIndex)
        return 0;
    const uint8_t b = c->ring[c->readIndex];
    c->readIndex = (c->readIndex + 1) % RingSize;
    return b;
}

bool lm2UsbWrite(uint32_t count, const uint8_t *bytes)
{
    if (!g_connection || (count > 0 && !bytes))
        return false;
    return g_connection->backend->write(bytes, count);
}

bool lm2UsbReaderLost()
{
    Connection *const c = g_connection.get();
    if (!c)
        return false;
    std::lock_guard<std::mutex> guard(c->ringLock);
    return c->readerLost;
}
