// CJobResult: defaults, copies and the numeric view of every EDIABAS result format.

#include "core/cjobresult.h"

#include <QtTest>
#include <limits>

namespace {

// Every slot holds a different value, so a view that reads the wrong slot shows.
CJobResult allSlotsFilled()
{
    CJobResult r;
    r.charValue = 11;
    r.byteValue = 22;
    r.intValue = 33;
    r.wordValue = 44;
    r.longValue = 55;
    r.dwordValue = 66;
    // The fraction shows whether the real value passed through an integer on its way: 77.5 would
    // come back as 77.
    r.realValue = 77.5;
    // Read as a number this would be 99, and by the code of its first character 57. Neither equals
    // a numeric slot, so each way of reading the text can be told apart.
    r.text = QStringLiteral("99");
    return r;
}

} // namespace

class TestCJobResult : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        const CJobResult r;
        QVERIFY(r.name.empty() && r.displayName.empty() && r.comment.empty() && r.typeText.empty()
            && r.unit.empty() && r.text.isEmpty());
        QCOMPARE(r.format, 0);
        QCOMPARE(r.charValue, int8_t(0));
        QCOMPARE(r.byteValue, uint8_t(0));
        QCOMPARE(r.intValue, int16_t(0));
        QCOMPARE(r.wordValue, uint16_t(0));
        QCOMPARE(r.longValue, int32_t(0));
        QCOMPARE(r.dwordValue, uint32_t(0));
        QCOMPARE(r.realValue, 0.0);
        QCOMPARE(r.toDouble(), 0.0);
    }

    // Compares field by field, so a field added to the type must be added here to be covered.
    void copyKeepsEveryField()
    {
        CJobResult r = allSlotsFilled();
        r.name = "STAT_MOTORDREHZAHL_WERT";
        r.displayName = u8"Motordrehzahl ü";
        r.comment = "c";
        r.typeText = "real";
        r.format = CJobResult::FormatReal;
        r.unit = "1/min";
        const CJobResult copy(r);
        CJobResult assigned;
        assigned = copy;
        // The braces build a temporary list holding copies of both objects, so each object checked
        // in the loop has gone through one more copy construction.
        for (const CJobResult &c : {copy, assigned}) {
            QCOMPARE(c.name, r.name);
            QCOMPARE(c.displayName, r.displayName);
            QCOMPARE(c.comment, r.comment);
            QCOMPARE(c.typeText, r.typeText);
            QCOMPARE(c.format, r.format);
            QCOMPARE(c.charValue, r.charValue);
            QCOMPARE(c.byteValue, r.byteValue);
            QCOMPARE(c.intValue, r.intValue);
            QCOMPARE(c.wordValue, r.wordValue);
            QCOMPARE(c.longValue, r.longValue);
            QCOMPARE(c.dwordValue, r.dwordValue);
            QCOMPARE(c.realValue, r.realValue);
            QCOMPARE(c.text, r.text);
            QCOMPARE(c.unit, r.unit);
        }
    }

    void slotPerFormat_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<double>("expected");
        QTest::newRow("0 char") << 0 << 11.0;
        QTest::newRow("1 byte") << 1 << 22.0;
        QTest::newRow("2 integer") << 2 << 33.0;
        QTest::newRow("3 word") << 3 << 44.0;
        QTest::newRow("4 long") << 4 << 55.0;
        QTest::newRow("5 dword") << 5 << 66.0;
        // Text always reads as 0, even though the filled slot holds "99", which could be parsed.
        QTest::newRow("6 text reads as 0") << 6 << 0.0;
        // Binary uses the character code of the first character: '9' is 57, not the digit 9 and
        // not the number 99.
        QTest::newRow("7 binary: code of '9'") << 7 << 57.0;
        QTest::newRow("8 real") << 8 << 77.5;
        QTest::newRow("9 unknown") << 9 << 0.0;
        // Numbers on both sides of the known range 0 to 8 give 0 instead of some slot's value.
        QTest::newRow("-1 unknown") << -1 << 0.0;
    }
    void slotPerFormat()
    {
        QFETCH(int, format);
        QFETCH(double, expected);
        CJobResult r = allSlotsFilled();
        // Only the format changes from row to row. The slots stay filled, so a wrong choice yields
        // another slot's number and not a 0 that might pass.
        r.format = format;
        QCOMPARE(r.toDouble(), expected);
    }

    void widthAndSign_data()
    {
        QTest::addColumn<int>("format");
        // 64 bits wide, so that patterns such as 0xFFFFFFFF arrive as positive numbers and take on
        // a sign only when stored in their slot.
        QTest::addColumn<qint64>("raw");
        QTest::addColumn<double>("expected");
        // The same byte 0xFF is -1 here and 255 in the byte row below: 255 lies above the signed
        // maximum 127, so 256 is subtracted.
        QTest::newRow("char 0xFF") << 0 << qint64(0xFF) << -1.0;
        QTest::newRow("char 0x80") << 0 << qint64(0x80) << -128.0;
        QTest::newRow("char 0x7F") << 0 << qint64(0x7F) << 127.0;
        QTest::newRow("byte 0xFF") << 1 << qint64(0xFF) << 255.0;
        // 0x8000 is 32768, and 32768 - 65536 = -32768, the lowest 16-bit value.
        QTest::newRow("integer 0x8000") << 2 << qint64(0x8000) << -32768.0;
        QTest::newRow("integer 0xFFFF") << 2 << qint64(0xFFFF) << -1.0;
        QTest::newRow("word 0xFFFF") << 3 << qint64(0xFFFF) << 65535.0;
        QTest::newRow("long 0x80000000") << 4 << qint64(0x80000000LL) << -2147483648.0;
        QTest::newRow("long 0xFFFFFFFF") << 4 << qint64(0xFFFFFFFFLL) << -1.0;
        // A double holds every 32-bit integer exactly, so the largest dword must come back without
        // rounding or a change of sign.
        QTest::newRow("dword max") << 5 << qint64(0xFFFFFFFFLL) << 4294967295.0;
        QTest::newRow("dword 0x80000000") << 5 << qint64(0x80000000LL) << 2147483648.0;
    }
    void widthAndSign()
    {
        QFETCH(int, format);
        QFETCH(qint64, raw);
        QFETCH(double, expected);
        CJobResult r;
        r.format = format;
        // Store the raw bit pattern with the slot's own width, as the runner does.
        switch (format) {
        case 0:
            // The first cast cuts the pattern to the slot's width, the second reinterprets it as
            // signed: 0x80 becomes 128 and then -128. The integer and long cases work the same
            // way.
            r.charValue = static_cast<int8_t>(static_cast<uint8_t>(raw));
            break;
        case 1:
            r.byteValue = static_cast<uint8_t>(raw);
            break;
        case 2:
            r.intValue = static_cast<int16_t>(static_cast<uint16_t>(raw));
            break;
        case 3:
            r.wordValue = static_cast<uint16_t>(raw);
            break;
        case 4:
            r.longValue = static_cast<int32_t>(static_cast<uint32_t>(raw));
            break;
        case 5:
            r.dwordValue = static_cast<uint32_t>(raw);
            break;
        }
        QCOMPARE(r.toDouble(), expected);
    }

    // Both formats share the text slot but read it differently: text gives 0 whatever it holds,
    // binary gives the code of the first character, and 0 when there is none.
    void textAndBinary_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected");
        QTest::newRow("text numeric-looking") << 6 << "123.5" << 0.0;
        QTest::newRow("text empty") << 6 << "" << 0.0;
        // The character '0' has code 48 and the 'F' of the next row has code 70; the hex digits
        // are not decoded.
        QTest::newRow("binary starts with 0") << 7 << "0A1B" << 48.0;
        QTest::newRow("binary starts with F") << 7 << "FF00" << 70.0;
        QTest::newRow("binary empty") << 7 << "" << 0.0;
        // Not hex, but the view is defined for any text: a Latin-1 byte taken as signed.
        QTest::newRow("binary Latin-1 high byte") << 7 << QString(QChar(0xC4)) << -60.0;
    }
    void textAndBinary()
    {
        QFETCH(int, format);
        QFETCH(QString, text);
        QFETCH(double, expected);
        CJobResult r;
        r.format = format;
        r.text = text;
        // For the Latin-1 row, 0xC4 is 196, which as a signed byte is 196 - 256 = -60.
        QCOMPARE(r.toDouble(), expected);
    }

    void realKeepsPrecision()
    {
        CJobResult r;
        r.format = CJobResult::FormatReal;
        // The largest double does not fit into a float, so a narrower step in between would turn
        // it into infinity.
        r.realValue = std::numeric_limits<double>::max();
        QCOMPARE(r.toDouble(), std::numeric_limits<double>::max());
        // A float cannot hold -0.1 as closely as a double. The rounding error of about one part in
        // 10^8 is far above the tolerance of QCOMPARE for doubles.
        r.realValue = -0.1;
        QCOMPARE(r.toDouble(), -0.1);
    }

    void typeTexts_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("typeText");
        const char *texts[]
            = {"char", "byte", "integer", "word", "long", "dword", "text", "binary", "real"};
        // The array index is the format number, so the order of the texts above is part of the
        // test.
        for (int i = 0; i < 9; ++i)
            QTest::addRow("%d", i) << i << QString::fromLatin1(texts[i]);
        // An empty expected string accepts a null or an empty text for an unknown format, since
        // QString compares the two as equal.
        QTest::newRow("unknown") << 42 << QString();
    }
    void typeTexts()
    {
        QFETCH(int, format);
        QFETCH(QString, typeText);
        QCOMPARE(QString::fromLatin1(CJobResult::typeTextForFormat(format)), typeText);
    }
};

QTEST_GUILESS_MAIN(TestCJobResult)
#include "tst_cjobresult.moc"
