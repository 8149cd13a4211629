// The Innovate stream handler over a real pseudo-terminal (COM mode) and the in-memory LM-2
// driver (USB mode): packets across and within chunks, their times, commands to the device,
// restarting, open failures, two handlers sharing the USB device, and a device that goes away.

#include "sources/innovatestreamhandler.h"

#include "fakelm2usbdriver.h"
#include "processusage.h"
#include "ptypair.h"
#include "settingsfolder.h"
#include "sources/innovatelm2usb.h"
#include "sources/serialportwatch.h"
#include "testfolder.h"

#include <QDateTime>
#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

const QByteArray Golden = QByteArray::fromHex("b2 83 43 13 03 74 01 02");
const QByteArray Reply = QByteArray::fromHex("a2 82 01 4e 41 42");

// Collects the packets a handler emits, with the time each emission began.
class Receiver : public QObject
{
public:
    explicit Receiver(InnovateStreamHandler *handler, int sleepInFirstMs = 0)
        : m_sleepInFirst(sleepInFirstMs)
    {
        connect(
            handler, &InnovateStreamHandler::MTSPacketRead, this, [this](InnovateMTSPacket packet) {
                packets.append(packet);
                emittedAt.append(QDateTime::currentMSecsSinceEpoch());
                if (packets.size() == 1 && m_sleepInFirst > 0)
                    // literal wait: a receiver slow on its first packet is the scenario
                    QThread::msleep(ulong(m_sleepInFirst));
            });
    }

    QList<InnovateMTSPacket> packets;
    QList<qint64> emittedAt;

private:
    int m_sleepInFirst;
};

} // namespace

