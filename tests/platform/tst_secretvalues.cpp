// Mask, then cut: a text shortened for a log line, a label or a record keeps no part of a secret,
// wherever the cut falls; a text someone else cut through a secret (EDIABAS's error buffer) loses
// the part left at its end.

#include "platform/secretvalues.h"

#include <QTest>

namespace {

const QString kKey = QStringLiteral("KEY-abcdefghijklmnopqrstuv"); // 26 characters

} // namespace

class TstSecretValues : public QObject
{
    Q_OBJECT

private slots:
    void init() { platform::SecretValues::note(kKey); }
    void cleanup() { platform::SecretValues::clearForTests(); }

    // The cut at every place around the key: before it, inside it (one character, half, all
    // but one) and after it.
    void maskedLeft_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("shown");
        const QString filler(177, QLatin1Char('x'));
        QTest::newRow("cut before the key") << filler + kKey << 177 << filler;
        QTest::newRow("one character of it") << filler + kKey << 178 << filler + "*";
        QTest::newRow("half of it") << filler + kKey << 190 << filler + "***";
        QTest::newRow("all but one") << filler + kKey << 202 << filler + "***";
        QTest::newRow("all of it") << filler + kKey << 203 << filler + "***";
        QTest::newRow("after it") << kKey + " tail" << 8 << "*** tail";
        QTest::newRow("short text") << "a " + kKey << 100 << "a ***";
        QTest::newRow("no secret") << QStringLiteral("plain words") << 5 << "plain";
        QTest::newRow("nothing kept") << kKey << 0 << "";
    }

    void maskedLeft()
    {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(QString, shown);
        const QString cut = platform::SecretValues::maskedLeft(text, max);
        QCOMPARE(cut, shown);
        QVERIFY(cut.size() <= max);
        QVERIFY(!cut.contains(kKey.left(2)));
    }

    // A text cut by someone else: the key's beginning at its end is masked, however short; a text
    // that only happens to end like no key, or holds the whole key, is left as mask() leaves it.
    void maskCutEnd_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("masked");
        const QString head = QStringLiteral("SYS-0010: WRONG ARGUMENT: A needs a number, not ");
        QTest::newRow("26 of 27 characters") << head + kKey.left(25) << head + "***";
        QTest::newRow("one character") << head + kKey.left(1) << head + "***";
        QTest::newRow("the whole key at the end") << head + kKey << head + "***";
        QTest::newRow("the whole key, then more") << head + kKey + " x" << head + "*** x";
        QTest::newRow("a key, then the start of another") << kKey + " " + kKey.left(9) << "*** ***";
        QTest::newRow("an end like no key") << head + "xyz" << head + "xyz";
    }

    void maskCutEnd()
    {
        QFETCH(QString, text);
        QFETCH(QString, masked);
        QCOMPARE(
            QString::fromStdString(platform::SecretValues::maskCutEnd(text.toStdString())), masked);
    }
};

QTEST_GUILESS_MAIN(TstSecretValues)
#include "tst_secretvalues.moc"
