#pragma once
// The LM-2 backend over a device file: the adapter's character device, or a pseudo-terminal that a
// recorded stream is played into. A terminal is switched to raw bytes. The reader waits in poll()
// on the device and on a wake-up pipe, so interruptReads ends a waiting read at once. Threads as
// the backend interface says.

#include "platform/lm2usbbackend.h"

namespace platform {

class Lm2UsbDeviceFile : public Lm2UsbBackend
{
public:
    explicit Lm2UsbDeviceFile(const QString &devicePath, const QString &lockPath);
    ~Lm2UsbDeviceFile() override;
    Lm2UsbDeviceFile(const Lm2UsbDeviceFile &) = delete;
    Lm2UsbDeviceFile &operator=(const Lm2UsbDeviceFile &) = delete;

    // Where the lock file of the default backend lives: the system's temporary folder.
    static QString defaultLockPath();

    QString lockFilePath() const override { return m_lockPath; }
    QString description() const override { return m_path; }
    bool openDevice() override;
    bool write(const uint8_t *data, uint32_t count) override;
    void closeDevice() override;
    bool openReader() override;
    int read(uint8_t *buffer, int maxBytes) override;
    void interruptReads() override;
    void closeReader() override;

private:
    int openPath(int flags) const;

    QString m_path;
    QString m_lockPath;
    int m_writeFd = -1;
    int m_readFd = -1;
    int m_wake[2] = {-1, -1};
};

} // namespace platform