class TestInnovateStreamHandler : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_folder.reset(new TestFolder);
        m_driver.reset(new FakeLm2UsbDriver(m_folder->filePath(QStringLiteral("lm2.lock"))));
        lm2UsbInstallBackend(m_driver.get());
    }

    void cleanup()
    {
        lm2UsbClose();
        lm2UsbInstallBackend(nullptr);
        m_driver.reset();
        m_folder.reset();
    }

    void comStartWithoutPortNameFails()
    {
        InnovateStreamHandler handler;
        QSignalSpy errors(&handler, &InnovateStreamHandler::error);
        handler.start();
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("open com port failed"));
    }

    void usbStartWithoutDeviceFails()
    {
        m_driver->unplug();
        InnovateStreamHandler handler;
        handler.setIsUSB(true);
        QSignalSpy errors(&handler, &InnovateStreamHandler::error);
        handler.start();
        QCOMPARE(errors.count(), 1);
        // What is missing is said.
        QCOMPARE(errors.at(0).at(0).toString(),
            QStringLiteral("open USB failed: fake LM-2 cannot be opened"));
        QVERIFY(!handler.isPolling());
    }

    void comPacketsThroughARealTerminal()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
        InnovateStreamHandler handler;
        QCOMPARE(handler.comSettings().baudRate, 19200);
        handler.setPortName(pty.portPath());
        Receiver receiver(&handler);
        handler.start();
        QVERIFY(pty.write(Golden + Reply));
        QTRY_COMPARE(receiver.packets.size(), 2);
        QCOMPARE(receiver.packets.at(0).afrMultiplier, uint16_t(147));
        QCOMPARE(receiver.packets.at(0).wordCount, 2);
        QCOMPARE(receiver.packets.at(0).words[0].value, uint16_t(500));
        QCOMPARE(receiver.packets.at(1).replyCode, uint8_t(0xce));
        QCOMPARE(receiver.packets.at(1).replyLength, uint16_t(2));

        QByteArray command("\xce");
        handler.write(command);
        QByteArray sent;
        QTRY_VERIFY(!(sent += pty.read(1, 10)).isEmpty());
        QCOMPARE(sent, command);

        // Stopped and started again, without a new handler.
        handler.stop();
        handler.start();
        QVERIFY(pty.write(Golden));
        QTRY_COMPARE(receiver.packets.size(), 3);
        handler.stop();
    }

    // Bytes come from the ring in the chunks they arrived in; a packet is emitted once, after its
    // last byte, and several in one chunk come out in stream order.
    void usbChunks_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<int>>("emittedAfterEach");

        QTest::newRow("one packet") << QList<QByteArray>{Golden} << QList<int>{1};
        QTest::newRow("packet in two chunks")
            << QList<QByteArray>{Golden.left(3), Golden.mid(3)} << QList<int>{0, 1};
        QTest::newRow("two packets in one chunk")
            << QList<QByteArray>{Golden + Reply} << QList<int>{2};
        QTest::newRow("empty tick") << QList<QByteArray>{QByteArray()} << QList<int>{0};
        QTest::newRow("second packet split")
            << QList<QByteArray>{Golden + Reply.left(2), Reply.mid(2)} << QList<int>{1, 2};
    }

    void usbChunks()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<int>, emittedAfterEach);
        InnovateStreamHandler handler;
        handler.setIsUSB(true);
        Receiver receiver(&handler);
        handler.start();
        QVERIFY(handler.isPolling());
        for (int i = 0; i < chunks.size(); ++i) {
            m_driver->send(chunks.at(i));
            QTRY_VERIFY(m_driver->pending() == 0 && m_driver->reading());
            handler.usbReadEvent();
            QCOMPARE(receiver.packets.size(), emittedAfterEach.at(i));
        }
        if (!receiver.packets.isEmpty())
            QCOMPARE(receiver.packets.first().afrMultiplier, uint16_t(147));
        if (receiver.packets.size() == 2)
            QCOMPARE(receiver.packets.at(1).replyCode, uint8_t(0xce));
        handler.stop();
        QVERIFY(!handler.isPolling());
        QVERIFY(!m_driver->deviceOpen());
    }

    // The second packet's time runs from the first one's emission, which a slow receiver makes
    // visibly later than the bytes' arrival.
    void elapsedTimeRunsFromThePreviousEmission()
    {
        InnovateStreamHandler handler;
        handler.setIsUSB(true);
        Receiver receiver(&handler, 30);
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        handler.start();
        m_driver->send(Golden + Golden);
        QTRY_COMPARE(receiver.packets.size(), 2);
        const InnovateMTSPacket &first = receiver.packets.at(0);
        const InnovateMTSPacket &second = receiver.packets.at(1);
        QVERIFY(first.prevPacketTimeMs >= before);
        // The handler reads the clock just before it emits, the receiver on arrival: never the other
        // way round. (How much later is up to the machine; that the stamp is no older than the slow
        // receiver's previous call is the check on the second packet below.)
        const auto stampedFirst
            = [](qint64 stamped, qint64 received) { return received >= stamped; };
        QVERIFY2(stampedFirst(first.prevPacketTimeMs + first.elapsedMs, receiver.emittedAt.at(0)),
            qPrintable(QStringLiteral("%1 vs %2")
                           .arg(first.prevPacketTimeMs + first.elapsedMs)
                           .arg(receiver.emittedAt.at(0))));
        QVERIFY2(second.prevPacketTimeMs >= receiver.emittedAt.at(0) + 30,
            qPrintable(QStringLiteral("%1 < %2")
                           .arg(second.prevPacketTimeMs)
                           .arg(receiver.emittedAt.at(0) + 30)));
        QVERIFY2(stampedFirst(second.prevPacketTimeMs + second.elapsedMs, receiver.emittedAt.at(1)),
            qPrintable(QStringLiteral("%1 vs %2")
                           .arg(second.prevPacketTimeMs + second.elapsedMs)
                           .arg(receiver.emittedAt.at(1))));
        handler.stop();
    }

    void usbWriteAndRestart()
    {
        InnovateStreamHandler handler;
        handler.setIsUSB(true);
        Receiver receiver(&handler);
        handler.start();
        QByteArray command("\xce");
        handler.write(command);
        QCOMPARE(m_driver->written(), command);
        handler.stop();
        handler.start();
        m_driver->send(Golden);
        QTRY_COMPARE(receiver.packets.size(), 1);
        handler.stop();
    }

    // The source and the tester window each have a handler: the second one's open fails, and its
    // stop must leave the first one's connection alone.
    void secondUsbHandlerLeavesTheFirstAlone()
    {
        InnovateStreamHandler first;
        first.setIsUSB(true);
        Receiver receiver(&first);
        first.start();
        QVERIFY(first.isPolling());

        InnovateStreamHandler second;
        second.setIsUSB(true);
        QSignalSpy errors(&second, &InnovateStreamHandler::error);
        second.start();
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(),
            QStringLiteral("open USB failed: the LM-2 is already open in this program"));
        second.stop();
        QVERIFY(m_driver->deviceOpen());

        m_driver->send(Golden);
        QTRY_COMPARE(receiver.packets.size(), 1);
        first.stop();
        QVERIFY(!m_driver->deviceOpen());
    }

    void unpluggedUsbDeviceIsReportedOnce()
    {
        InnovateStreamHandler handler;
        handler.setIsUSB(true);
        QSignalSpy errors(&handler, &InnovateStreamHandler::error);
        handler.start();
        QTRY_VERIFY(m_driver->reading());
        m_driver->unplug();
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(),
            QStringLiteral("port lost (the USB device stopped sending)"));
        QVERIFY(handler.isLost());
        handler.usbReadEvent();
        handler.usbReadEvent();
        QCOMPARE(errors.count(), 1);
        handler.stop();
        QVERIFY(!m_driver->deviceOpen());
    }

    void usbDeviceFileNotSetIsSaid()
    {
        lm2UsbInstallBackend(nullptr);
        SettingsFolder settings;
        InnovateStreamHandler handler;
        handler.setIsUSB(true);
        QSignalSpy errors(&handler, &InnovateStreamHandler::error);
        handler.start();
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(),
            QStringLiteral("open USB failed: no device file of the LM-2 is set"));
    }

    void unpluggedComPortIsReportedOnceAndReopened()
    {
        // The handler opens a fixed name that points at whichever terminal is plugged in.
        const QString link = m_folder->filePath(QStringLiteral("ttyMTS"));
        auto first = std::make_unique<PtyPair>();
        QVERIFY2(first->isOpen(), qPrintable(first->errorString()));
        QVERIFY(QFile::link(first->slavePath(), link));
        InnovateStreamHandler handler;
        handler.setPortName(link);
        Receiver receiver(&handler);
        QSignalSpy errors(&handler, &InnovateStreamHandler::error);
        QSignalSpy back(&handler, &InnovateStreamHandler::reconnected);
        handler.start();
        QVERIFY(first->write(Golden));
        QTRY_COMPARE(receiver.packets.size(), 1);

        // Unplugged: one error, and the second after it costs next to nothing.
        const double cpu = processusage::cpuSecondsInTheSecondAfter(
            [&] { first->closeMaster(); }, [&errors] { return errors.count() > 0; });
        QVERIFY2(cpu < processusage::LossCpuLimit, qPrintable(QString::number(cpu)));
        QCOMPARE(errors.count(), 1);
        QVERIFY(SerialPortWatch::isLostText(errors.at(0).at(0).toString()));
        QVERIFY(handler.isLost());

        // Plugged in again: opened anew without a word but reconnected(), and read on.
        PtyPair second;
        QVERIFY2(second.isOpen(), qPrintable(second.errorString()));
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(second.slavePath(), link));
        QTRY_COMPARE_WITH_TIMEOUT(back.count(), 1, 30000);
        QVERIFY(!handler.isLost());
        QVERIFY(second.write(Golden));
        QTRY_COMPARE(receiver.packets.size(), 2);
        QCOMPARE(errors.count(), 1);
        handler.stop();
    }

    void droppedHandlerReleasesTheUsbDevice()
    {
        {
            InnovateStreamHandler handler;
            handler.setIsUSB(true);
            handler.start();
            QVERIFY(m_driver->deviceOpen());
        }
        QVERIFY(!m_driver->deviceOpen());
        QVERIFY(lm2UsbOpen());
    }

private:
    QScopedPointer<TestFolder> m_folder;
    std::unique_ptr<FakeLm2UsbDriver> m_driver;
};

QTEST_GUILESS_MAIN(TestInnovateStreamHandler)
#include "tst_innovatestreamhandler.moc"
