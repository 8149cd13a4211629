#pragma once
// The LM-2 USB device as the access module drives it: a writing handle, a reading handle used by
// one reader thread, and the file whose lock marks the device taken. Implementations: the
// device-file backend (a character device or a pseudo-terminal) and the in-memory driver of the
// tests. openDevice/write/closeDevice run on the owner's thread, openReader/read/closeReader on
// the reader thread, interruptReads on the owner's thread while a read may be waiting.

#include <QString>

#include <cstdint>

namespace platform {

class Lm2UsbBackend
{
public:
    // The largest block one read request returns.
    static constexpr int MaxReadBytes = 64;

    virtual ~Lm2UsbBackend() = default;

    virtual QString lockFilePath() const = 0;
    // A short description for log lines (the device file's path, say).
    virtual QString description() const = 0;

    virtual bool openDevice() = 0;
    virtual bool write(const uint8_t *data, uint32_t count) = 0;
    virtual void closeDevice() = 0;

    virtual bool openReader() = 0;
    // Waits for received bytes and copies at most maxBytes of them into buffer. Returns the count,
    // 0 when woken by interruptReads (or when nothing came in a while), and -1 when the device is
    // gone or the read failed.
    virtual int read(uint8_t *buffer, int maxBytes) = 0;
    // Ends a waiting read soon; any thread.
    virtual void interruptReads() = 0;
    virtual void closeReader() = 0;
};

} // namespace platform
