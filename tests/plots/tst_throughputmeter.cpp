// The rate of a job window's status line: jobs a second over the last two seconds, whatever
// happened before (an idle start, a pause).

#include "plots/throughputmeter.h"

#include <QtTest>

class TstThroughputMeter : public QObject
{
    Q_OBJECT

private slots:
    void steadyFeedAfterAnIdleStart()
    {
        ThroughputMeter meter;
        // Ten idle seconds, then 100 jobs a second, read every 100 ms.
        qint64 ms = 0;
        for (; ms <= 10000; ms += 100)
            meter.sample(ms, 0);
        quint64 count = 0;
        for (int tick = 0; tick < 30; ++tick) {
            ms += 100;
            count += 10;
            meter.sample(ms, count);
        }
        QCOMPARE(meter.rate(), 100.0);
    }

    void pauseFallsToZeroAndResumeRecovers()
    {
        ThroughputMeter meter;
        quint64 count = 0;
        qint64 ms = 0;
        for (int tick = 0; tick < 50; ++tick, ms += 100, count += 20)
            meter.sample(ms, count);
        QCOMPARE(meter.rate(), 200.0);
        for (int tick = 0; tick < 30; ++tick, ms += 100)
            meter.sample(ms, count);
        QCOMPARE(meter.rate(), 0.0);
        for (int tick = 0; tick < 30; ++tick, ms += 100, count += 5)
            meter.sample(ms, count);
        QCOMPARE(meter.rate(), 50.0);
    }

    void tooLittleToTell()
    {
        ThroughputMeter meter;
        QCOMPARE(meter.rate(), 0.0);
        meter.sample(0, 5);
        meter.sample(50, 10);
        QCOMPARE(meter.rate(), 0.0);
        // A count that went back (a new receiver) starts over.
        meter.sample(500, 3);
        QCOMPARE(meter.rate(), 0.0);
    }
};

QTEST_MAIN(TstThroughputMeter)
#include "tst_throughputmeter.moc"
