// The serial settings record applied to a real pseudo-terminal, and the pseudo-terminal fixture the
// source tests stand on: bytes pass both ways unchanged and an unplug is seen by the open port.

#include "ptypair.h"
#include "ringprobe.h"
#include "sources/comsettings.h"
#include "waitbound.h"

#include <QSerialPort>
#include <QTest>
#include <QThread>

#include <atomic>

// Fills a ComSettings, applies it to a QSerialPort opened on a pseudo-terminal and reads the
// values back, then uses the same kind of terminal to check raw bytes, unplugging and the probe
// that collects published jobs. Each port test makes its own PtyPair, opens portPath() as the
// program would and plays the device through the pair's write, read and closeMaster. Settings are
// applied once the port is open. The last test uses no port: a second thread publishes into the
// shared JobResultRing and the probe picks the jobs out by name.
class TstComSettings : public QObject
{
    Q_OBJECT

private slots:
    void applyTo_data();
    void applyTo();
    void bytesPassUnchanged();
    void unplugIsSeenByThePort();
    void ringProbeWaitsForTheJobsOfOneName();
};

void TstComSettings::applyTo_data()
{
    QTest::addColumn<qint32>("baud");
    QTest::addColumn<QSerialPort::DataBits>("dataBits");
    QTest::addColumn<QSerialPort::Parity>("parity");
    QTest::addColumn<QSerialPort::StopBits>("stopBits");
    QTest::addColumn<QSerialPort::FlowControl>("flow");

    QTest::newRow("AEM 9600 8N1") << 9600 << QSerialPort::Data8 << QSerialPort::NoParity
                                  << QSerialPort::OneStop << QSerialPort::NoFlowControl;
    QTest::newRow("PLX 19200 8N1") << 19200 << QSerialPort::Data8 << QSerialPort::NoParity
                                   << QSerialPort::OneStop << QSerialPort::NoFlowControl;
    // A pseudo-terminal keeps eight data bits and no parity whatever it is asked.
    QTest::newRow("115200 8N2 hardware") << 115200 << QSerialPort::Data8 << QSerialPort::NoParity
                                         << QSerialPort::TwoStop << QSerialPort::HardwareControl;
    QTest::newRow("38400 8N1 software") << 38400 << QSerialPort::Data8 << QSerialPort::NoParity
                                        << QSerialPort::OneStop << QSerialPort::SoftwareControl;
}

void TstComSettings::applyTo()
{
    QFETCH(qint32, baud);
    QFETCH(QSerialPort::DataBits, dataBits);
    QFETCH(QSerialPort::Parity, parity);
    QFETCH(QSerialPort::StopBits, stopBits);
    QFETCH(QSerialPort::FlowControl, flow);

    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    ComSettings settings;
    settings.portName = pty.portPath();
    settings.baudRate = baud;
    settings.dataBits = dataBits;
    settings.parity = parity;
    settings.stopBits = stopBits;
    settings.flowControl = flow;

    QSerialPort port;
    port.setPortName(settings.portName);
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
    // Applied to the open port, so the values reach the terminal at once; on a closed port
    // QSerialPort would merely store them for a later open.
    settings.applyTo(port);

    QCOMPARE(port.baudRate(QSerialPort::Input), baud);
    QCOMPARE(port.baudRate(QSerialPort::Output), baud);
    QCOMPARE(port.dataBits(), dataBits);
    QCOMPARE(port.parity(), parity);
    QCOMPARE(port.stopBits(), stopBits);
    QCOMPARE(port.flowControl(), flow);
}

