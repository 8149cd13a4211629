// The PLX source as the application runs it: its handler on a reader thread over a real
// pseudo-terminal, frames written by a device on the master end (or by the device simulator), the
// jobs read from the result ring.

#include "devicesimprocess.h"
#include "plxfixtures.h"
#include "ptypair.h"
#include "ringprobe.h"
#include "sanitizers.h"
#include "sources/plxdatahandler.h"
#include "sources/qextrunnerthread.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QProcess>
#include <QtTest>

// Runs a PLXDataHandler on a QExtRunnerThread against a port path and checks what a RingProbe
// collects under PLX_SERIAL_REALTIME. Bytes come from hand-written frames on a pseudo-terminal or
// from the simulator process; a third case names a port that does not exist and expects a job
// carrying the error. The order of setup matters: folder and files first, then the port name in
// the handler's settings, then the probe, and last the reader, which starts working as soon as it
// is constructed. The reader is ended before the jobs are examined, so the list no longer grows.
class TestPlxSource : public QObject
{
    Q_OBJECT

private slots:
    void framesBecomeJobsInOrder();
    void portThatDoesNotOpen();
    void readsTheSimulator();
};

void TestPlxSource::framesBecomeJobsInOrder()
{
    TestFolder folder;
    QVERIFY(folder.write(QStringLiteral("config/PLXSensors.xml"), plxtest::definitions()));
    // Entries are address:instance:unit. They decide the units expected below: unit 1 of address 0
    // gives AFR, unit 0 of address 4 psi, and unit 1 of address 1 °F.
    QVERIFY(folder.write(QStringLiteral("config/PLXSensorsConfig.xml"),
        plxtest::configFile({"0:0:1", "4:0:0", "1:0:1"})));
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    PLXDataHandler handler;
    // Starts from the handler's own settings and replaces just the port name, so the other serial
    // parameters keep their defaults.
    ComSettings settings = handler.comSettings();
    settings.portName = pty.portPath();
    handler.setComSettings(settings);
    RingProbe probe;
    // Declared after the handler and therefore destroyed before it, also when a failed check
    // returns early; the thread never outlives the object it runs.
    QExtRunnerThread reader(QString::fromLatin1(PLXDataHandler::JobName), &handler);

    // A frame in two pieces, then two frames in one write, then one with two sensors.
    QVERIFY(pty.write(QByteArray::fromHex("8000000001")));
    // The first five bytes hold no end byte 40, so the handler must keep them until this write
    // completes the frame. Waiting for that job before going on keeps the split frame apart from
    // the next write.
    QVERIFY(pty.write(QByteArray::fromHex("3840")));
    QVERIFY(probe.waitFor(QStringLiteral("PLX_SERIAL_REALTIME"), 1));
    QVERIFY(pty.write(QByteArray::fromHex("80000000000040"
                                          "80000400000a40")));
    // Between start byte 80 and end byte 40 stand two records of five bytes: two for the address,
    // one for the instance, two for the raw value. Both sensors belong to one job, not two.
    QVERIFY(pty.write(QByteArray::fromHex("80"
                                          "0000000138"
                                          "000400000a"
                                          "40")));
    // The SM-EGT record of PLX's example chain (forum.efilive.com, "PLX SM-AFR Serial"), raw 15, in
    // the sensor's unit 1.
    QVERIFY(pty.write(QByteArray::fromHex("80000100000F40")));
    // Five jobs for five frames: one split, two from a single write, one with two sensors and the
    // last with one.
    QVERIFY(probe.waitFor(QStringLiteral("PLX_SERIAL_REALTIME"), 5));
    reader.stop();

    QStringList got;
    for (const RingProbe::Publication &p : probe.jobs(QStringLiteral("PLX_SERIAL_REALTIME"))) {
        QCOMPARE(p.status, 0);
        QCOMPARE(p.job->ecuName, std::string("PLX"));
        QStringList values;
        for (const CJobResult &r : p.job->results)
            values << QString::fromStdString(r.name) + QLatin1Char('=') + r.text + QLatin1Char(' ')
                    + QString::fromStdString(r.unit);
        got << values.join(QLatin1Char(','));
    }
    // Results are compared as text, so the number format counts too. Value bytes 01 38 give
    // 14.70588 AFR and 00 00 give 10; raw 10 at address 4 gives 0.4399472 psi. The two-sensor
    // frame shows as one entry joined by a comma.
    QCOMPARE(got,
        (QStringList{"STAT_AFR_0=1.470588E+01 AFR", "STAT_AFR_0=1.000000E+01 AFR",
            "STAT_BOOST_0=4.399472E-01 psi",
            "STAT_AFR_0=1.470588E+01 AFR,STAT_BOOST_0=4.399472E-01 psi",
            "STAT_SENSOR_1_0=5.902703E+01 °F"}));
}

