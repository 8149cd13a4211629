// Topic levels made from names that could change what a subscription matches, and the payloads'
// value and unit side by side.

#include "mqtt/mqtttopics.h"
#include "mqtt/mqttvaluemessage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// Checks the pure functions that turn names into MQTT topics and ids, and results into JSON
// payloads; no broker or connection is involved. The level tests feed in names holding characters
// with a meaning in MQTT and look both at the cleaned level and at a whole topic built from it.
// Two further tests make sure that cleaning does not merge different names. The payload test
// follows a job result through unit conversion and JSON, then parses the JSON again to compare its
// fields.
class TstMqttTopics : public QObject
{
    Q_OBJECT

private slots:
    void levelIsSafe_data();
    void levelIsSafe();
    void namesCleanedAlikeStayApart();
    void uniqueIdTakesOnlyIdCharacters();
    void payloadCarriesItsUnit_data();
    void payloadCarriesItsUnit();
};

void TstMqttTopics::levelIsSafe_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cleanedStart"); // before the '~' and hash of a changed name
    QTest::addColumn<bool>("changed");
    QTest::newRow("plain") << QStringLiteral("STAT_MOTORTEMPERATUR_WERT")
                           << QStringLiteral("STAT_MOTORTEMPERATUR_WERT") << false;
    QTest::newRow("separator") << QStringLiteral("A/B") << QStringLiteral("A_B") << true;
    QTest::newRow("wildcards") << QStringLiteral("x+y#") << QStringLiteral("x_y_") << true;
    // The length is given because a string read up to its terminator would end at the embedded NUL
    // and lose the "b".
    QTest::newRow("nul") << QString::fromUtf16(u"a\0b", 3) << QStringLiteral("a_b") << true;
    QTest::newRow("control") << QStringLiteral("a\tb\x7f") << QStringLiteral("a_b_") << true;
    // MQTT sets topics that begin with '$' apart, so a leading one is replaced.
    QTest::newRow("reserved start") << QStringLiteral("$SYS") << QStringLiteral("_SYS") << true;
    // An empty name still yields a visible level, "_" plus the suffix, so the topic gets no empty
    // level.
    QTest::newRow("empty") << QString() << QStringLiteral("_") << true;
    // Trimming blanks does not count as a change, so no suffix is added, and letters outside ASCII
    // stay as they are.
    QTest::newRow("blanks at the ends")
        << QStringLiteral("  Öltemperatur ") << QStringLiteral("Öltemperatur") << false;
    // The cut applies to the part before the suffix, so the finished level is MaxLevel + 5
    // characters long.
    QTest::newRow("too long") << QString(300, u'x') << QString(MqttTopics::MaxLevel, u'x') << true;
}

void TstMqttTopics::levelIsSafe()
{
    QFETCH(QString, name);
    QFETCH(QString, cleanedStart);
    QFETCH(bool, changed);
    const QString level = MqttTopics::level(name);
    for (const QChar c : level) {
        QVERIFY2(c != u'/' && c != u'+' && c != u'#' && c.unicode() >= 0x20, qPrintable(level));
    }
    QVERIFY(!level.startsWith(u'$'));
    if (changed) {
        QCOMPARE(level.left(level.lastIndexOf(u'~')), cleanedStart);
        // The suffix is '~' and four more characters: "A/B" becomes "A_B" plus 5, so 8 in all.
        QCOMPARE(level.size(), cleanedStart.size() + 5);
    } else {
        QCOMPARE(level, cleanedStart);
    }
    const QByteArray topic = MqttTopics::valueTopic(
        QStringLiteral("morva"), QStringLiteral("car"), QStringLiteral("DME"), name, name);
    // Five levels are joined by four separators. The name is used for two of them, so a '/' let
    // through, as from "A/B", would raise the count.
    QCOMPARE(topic.count('/'), 4);
}

void TstMqttTopics::namesCleanedAlikeStayApart()
{
    QVERIFY(MqttTopics::level(QStringLiteral("A/B")) != MqttTopics::level(QStringLiteral("A_B")));
    // Both names clean to "A_B", so only a suffix that depends on the original name can tell them
    // apart.
    QVERIFY(MqttTopics::level(QStringLiteral("A/B")) != MqttTopics::level(QStringLiteral("A+B")));
}

void TstMqttTopics::uniqueIdTakesOnlyIdCharacters()
{
    // The two topics differ only in a blank against an underscore, which a plain replacement by
    // '_' would turn into the same id.
    const QByteArray a = "morva/car/DME/JOB/Öl temp";
    const QByteArray b = "morva/car/DME/JOB/Öl_temp";
    const QString idA = MqttTopics::uniqueId(a);
    for (const QChar c : idA)
        QVERIFY2(
            c.isLetterOrNumber() && c.unicode() < 128 || c == u'_' || c == u'-', qPrintable(idA));
    QVERIFY(idA != MqttTopics::uniqueId(b));
    // The same topic must give the same id on each call.
    QCOMPARE(MqttTopics::uniqueId(a), idA);
}

void TstMqttTopics::payloadCarriesItsUnit_data()
{
    QTest::addColumn<int>("system");
    QTest::addColumn<double>("measured");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("shownUnit");
    QTest::newRow("as measured") << int(UnitSystem::System::AsMeasured) << 90.0
                                 << QStringLiteral("°C") << 90.0 << QStringLiteral("°C");
    // 90 °C × 9 / 5 + 32 = 194 °F.
    QTest::newRow("imperial temperature") << int(UnitSystem::System::Imperial) << 90.0
                                          << QStringLiteral("°C") << 194.0 << QStringLiteral("°F");
    // 100 mph × 1.609344 = 160.9344 km/h.
    QTest::newRow("metric speed") << int(UnitSystem::System::Metric) << 100.0
                                  << QStringLiteral("mph") << 160.9344 << QStringLiteral("km/h");
    QTest::newRow("a unit no table converts") << int(UnitSystem::System::Imperial) << 12.5
                                              << QStringLiteral("%") << 12.5 << QStringLiteral("%");
}

void TstMqttTopics::payloadCarriesItsUnit()
{
    QFETCH(int, system);
    QFETCH(double, measured);
    QFETCH(QString, unit);
    QFETCH(double, value);
    QFETCH(QString, shownUnit);
    CJobResult result;
    result.format = CJobResult::FormatReal;
    result.realValue = measured;
    result.unit = unit.toStdString();
    UnitSystem::Choice choice;
    choice.system = UnitSystem::System(system);
    const MqttValueMessage::Shown shown = MqttValueMessage::shown(result, choice);
    // Ends in 125 milliseconds so that the text form below also proves that fractions of a second
    // are kept.
    const qint64 ms = 1797581702125;
    const QJsonObject payload
        = QJsonDocument::fromJson(MqttValueMessage::payload(shown, ms, 0, QString(), false))
              .object();
    // Compared with a tolerance because a converted value may differ in its last binary digits.
    QVERIFY(qAbs(payload.value(QStringLiteral("value")).toDouble() - value) < 1e-6);
    QCOMPARE(payload.value(QStringLiteral("unit")).toString(), shownUnit);
    QCOMPARE(payload.value(QStringLiteral("time")).toString(),
        QStringLiteral("2026-12-18T08:15:02.125Z"));
    QCOMPARE(payload.value(QStringLiteral("ms")).toInteger(), ms);
    QCOMPARE(payload.value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
}

QTEST_GUILESS_MAIN(TstMqttTopics)
#include "tst_mqtttopics.moc"
