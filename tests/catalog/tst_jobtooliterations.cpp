// The Job Tool's iteration arithmetic: how many iterations, the walking hexadecimal value, the
// final chunk of total mode, which argument fields take part, and the refused inputs.

#include "catalog/jobtooliterations.h"

#include <QtTest>

// Checks JobToolIterations without a window, a session or an event loop. Each data row holds a
// complete Input; the accepting test prepares it and compares the full list of argument strings,
// while the refusing test expects prepare to fail with a message. Rows start from one shared set
// of defaults and change only what they are about. The metatype declaration lets Input travel
// through the QFETCH columns.
Q_DECLARE_METATYPE(JobToolIterations::Input)

namespace {

// The fourth argument text is empty, so three parts are joined. Both countText and totalText are
// filled in either mode, so a row also shows that the mode picks the right one.
JobToolIterations::Input defaults(bool totalMode)
{
    JobToolIterations::Input input;
    input.argumentTexts
        = {QStringLiteral("LAR"), QStringLiteral("0x000000"), QStringLiteral("254"), QString()};
    input.amountField = QStringLiteral("arg3");
    input.targetField = QStringLiteral("arg2");
    input.countText = QStringLiteral("4");
    input.totalText = QStringLiteral("1024");
    input.totalMode = totalMode;
    return input;
}

// lastIndex() is inclusive: 4 means five strings, and -1 means the loop never runs and the list
// stays empty. Call it only after prepare() has succeeded.
QStringList allArguments(const JobToolIterations &it)
{
    QStringList out;
    for (qint64 i = 0; i <= it.lastIndex(); ++i)
        out << it.argument(i);
    return out;
}

} // namespace

class TstJobToolIterations : public QObject
{
    Q_OBJECT

private slots:
    void arguments_data();
    void arguments();
    void refused_data();
    void refused();
};

