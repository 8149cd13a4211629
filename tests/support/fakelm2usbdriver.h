#pragma once
// An in-memory LM-2 USB driver for tests: the test plays bytes the device sends, unplugs it,
// makes it absent or makes its reads stick, and reads back what was written to it. Every call is
// thread-safe (the access module's reader thread reads while the test feeds).

#include "platform/lm2usbbackend.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <mutex>

class FakeLm2UsbDriver : public platform::Lm2UsbBackend
{
public:
    explicit FakeLm2UsbDriver(const QString &lockPath);

    // The device sends these bytes.
    void send(const QByteArray &bytes);
    // Bytes sent but not yet taken by a read.
    int pending() const;
    // The device is pulled out: reads fail from now on; openDevice fails until plugIn().
    void unplug();
    void plugIn();
    // With stuck set, a waiting read ignores interruptReads until stuck is cleared.
    void setStuck(bool stuck);
    // Whether a reader is inside read() right now.
    bool reading() const;
    bool readerOpen() const;
    bool deviceOpen() const;
    QByteArray written() const;
    // The largest block any read request asked for.
    int largestReadRequest() const;

    QString lockFilePath() const override { return m_lockPath; }
    QString description() const override { return QStringLiteral("fake LM-2"); }
    bool openDevice() override;
    bool write(const uint8_t *data, uint32_t count) override;
    void closeDevice() override;
    bool openReader() override;
    int read(uint8_t *buffer, int maxBytes) override;
    void interruptReads() override;
    void closeReader() override;

private:
    QString m_lockPath;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    QByteArray m_incoming;
    QByteArray m_written;
    bool m_present = true;
    bool m_stuck = false;
    bool m_interrupt = false;
    bool m_reading = false;
    bool m_readerOpen = false;
    bool m_deviceOpen = false;
    int m_largestRead = 0;
};