void TestPlxSource::portThatDoesNotOpen()
{
    TestFolder folder;
    PLXDataHandler handler;
    ComSettings settings = handler.comSettings();
    settings.portName = QStringLiteral("/dev/morva-no-such-port");
    handler.setComSettings(settings);
    RingProbe probe;
    QExtRunnerThread reader(QString::fromLatin1(PLXDataHandler::JobName), &handler);
    QVERIFY(probe.waitFor(QStringLiteral("PLX_SERIAL_REALTIME"), 1));
    reader.stop();
    const QList<RingProbe::Publication> jobs = probe.jobs(QStringLiteral("PLX_SERIAL_REALTIME"));
    // Exactly one job by the time the reader has stopped: the failure is published once and not
    // repeated.
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(jobs[0].status, 349);
    QCOMPARE(jobs[0].job->ecuName, std::string("PLX"));
    QCOMPARE(jobs[0].job->errorText, std::string("failed to open port"));
}

void TestPlxSource::readsTheSimulator()
{
#if defined(MORVA_TSAN)
    QSKIP("ThreadSanitizer does not follow a process started from a threaded one");
#endif
    TestFolder folder;
    QFile shipped(morvatest::binDir() + QStringLiteral("/config/PLXSensors.xml"));
    QVERIFY2(shipped.open(QIODevice::ReadOnly), qPrintable(shipped.fileName()));
    // Only definitions are provided. With no configurations file the handler has to set up the
    // sensors from the data itself, which the last check of this test depends on.
    QVERIFY(folder.write(QStringLiteral("config/PLXSensors.xml"), shipped.readAll()));
    QProcess sim;
    const QString path = devicesimtest::start(sim, QStringLiteral("plx"));
    // Stops here if the simulator gave no device path, before the handler tries to open it.
    QVERIFY2(path.startsWith(QLatin1String("/dev/")), qPrintable(sim.errorString()));

    PLXDataHandler handler;
    ComSettings settings = handler.comSettings();
    settings.portName = path;
    handler.setComSettings(settings);
    RingProbe probe;
    {
        // The inner scope ends the reader before the simulator is terminated, so the port does not
        // vanish under a running reader and add an error job to the list.
        QExtRunnerThread reader(QString::fromLatin1(PLXDataHandler::JobName), &handler);
        QVERIFY(probe.waitFor(QStringLiteral("PLX_SERIAL_REALTIME"), 10, 10000));
    }
    sim.terminate();
    QVERIFY(sim.waitForFinished(morvatest::waitBound(5000)));
    // The wait for ten jobs has already succeeded, so this loop cannot pass by being empty. Each
    // job must hold all eight sensors in the same order, with air/fuel at index 0 and RPM at index
    // 6.
    for (const RingProbe::Publication &p : probe.jobs(QStringLiteral("PLX_SERIAL_REALTIME"))) {
        QCOMPARE(p.status, 0);
        QCOMPARE(p.job->getResultCount(), 8);
        QCOMPARE(p.job->resultAt(0).name, std::string("STAT_AFR_0"));
        QCOMPARE(p.job->resultAt(0).displayName, std::string("Wideband Air/Fuel #0"));
        QCOMPARE(p.job->resultAt(6).name, std::string("STAT_RPM_0"));
        QVERIFY2(p.job->resultAt(6).realValue >= 780 && p.job->resultAt(6).realValue <= 6500,
            qPrintable(p.job->resultAt(6).text));
        // Lambda of the simulated engine: rich to lean, never absurd.
        QVERIFY2(p.job->resultAt(0).realValue > 0.75 && p.job->resultAt(0).realValue < 1.4,
            qPrintable(p.job->resultAt(0).text));
    }
    // The sensors seen are written as the first configurations file.
    QVERIFY(folder.read(QStringLiteral("config/PLXSensorsConfig.xml")).contains("address=\"7\""));
}

QTEST_GUILESS_MAIN(TestPlxSource)
#include "tst_plxsource.moc"
