// The stand-in's simulation hints: numbers that no simulation can use (a negative fault code, a
// mileage of 1e30 km, a typical value of 1e300) are left out or clamped with a warning, and the
// values made from the hints stay finite and in range.

#include "platform/ediabas_sim/simhints.h"
#include "platform/ediabas_sim/simvaluegenerator.h"

#include <QRegularExpression>
#include <QtTest>

#include <chrono>
#include <cmath>

using namespace ediabassim;

class TstSimHints : public QObject
{
    Q_OBJECT

private slots:
    void faultCodeOutsideItsRangeIsLeftOut_data();
    void faultCodeOutsideItsRangeIsLeftOut();
    void mileageIsClamped();
    void hugeTypicalValueIsClamped();
    void decimalsAreBounded();
};

void TstSimHints::faultCodeOutsideItsRangeIsLeftOut_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<int>("faults");
    QTest::newRow("negative") << QByteArray("-1") << 0;
    QTest::newRow("beyond 32 bits") << QByteArray("4294967296") << 0;
    QTest::newRow("1e300") << QByteArray("1e300") << 0;
    QTest::newRow("largest") << QByteArray("4294967295") << 1;
    QTest::newRow("text") << QByteArray("\"0x2A82\"") << 1;
}

void TstSimHints::faultCodeOutsideItsRangeIsLeftOut()
{
    QFETCH(QByteArray, code);
    QFETCH(int, faults);
    if (faults == 0)
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral(
                "^EDIABAS stand-in: F.sim.json: fault code .* the fault is left out$")));
    const auto hints
        = SimHints::parse("{\"sim\":{\"faults\":[{\"code\":" + code + ",\"frequency\":2}]}}",
            QStringLiteral("F.sim.json"));
    QVERIFY(hints);
    QVERIFY(hints->hasFaults());
    QCOMPARE(int(hints->faults().size()), faults);
}

void TstSimHints::mileageIsClamped()
{
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("\"mileage_km\" 1e\\+30 is outside")));
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("\"mileage_km\" -5 is outside")));
    const auto hints = SimHints::parse(
        R"({"sim":{"faults":[{"code":"0x2A82","mileage_km":1e30},{"code":1,"mileage_km":-5},{"code":2,"mileage_km":84210}]}})",
        QStringLiteral("F.sim.json"));
    QVERIFY(hints);
    QCOMPARE(int(hints->faults().size()), 3);
    QCOMPARE(hints->faults().at(0).mileageKm, qint64(99999999));
    QCOMPARE(hints->faults().at(1).mileageKm, qint64(0));
    QCOMPARE(hints->faults().at(2).mileageKm, qint64(84210));
}

void TstSimHints::hugeTypicalValueIsClamped()
{
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("\"max\" 1e\\+300 is outside")));
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("\"typical\" 1e\\+300 is outside")));
    const auto hints = SimHints::parse(
        R"({"jobs":[{"name":"STATUS_X","results":[{"name":"STAT_X_WERT","type":"real",
            "sim":{"min":0,"max":1e300,"typical":1e300,"motion":"walk","step":5}}]}]})",
        QStringLiteral("F.sim.json"));
    QVERIFY(hints);
    const SimHints::Result *hint = hints->result("STATUS_X", "STAT_X_WERT");
    QVERIFY(hint);
    QCOMPARE(hint->typical, 1e15);
    QCOMPARE(hint->max, 1e15);
    SimValueGenerator generator;
    const SimField field{"STAT_X_WERT", "real", QByteArray()};
    const auto start = std::chrono::steady_clock::now();
    for (int step = 0; step < 5; ++step) {
        double value = 0;
        QVERIFY(generator.value("F", field, start + std::chrono::seconds(step), hint, QByteArray())
                    .toNumber(SimResultValue::Real, &value));
        QVERIFY(std::isfinite(value));
        QVERIFY(value >= 0 && value <= 1e15);
    }
}

void TstSimHints::decimalsAreBounded()
{
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(
            QStringLiteral("\"decimals\" 400 is outside -1..15 and is taken as 15")));
    const auto hints = SimHints::parse(
        R"({"jobs":[{"name":"J","results":[{"name":"R","sim":{"value":1.23456,"decimals":400}}]}]})",
        QStringLiteral("F.sim.json"));
    QVERIFY(hints);
    QCOMPARE(hints->result("J", "R")->decimals, 15);
}

QTEST_GUILESS_MAIN(TstSimHints)
#include "tst_simhints.moc"
