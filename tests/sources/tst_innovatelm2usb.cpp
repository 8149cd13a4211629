// The LM-2 USB connection over the in-memory driver (ring, exclusive ownership, reader thread
// ends) and over a real pseudo-terminal through the device-file backend named in the settings.

#include "sources/innovatelm2usb.h"

#include "core/appsettings.h"
#include "fakelm2usbdriver.h"
#include "logcapture.h"
#include "platform/exclusivefilelock.h"
#include "platform/lm2usbdevicefile.h"
#include "settingsfolder.h"

#include <QtTest>

#include <chrono>
#include <fcntl.h>
#include <stdlib.h>
#include <thread>
#include <unistd.h>

namespace {

QByteArray readAll()
{
    QByteArray bytes;
    while (lm2UsbDataAvailable())
        bytes.append(char(lm2UsbReadByte()));
    return bytes;
}

QByteArray readFd(int fd)
{
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
}

QByteArray pattern(int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char(i * 7 % 251));
    return bytes;
}

} // namespace

class TestInnovateLM2Usb : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_folder.reset(new SettingsFolder);
        m_driver.reset(new FakeLm2UsbDriver(m_folder->filePath(QStringLiteral("lm2.lock"))));
        lm2UsbInstallBackend(m_driver.get());
        lm2UsbSetCloseTimeout(2000);
    }

    void cleanup()
    {
        lm2UsbClose();
        if (m_driver) {
            m_driver->setStuck(false);
            QTRY_VERIFY(!m_driver->reading());
        }
        lm2UsbInstallBackend(nullptr);
        m_driver.reset();
        m_folder.reset();
    }

    void withoutDeviceOpenFailsAndCloseDoesNothing()
    {
        m_driver->unplug();
        QVERIFY(!lm2UsbOpen());
        lm2UsbClose();
        QVERIFY(!lm2UsbDataAvailable());
        QVERIFY(!lm2UsbWrite(1, reinterpret_cast<const uint8_t *>("\xce")));
        // Nothing was left holding the device.
        platform::ExclusiveFileLock lock;
        QVERIFY2(lock.tryLock(m_driver->lockFilePath()), qPrintable(lock.errorString()));
    }

    // 600 bytes arrive while nobody reads: the first 511 can be read, in order; later ones are
    // dropped. Reads ask the device for at most 64 bytes.
    void fullRingKeepsTheOldestBytes()
    {
        QVERIFY(lm2UsbOpen());
        const QByteArray sent = pattern(600);
        m_driver->send(sent);
        QTRY_VERIFY(m_driver->pending() == 0 && m_driver->reading());
        QCOMPARE(readAll(), sent.left(511));
        QVERIFY(m_driver->largestReadRequest() <= 64);
        // With room again the ring takes new bytes.
        m_driver->send("\x01\x02\x03");
        QTRY_VERIFY(m_driver->pending() == 0 && m_driver->reading());
        QCOMPARE(readAll(), QByteArray("\x01\x02\x03"));
    }

    void secondOpenFailsAndTheFirstKeepsWorking()
    {
        QVERIFY(lm2UsbOpen());
        QVERIFY(!lm2UsbOpen());
        m_driver->send("abc");
        QByteArray got;
        QTRY_COMPARE(got += readAll(), QByteArray("abc"));
        QVERIFY(lm2UsbWrite(2, reinterpret_cast<const uint8_t *>("\xce\xf3")));
        QCOMPARE(m_driver->written(), QByteArray("\xce\xf3"));
        lm2UsbClose();
        QVERIFY(!m_driver->deviceOpen());
        // After close the device is free again.
        QVERIFY(lm2UsbOpen());
    }

    // Another holder of the device (a second program) makes open fail; it works once it is gone.
    void deviceHeldElsewhere()
    {
        platform::ExclusiveFileLock other;
        QVERIFY(other.tryLock(m_driver->lockFilePath()));
        QVERIFY(!lm2UsbOpen());
        QVERIFY(!m_driver->deviceOpen());
        other.unlock();
        QVERIFY(lm2UsbOpen());
    }

    void unplugEndsTheReaderAndCloseStillReleases()
    {
        LogCapture log(QStringLiteral("innovatestream"));
        QVERIFY(lm2UsbOpen());
        QTRY_VERIFY(m_driver->reading());
        QVERIFY(!lm2UsbReaderLost());
        m_driver->unplug();
        QTRY_VERIFY(lm2UsbReaderLost());
        QVERIFY(!m_driver->readerOpen());
        QVERIFY(!lm2UsbDataAvailable());
        QVERIFY2(!log.linesStartingWith(QStringLiteral("LM-2 USB: the reader of fake LM-2 ended"))
                      .isEmpty(),
            qPrintable(log.lines().join('\n')));
        lm2UsbClose();
        QVERIFY(!m_driver->deviceOpen());
        m_driver->plugIn();
        QVERIFY(lm2UsbOpen());
        QVERIFY(!lm2UsbReaderLost());
    }

    void closeEndsAWaitingReader()
    {
        QVERIFY(lm2UsbOpen());
        QTRY_VERIFY(m_driver->reading());
        lm2UsbClose();
        // close waited for the thread, which closed its own handle on the way out.
        QVERIFY(!m_driver->readerOpen());
        QVERIFY(!m_driver->reading());
        QVERIFY(!lm2UsbReaderLost());
    }

    // A driver whose read ignores the close: close gives up after its bound, says so, and
    // releases the device anyway.
    void closeDoesNotWaitForeverForAStuckReader()
    {
        LogCapture log(QStringLiteral("innovatestream"));
        lm2UsbSetCloseTimeout(200);
        QVERIFY(lm2UsbOpen());
        QTRY_VERIFY(m_driver->reading());
        m_driver->setStuck(true);
        lm2UsbClose();
        QVERIFY(log.lines().contains(QStringLiteral(
            "LM-2 USB: the reader of fake LM-2 did not end within 200 ms; it is left behind")));
        QVERIFY(!m_driver->deviceOpen());
        platform::ExclusiveFileLock lock;
        QVERIFY2(lock.tryLock(m_driver->lockFilePath()), qPrintable(lock.errorString()));
        // Released, the left-behind reader ends on its own.
        m_driver->setStuck(false);
        QTRY_VERIFY(!m_driver->readerOpen());
    }

    void readByteWaitsForTheNextByte()
    {
        QVERIFY(lm2UsbOpen());
        std::thread device([this] {
            // literal wait: a head start so the read waits first; sent earlier, it reads the same
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            m_driver->send("\x42");
        });
        const uint8_t b = lm2UsbReadByte();
        device.join();
        QCOMPARE(b, uint8_t(0x42));
    }

    void readByteReturnsWhenTheReaderEnds()
    {
        QVERIFY(lm2UsbOpen());
        std::thread device([this] {
            // literal wait: a head start so the read waits first; unplugged sooner, it ends alike
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            m_driver->unplug();
        });
        const uint8_t b = lm2UsbReadByte();
        device.join();
        QCOMPARE(b, uint8_t(0));
        QVERIFY(lm2UsbReaderLost());
    }

    // The device-file backend on a real pseudo-terminal named in the settings: bytes both ways,
    // and closing the other end ends the reader like an unplugged adapter.
    void deviceFileFromTheSettings()
    {
        lm2UsbInstallBackend(nullptr);
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(master >= 0);
        QVERIFY(grantpt(master) == 0 && unlockpt(master) == 0);
        const QString slave = QString::fromLocal8Bit(ptsname(master));
        AppSettings::instance().setValue(SettingsKeys::ExternalSourceLm2UsbDevice, slave);
        // Keep this test's lock away from another program's.
        qputenv("TMPDIR", QFile::encodeName(m_folder->path()));
        QVERIFY(lm2UsbOpen());
        QVERIFY(!lm2UsbOpen());

        const QByteArray sent = QByteArray::fromHex("b2 83 43 13 03 74 01 02 0d 0a");
        QCOMPARE(::write(master, sent.constData(), size_t(sent.size())), ssize_t(sent.size()));
        QByteArray got;
        QTRY_VERIFY((got += readAll()).size() >= sent.size());
        QCOMPARE(got, sent);

        QVERIFY(lm2UsbWrite(1, reinterpret_cast<const uint8_t *>("\xce")));
        QByteArray reply;
        QTRY_VERIFY(!(reply += readFd(master)).isEmpty());
        QCOMPARE(reply, QByteArray("\xce"));

        ::close(master);
        QTRY_VERIFY(lm2UsbReaderLost());
        lm2UsbClose();
        qunsetenv("TMPDIR");
    }

    void emptyDevicePathFailsToOpen()
    {
        lm2UsbInstallBackend(nullptr);
        qputenv("TMPDIR", QFile::encodeName(m_folder->path()));
        QVERIFY(!lm2UsbOpen());
        qunsetenv("TMPDIR");
    }

private:
    QScopedPointer<SettingsFolder> m_folder;
    std::unique_ptr<FakeLm2UsbDriver> m_driver;
};

QTEST_GUILESS_MAIN(TestInnovateLM2Usb)
#include "tst_innovatelm2usb.moc"
