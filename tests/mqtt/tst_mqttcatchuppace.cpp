// The pace of a backlog after an outage, on a clock of the test's own: twice the busiest second
// of the last minute, at least the floor, and a bucket that lets a window go at once and then
// refills at the pace.

#include "mqtt/mqttcatchuppace.h"

#include <QTest>

using Arrivals = QList<QPair<qint64, quint64>>; // (ms, values)
Q_DECLARE_METATYPE(Arrivals)

class TstMqttCatchUpPace : public QObject
{
    Q_OBJECT

private slots:
    void paceFollowsTheBusiestSecond_data();
    void paceFollowsTheBusiestSecond();
    void bucketLetsAWindowGoThenRefills();
};

void TstMqttCatchUpPace::paceFollowsTheBusiestSecond_data()
{
    QTest::addColumn<Arrivals>("arrivals");
    QTest::addColumn<qint64>("atMs");
    QTest::addColumn<double>("perSecond");
    QTest::newRow("nothing came: the floor") << Arrivals{} << qint64(5000) << 1000.0;
    QTest::newRow("a slow load: the floor")
        << Arrivals{{100, 200}, {1100, 300}} << qint64(1500) << 1000.0;
    QTest::newRow("twice the busiest second")
        << Arrivals{{500, 1000}, {900, 2000}, {1500, 1000}} << qint64(2000) << 6000.0;
    QTest::newRow("the second so far counts")
        << Arrivals{{3000, 1500}, {3400, 1500}} << qint64(3500) << 6000.0;
    QTest::newRow("a minute on, still counted")
        << Arrivals{{1000, 4000}} << qint64(60999) << 8000.0;
    QTest::newRow("past the minute, forgotten")
        << Arrivals{{1000, 4000}} << qint64(61000) << 1000.0;
    QTest::newRow("an old burst forgotten, a new load counted")
        << Arrivals{{1000, 9000}, {70000, 1200}} << qint64(70500) << 2400.0;
}

void TstMqttCatchUpPace::paceFollowsTheBusiestSecond()
{
    QFETCH(Arrivals, arrivals);
    QFETCH(qint64, atMs);
    QFETCH(double, perSecond);
    MqttCatchUpPace pace;
    for (const auto &[ms, values] : arrivals)
        pace.noteIncoming(ms, values);
    QCOMPARE(pace.perSecond(atMs), perSecond);
}

void TstMqttCatchUpPace::bucketLetsAWindowGoThenRefills()
{
    MqttCatchUpPace pace;
    pace.noteIncoming(0, 2000); // 4000 a second
    QVERIFY(!pace.isActive());
    pace.begin(500, 20);
    QVERIFY(pace.isActive());
    QCOMPARE(pace.allowance(500), quint64(20));
    pace.take(20);
    QCOMPARE(pace.allowance(500), quint64(0));
    QCOMPARE(pace.msUntil(500, 40), qint64(10));
    QCOMPARE(pace.allowance(510), quint64(40));
    pace.take(40);
    // A long pause fills the bucket to a tenth of a second's worth, no more.
    QCOMPARE(pace.allowance(5510), quint64(400));
    pace.end();
    QVERIFY(!pace.isActive());
}

QTEST_APPLESS_MAIN(TstMqttCatchUpPace)
#include "tst_mqttcatchuppace.moc"