void TstJobToolIterations::arguments_data()
{
    QTest::addColumn<JobToolIterations::Input>("input");
    QTest::addColumn<QStringList>("expected");

    // 1024 / 254 is 4 with remainder 8, so the fifth string starts at 4 * 254 = 0x3F8 and asks for
    // 8.
    QTest::newRow("defaults, total mode: four full chunks and the remainder 8")
        << defaults(true)
        << QStringList{"LAR;0x000000;254", "LAR;0x0000FE;254", "LAR;0x0001FC;254",
               "LAR;0x0002FA;254", "LAR;0x0003F8;8"};
    QTest::newRow("defaults, count mode: count plus one iterations")
        << defaults(false)
        << QStringList{"LAR;0x000000;254", "LAR;0x0000FE;254", "LAR;0x0001FC;254",
               "LAR;0x0002FA;254", "LAR;0x0003F8;254"};

    auto total = defaults(true);
    total.totalText = QStringLiteral("100");
    QTest::newRow("total below the step: one iteration with the whole total")
        << total << QStringList{"LAR;0x000000;100"};
    // Rows keep their own copy of the input, so changing the variable here leaves the row above
    // intact. 508 is exactly 2 * 254, yet a third iteration with amount 0 is still expected.
    total.totalText = QStringLiteral("508");
    QTest::newRow("total a multiple of the step: final amount 0")
        << total << QStringList{"LAR;0x000000;254", "LAR;0x0000FE;254", "LAR;0x0001FC;0"};

    auto narrow = defaults(false);
    narrow.argumentTexts[1] = QStringLiteral("0xFF");
    narrow.countText = QStringLiteral("1");
    // The start text sets a minimum width only: 0xFF + 254 = 0x1FD needs a third digit and gets
    // it.
    QTest::newRow("value wider than the text is never cut")
        << narrow << QStringList{"LAR;0xFF;254", "LAR;0x1FD;254"};

    auto noPrefix = defaults(false);
    noPrefix.argumentTexts[1] = QStringLiteral("0Xa0");
    noPrefix.countText = QStringLiteral("1");
    QTest::newRow("upper-case prefix, lower-case digits")
        << noPrefix << QStringList{"LAR;0xA0;254", "LAR;0x19E;254"};

    auto sparse = defaults(false);
    // Two filled fields mean the first two positions are sent, even though arg2 is the empty one
    // and counts as 0. The 254 in arg3 is not sent but still supplies the step, hence 0xFE.
    sparse.argumentTexts = {QStringLiteral("LAR"), QString(), QStringLiteral("254"), QString()};
    sparse.countText = QStringLiteral("1");
    QTest::newRow("two filled fields: arg1 and arg2 only")
        << sparse << QStringList{"LAR;0x0", "LAR;0xFE"};

    auto zero = defaults(false);
    zero.countText = QStringLiteral("0");
    QTest::newRow("count 0 sends one") << zero << QStringList{"LAR;0x000000;254"};
    zero.countText = QStringLiteral("-1");
    QTest::newRow("negative count sends none") << zero << QStringList{};
    zero.countText = QStringLiteral("many");
    QTest::newRow("count not a number reads as 0") << zero << QStringList{"LAR;0x000000;254"};

    auto still = defaults(false);
    still.argumentTexts[2] = QStringLiteral("0");
    still.countText = QStringLiteral("2");
    QTest::newRow("count mode, step 0: the same value each time")
        << still << QStringList{"LAR;0x000000;0", "LAR;0x000000;0", "LAR;0x000000;0"};
    auto noStep = defaults(false);
    noStep.amountField = QStringLiteral("arg1"); // "LAR" is no number: step 0
    noStep.countText = QStringLiteral("1");
    QTest::newRow("count mode, step not a number reads as 0")
        << noStep << QStringList{"LAR;0x000000;254", "LAR;0x000000;254"};
    auto down = defaults(false);
    down.argumentTexts[1] = QStringLiteral("0x0100");
    down.argumentTexts[2] = QStringLiteral("-16");
    down.countText = QStringLiteral("2");
    // 0x0100 - 16 is 0x00F0: the four digits of the start text are kept by zero padding.
    QTest::newRow("count mode, negative step walks down")
        << down << QStringList{"LAR;0x0100;-16", "LAR;0x00F0;-16", "LAR;0x00E0;-16"};

    auto notHex = defaults(false);
    notHex.argumentTexts[1] = QStringLiteral("0xZZ");
    notHex.countText = QStringLiteral("0");
    // The unreadable text still gives the width, two digits, so the value is written 0x00.
    QTest::newRow("target not a number starts at 0") << notHex << QStringList{"LAR;0x00;254"};
}

void TstJobToolIterations::arguments()
{
    QFETCH(JobToolIterations::Input, input);
    QFETCH(QStringList, expected);
    JobToolIterations it;
    QString error;
    QVERIFY2(it.prepare(input, &error), qPrintable(error));
    QCOMPARE(allArguments(it), expected);
}

void TstJobToolIterations::refused_data()
{
    QTest::addColumn<JobToolIterations::Input>("input");

    // Only total mode divides by the step; count mode takes any step (see arguments()).
    auto input = defaults(true);
    input.argumentTexts[2] = QStringLiteral("0");
    QTest::newRow("step 0, total mode") << input;
    input.argumentTexts[2] = QStringLiteral("-4");
    QTest::newRow("negative step, total mode") << input;
    // Starts afresh so that the step field is the only thing wrong in this row.
    input = defaults(true);
    input.amountField = QStringLiteral("arg1"); // "LAR" is no number
    QTest::newRow("step not a number, total mode") << input;
    // The step of 1 is valid, so the refusal comes from the 4294967295 full chunks alone.
    auto huge = defaults(true);
    huge.argumentTexts[2] = QStringLiteral("1");
    huge.totalText = QStringLiteral("4294967295");
    QTest::newRow("more iterations than can be counted") << huge;
}

void TstJobToolIterations::refused()
{
    QFETCH(JobToolIterations::Input, input);
    JobToolIterations it;
    QString error;
    QVERIFY(!it.prepare(input, &error));
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TstJobToolIterations)
#include "tst_jobtooliterations.moc"
