// The values of a stored execution read from the day file's text: plain arrays of numbers read
// directly, every other array read as JSON reads it (elements that are no number give NaN), and
// text that is no JSON array refused.

#include "logging/storedvalues.h"

#include <QtTest>

#include <cmath>
#include <vector>

class TstStoredValues : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
};

void TstStoredValues::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("array");
    // NaN written as "x" in the expected list: QList<double> cannot compare NaN.
    QTest::addColumn<QStringList>("values");

    QTest::newRow("as written") << QByteArray("[800,90,0.80,0]") << true
                                << QStringList{"800", "90", "0.8", "0"};
    QTest::newRow("blanks, signs, exponents") << QByteArray(" \t[ -1.5e3 ,2E-2,\n-0, 1e+2 ]\r\n")
                                              << true << QStringList{"-1500", "0.02", "0", "100"};
    QTest::newRow("empty") << QByteArray("[]") << true << QStringList{};
    QTest::newRow("empty with blanks") << QByteArray(" [ ] ") << true << QStringList{};
    QTest::newRow("text and null")
        << QByteArray("[\"OKAY\", null, 3, true]") << true << QStringList{"x", "x", "3", "x"};
    QTest::newRow("nested array") << QByteArray("[[1], 2]") << true << QStringList{"x", "2"};
    QTest::newRow("object") << QByteArray("{\"a\": 1}") << false << QStringList{};
    QTest::newRow("not json") << QByteArray("not json") << false << QStringList{};
    QTest::newRow("unclosed") << QByteArray("[1, 2") << false << QStringList{};
    QTest::newRow("trailing comma") << QByteArray("[1,]") << false << QStringList{};
    QTest::newRow("leading zero") << QByteArray("[01]") << false << QStringList{};
    // Not the plain form, but Qt's JSON reader takes it.
    QTest::newRow("point without digits") << QByteArray("[1.]") << true << QStringList{"1"};
    QTest::newRow("plus sign") << QByteArray("[+1]") << false << QStringList{};
    QTest::newRow("something after") << QByteArray("[1] 2") << false << QStringList{};
    QTest::newRow("nothing") << QByteArray() << false << QStringList{};
}

void TstStoredValues::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, array);
    QFETCH(QStringList, values);

    std::vector<double> read{42.0};
    QCOMPARE(StoredValues::parse(text, read), array);
    QStringList got;
    for (const double value : read)
        got << (std::isnan(value) ? QStringLiteral("x") : QString::number(value));
    QCOMPARE(got, values);
}

QTEST_GUILESS_MAIN(TstStoredValues)
#include "tst_storedvalues.moc"