void TstComSettings::bytesPassUnchanged()
{
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    // Written before the port opens: a terminal left in its cooked mode would turn the CR into a LF
    // and echo the bytes back.
    const QByteArray early("14.70\r\n\x00\x7f\xff\x11\x13", 12);
    // The explicit length of 12 keeps the NUL inside the array. 0x11 and 0x13 are the XON and XOFF
    // characters, which a line with software flow control would take out of the data.
    QVERIFY(pty.write(early));

    QSerialPort port;
    port.setPortName(pty.portPath());
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
    ComSettings().applyTo(port);
    // One wait may bring just a part, so the parts are joined until 12 bytes are there or a wait
    // fails; the compare then shows what is missing.
    QByteArray got;
    while (got.size() < early.size() && port.waitForReadyRead(morvatest::waitBound(2000)))
        got += port.readAll();
    QCOMPARE(got, early);

    // The length is given because the third byte is NUL: taken as a C string the array would end
    // after two bytes.
    const QByteArray request("\x80\x8f\x00\x0d\x0a", 5);
    QCOMPARE(port.write(request), qint64(request.size()));
    QVERIFY(port.waitForBytesWritten(morvatest::waitBound(1000)));
    QCOMPARE(pty.read(request.size(), 2000), request);
    QCOMPARE(pty.read(1, 100), QByteArray()); // nothing echoed
}

void TstComSettings::unplugIsSeenByThePort()
{
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    QSerialPort port;
    port.setPortName(pty.portPath());
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
    // Closing the master end hangs up the terminal under the open port, as pulling out an adapter
    // would.
    pty.closeMaster();

    // The wait fails with a read error rather than timing out: a reader has to notice, or it would
    // spin.
    QVERIFY(!port.waitForReadyRead(morvatest::waitBound(10000)));
    QVERIFY2(port.error() == QSerialPort::ReadError || port.error() == QSerialPort::ResourceError,
        qPrintable(port.errorString()));
    QCOMPARE(port.bytesAvailable(), qint64(0));
    // The name goes with the master, although port has not been closed yet, so a second open by
    // that name fails.
    QVERIFY(!QFile::exists(pty.portPath()));
    QSerialPort again;
    again.setPortName(pty.portPath());
    QVERIFY(!again.open(QIODevice::ReadWrite));
}

void TstComSettings::ringProbeWaitsForTheJobsOfOneName()
{
    RingProbe probe;
    // The publisher spins on this flag, so its publishing overlaps with waitFor below and does not
    // depend on how long the thread takes to start.
    std::atomic<bool> go{false};
    QThread *publisher = QThread::create([&go] {
        while (!go.load())
            QThread::yieldCurrentThread();
        for (int i = 0; i < 3; ++i) {
            // A job of another name goes ahead of each wanted one. Counting without the name would
            // reach 3 in the second round (OTHER, AEM_AFR, OTHER) with a single AEM_AFR job
            // published.
            JobPtr other(new CJob("X", "OTHER"));
            JobResultRing::instance().publish(other, 0);
            JobPtr mine(new CJob("AEM", "AEM_AFR"));
            mine->lastExecTime = i;
            // The third job alone carries 349, and lastExecTime numbers the jobs, so the checks
            // below see both the order and which status belongs to which job.
            JobResultRing::instance().publish(mine, i == 2 ? 349 : 0);
        }
    });
    publisher->start();
    go = true;
    QVERIFY(probe.waitFor(QStringLiteral("AEM_AFR"), 3));
    // The thread has to be finished before it is deleted, because destroying a running QThread
    // aborts the program.
    QVERIFY(publisher->wait(morvatest::waitBound(5000)));
    delete publisher;
    const QList<RingProbe::Publication> got = probe.jobs(QStringLiteral("AEM_AFR"));
    QCOMPARE(got.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(got[i].job->lastExecTime, qint64(i));
        QCOMPARE(got[i].status, i == 2 ? 349 : 0);
    }
    // Six jobs were published but three have this name, so waiting for a fourth runs out after 50
    // ms and returns false.
    QVERIFY(!probe.waitFor(QStringLiteral("AEM_AFR"), 4, 50));
}

QTEST_GUILESS_MAIN(TstComSettings)
#include "tst_comsettings.moc"
