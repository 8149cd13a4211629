// The device simulator as a user runs it: it prints a port path, and a source reading that port
// publishes the simulated device's readings; every protocol in its table plays.

#include "deviceprotocol.h"
#include "devicesimprocess.h"
#include "ringprobe.h"
#include "sources/aemdatahandler.h"
#include "sources/canadapter.h"
#include "sources/canadapterfe.h"
#include "sources/qextrunnerthread.h"
#include "aemdatahandler_fixture.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QProcess>
#include <QTest>

class TstDeviceSim : public QObject
{
    Q_OBJECT

private slots:
    void everyProtocolPlays();
    void aemLinesAreReadings();
    void aemSourceReadsTheSimulator();
    void canAdapterReadsTheSimulator();
};

void TstDeviceSim::everyProtocolPlays()
{
    QVERIFY(!deviceProtocols().empty());
    for (const DeviceProtocolEntry &entry : deviceProtocols()) {
        std::unique_ptr<DeviceProtocol> protocol = makeDeviceProtocol(QLatin1String(entry.name));
        QVERIFY2(protocol, entry.name);
        QVERIFY2(protocol->intervalMs() > 0, entry.name);
        // A device sends by itself (the SLCAN adapter once it is opened), or answers when it is asked.
        if (protocol->sampleRequest().isEmpty()) {
            protocol->answer("O\r");
            QVERIFY2(!protocol->next().isEmpty(), entry.name);
        } else {
            QVERIFY2(!protocol->answer(protocol->sampleRequest()).isEmpty(), entry.name);
        }
    }
    QVERIFY(!makeDeviceProtocol(QStringLiteral("nosuchdevice")));
}

void TstDeviceSim::aemLinesAreReadings()
{
    std::unique_ptr<DeviceProtocol> aem = makeDeviceProtocol(QStringLiteral("aem"));
    AEMDataHandler handler;
    handler.setAirFuelRatio();
    double low = 100;
    double high = 0;
    for (int i = 0; i < 600; ++i) {
        QByteArray line = aem->next();
        QVERIFY(line.endsWith("\r\n"));
        line.chop(2);
        CJob job;
        bool valid = false;
        handler.onDataReceived(line, job, valid);
        QVERIFY2(valid, line.constData());
        low = qMin(low, job.resultAt(0).realValue);
        high = qMax(high, job.resultAt(0).realValue);
    }
    // A wideband gauge on a running engine: rich and lean around stoichiometric, never absurd.
    QVERIFY2(low > 11.0 && low < 14.0, qPrintable(QString::number(low)));
    QVERIFY2(high > 15.5 && high < 18.0, qPrintable(QString::number(high)));
}

void TstDeviceSim::aemSourceReadsTheSimulator()
{
    QProcess sim;
    const QString path = devicesimtest::start(sim, QStringLiteral("aem"));
    QVERIFY2(path.startsWith(QLatin1String("/dev/pts/")), qPrintable(path));

    AEMDataHandler handler;
    setUpAirFuelRatio(handler, path);
    RingProbe probe;
    {
        QExtRunnerThread reader(QStringLiteral("AEM_AFR"), &handler, true);
        QVERIFY(probe.waitFor(QStringLiteral("AEM_AFR"), 5, 10000));
    }
    const QList<RingProbe::Publication> jobs = probe.jobs(QStringLiteral("AEM_AFR"));
    for (const RingProbe::Publication &p : jobs) {
        QCOMPARE(p.status, 0);
        QCOMPARE(p.job->getResultCount(), 2);
        QVERIFY(p.job->resultAt(0).realValue > 10 && p.job->resultAt(0).realValue < 20);
    }
    sim.terminate();
    QVERIFY(sim.waitForFinished(morvatest::waitBound(5000)));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
}

void TstDeviceSim::canAdapterReadsTheSimulator()
{
    QProcess sim;
    sim.start(morvatest::binDir() + QStringLiteral("/devicesim"), {QStringLiteral("slcan")});
    QVERIFY2(sim.waitForStarted(morvatest::waitBound(5000)), qPrintable(sim.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine(), 30000);
    const QString path = QString::fromLocal8Bit(sim.readLine()).trimmed();

    RingProbe probe;
    CANAdapterFE fe(QStringLiteral("CAN"), nullptr);
    ComSettings settings = fe.comSettings();
    settings.portName = path;
    fe.setComSettings(settings);
    fe.start();
    // Frames flow only once the simulated adapter was told to open its channel.
    QVERIFY(probe.waitFor(QStringLiteral("CAN"), 30, 30000));
    fe.stop();
    const QList<RingProbe::Publication> jobs = probe.jobs(QStringLiteral("CAN"));
    const CJob &last = *jobs.last().job;
    // Every channel by now, each in the place it took when first received.
    QCOMPARE(last.getResultCount(), int(CANAdapter::ValueCount));
    const auto valueOf = [&last](const char *name) {
        for (const CJobResult &result : last.results)
            if (result.name == name)
                return result.realValue;
        return -1000.0;
    };
    const double speed = valueOf("Speed");
    QVERIFY2(speed >= 19 && speed <= 101, qPrintable(QString::number(speed)));
    // The wheel speeds read in km/h, as the road speed does.
    QVERIFY2(qAbs(valueOf("wspd1") - speed) < 1, qPrintable(QString::number(valueOf("wspd1"))));
    QVERIFY(valueOf("RPM") > 500);
    // The simulated engine warms from 20 degC.
    const double coolant = valueOf("Coolant");
    QVERIFY2(coolant >= 20 && coolant <= 90, qPrintable(QString::number(coolant)));
    for (int i = 1; i < jobs.size(); ++i)
        QVERIFY(jobs[i].job->lastExecTime >= jobs[i - 1].job->lastExecTime);
    sim.terminate();
    QVERIFY(sim.waitForFinished(morvatest::waitBound(5000)));
}

QTEST_GUILESS_MAIN(TstDeviceSim)
#include "tst_devicesim.moc"
