// The MTS packet parser on whole byte streams: data, reply and legacy packets, the packets it
// swallows after (re)synchronising, the bytes that make it resynchronise, and headers whose length
// does not fit the packet.

#include "sources/innovatemtsparser.h"

#include <QtTest>

namespace {

// One line per reported packet, with everything a consumer reads of it.
QString describe(const InnovateMTSPacket &p)
{
    if (p.replyCode != 0) {
        const QByteArray data(reinterpret_cast<const char *>(p.reply), p.replyLength);
        return QStringLiteral("reply %1 [%2]")
            .arg(p.replyCode, 2, 16, QLatin1Char('0'))
            .arg(QString::fromLatin1(data.toHex(' ')));
    }
    QStringList words;
    for (int i = 0; i < p.wordCount; ++i)
        words << QStringLiteral("%1:%2:%3")
                     .arg(p.words[i].function)
                     .arg(p.words[i].value)
                     .arg(p.words[i].legacyBlock);
    return QStringLiteral("data afr=%1 legacy=%2 [%3]")
        .arg(p.afrMultiplier)
        .arg(double(p.legacyValue))
        .arg(words.join(' '));
}

QStringList feed(InnovateMTSParser *parser, const QByteArray &bytes)
{
    QStringList reported;
    for (const char c : bytes) {
        if (mtsParserFeed(parser, uint8_t(c)))
            reported << describe(parser->packet);
    }
    return reported;
}

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// A data packet: lambda sub-packet (function 0, AFR 14.7, raw 500), then an auxiliary word 130.
const char Golden[] = "b2 83 43 13 03 74 01 02";
const QString GoldenPacket = QStringLiteral("data afr=147 legacy=-1 [0:500:0 9:130:0]");
// The same words with the lambda sub-packet last.
const char Reordered[] = "b2 83 01 02 43 13 03 74";
const QString ReorderedPacket = QStringLiteral("data afr=147 legacy=-1 [9:130:0 0:500:0]");
// A legacy packet: lambda block (AFR 147, raw 500, word 3 v=1023 m=1 → 5.0), five auxiliaries 1..5.
const char Legacy[] = "81 13 03 74 0f 7f 00 01 00 02 00 03 00 04 00 05";
const QString LegacyPacket
    = QStringLiteral("data afr=147 legacy=5 [0:500:1 9:1:1 9:2:1 9:3:1 9:4:1 9:5:1]");

QByteArray times(const char *packet, int n)
{
    return hex(packet).repeated(n);
}

} // namespace

class TestInnovateMTSParser : public QObject
{
    Q_OBJECT

private slots:
    void init() { mtsParserInit(&m_parser); }

    void stream_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("reported");

        QTest::newRow("data packet reported at once") << hex(Golden) << QStringList{GoldenPacket};
        QTest::newRow("lambda-last packet swallowed once")
            << times(Reordered, 3) << QStringList{ReorderedPacket, ReorderedPacket};
        QTest::newRow("packets ending in an auxiliary are never swallowed")
            << times(Golden, 2) << QStringList{GoldenPacket, GoldenPacket};
        QTest::newRow("two lambda sub-packets: the first one's AFR")
            << hex("b2 85 43 13 03 74 42 64 03 74 01 02")
            << QStringList{QStringLiteral("data afr=147 legacy=-1 [0:500:0 0:500:0 9:130:0]")};
        QTest::newRow("function codes and the lambda's O2 reading")
            << hex("b2 83 47 13 00 0a 01 02")
            << QStringList{QStringLiteral("data afr=147 legacy=-1 [1:10:0 9:130:0]")};

        QTest::newRow("reply") << hex("a2 83 01 4e 4c 4d 2d 32")
                               << QStringList{QStringLiteral("reply ce [4c 4d 2d 32]")};
        QTest::newRow("reply data keeps bit 7")
            << hex("a2 82 01 73 ff 80") << QStringList{QStringLiteral("reply f3 [ff 80]")};
        QTest::newRow("reply of one word: code, no data") << hex("a2 81 01 4e")
                + hex(Golden) << QStringList{QStringLiteral("reply ce []"), GoldenPacket};

        QTest::newRow("legacy packets from the second on")
            << times(Legacy, 3) << QStringList{LegacyPacket, LegacyPacket};
        QTest::newRow("no legacy start right after a byte with bit 7 set")
            << hex("82") + times(Legacy, 3) << QStringList{LegacyPacket};

        QTest::newRow("second header byte with bit 7 clear resyncs")
            << hex("b2 03") + hex(Golden) << QStringList{GoldenPacket};
        QTest::newRow("low byte with bit 7 set abandons the packet")
            << hex("b2 83 43 13 03 f4 01 02") + hex(Golden) << QStringList{GoldenPacket};
        QTest::newRow("word start with bit 7 set that is no lambda abandons the packet")
            << hex("b2 83 43 13 03 74 82") + hex(Golden) << QStringList{GoldenPacket};
        QTest::newRow("resync restarts the swallowing") << times(Reordered, 2) + hex("b2 03")
                + times(Reordered, 2) << QStringList{ReorderedPacket, ReorderedPacket};
        QTest::newRow("garbage before a header is skipped")
            << hex("00 13 7f 22 01") + hex(Golden) << QStringList{GoldenPacket};
        QTest::newRow("two packets back to back")
            << hex(Golden) + hex("a2 82 01 4e 41 42")
            << QStringList{GoldenPacket, QStringLiteral("reply ce [41 42]")};
    }

    void stream()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, reported);
        QCOMPARE(feed(&m_parser, bytes), reported);
    }

    // Headers whose length the packet cannot hold, or that leave a block unfinished, are refused;
    // the parser must write nothing outside its arrays, never run its byte count below zero, and
    // find the next packet at its own header.
    void lengths_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("reported");

        // 65 words of auxiliaries would give 65 entries.
        QByteArray longData = hex("b2 c1") + hex("01 02").repeated(65);
        QTest::newRow("data packet over 64 words")
            << longData + hex(Golden) << QStringList{GoldenPacket};
        QByteArray fullData = hex("b2 c0") + hex("00 01").repeated(64);
        QStringList sixtyFour;
        for (int i = 0; i < 64; ++i)
            sixtyFour << QStringLiteral("9:1:0");
        QTest::newRow("data packet of 64 words")
            << fullData
            << QStringList{
                   QStringLiteral("data afr=65535 legacy=-1 [%1]").arg(sixtyFour.join(' '))};
        QTest::newRow("data packet of 255 words")
            << hex("b3 ff") + hex("01 02").repeated(255) + hex(Golden) << QStringList{GoldenPacket};
        QTest::newRow("reply over 256 data bytes")
            << hex("a3 82") + hex("01 4e") + QByteArray(258, 'x') + hex(Golden)
            << QStringList{GoldenPacket};
        QTest::newRow("reply of 255 words")
            << hex("a3 ff") + QByteArray(510, '\x01') + hex(Golden) << QStringList{GoldenPacket};
        QTest::newRow("reply of exactly 256 data bytes")
            << hex("a3 81 01 4e") + QByteArray(256, '\x33')
            << QStringList{QStringLiteral("reply ce [%1]")
                               .arg(QString::fromLatin1(QByteArray(256, '\x33').toHex(' ')))};
        QTest::newRow("data packet of no words")
            << hex("b2 80") + hex(Golden) << QStringList{GoldenPacket};
        QTest::newRow("reply of no words")
            << hex("a2 80") + hex(Golden) << QStringList{GoldenPacket};
        QTest::newRow("lambda word cut by the packet's end")
            << hex("b2 81 43 13") + hex(Golden) << QStringList{GoldenPacket};
        QTest::newRow("lambda sub-packet missing its second word")
            << hex("b2 82 01 02 43 13") + hex(Golden) << QStringList{GoldenPacket};
        QTest::newRow("legacy block missing its third word")
            << hex("b2 82 81 13 03 74") + hex(Golden) << QStringList{GoldenPacket};
        QTest::newRow("legacy block ending a data packet")
            << times("b2 83 81 13 03 74 0f 7f", 2)
            << QStringList{QStringLiteral("data afr=147 legacy=5 [0:500:1]"),
                   QStringLiteral("data afr=147 legacy=5 [0:500:1]")};
    }

    void lengths()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, reported);
        QCOMPARE(feed(&m_parser, bytes), reported);
        QVERIFY(m_parser.packet.wordCount <= InnovateMTSPacket::MaxWords);
        QVERIFY(m_parser.packet.replyLength <= InnovateMTSPacket::MaxReplyBytes);
    }

    // A data packet leaves the last reply's bytes in place and is told apart by its code alone.
    void dataPacketAfterReplyHasCodeZero()
    {
        const QStringList reported = feed(&m_parser, hex("a2 82 01 4e 41 42") + hex(Golden));
        QCOMPARE(reported, (QStringList{QStringLiteral("reply ce [41 42]"), GoldenPacket}));
        QCOMPARE(m_parser.packet.replyCode, uint8_t(0));
    }

    // Entries of an earlier, longer packet are marked unfilled, not carried into the next one.
    void resetMarksEntriesUnfilled()
    {
        feed(&m_parser, hex("b2 84 01 02 01 03 01 04 01 05") + hex(Golden));
        QCOMPARE(m_parser.packet.wordCount, 2);
        QCOMPARE(m_parser.packet.words[2].function, MtsWord::NotFilled);
        QCOMPARE(m_parser.packet.words[3].function, MtsWord::NotFilled);
    }

    // Every device of a chain sends its own fuel's ratio in its lambda sub-packet (Serial Protocol
    // 2): a diesel device (145) and an E85 one (97), then an auxiliary word. The packet's own
    // multiplier stays the first one's.
    void eachLambdaEntryKeepsItsMultiplier()
    {
        const QStringList reported = feed(&m_parser, hex("b2 85 43 11 03 74 42 61 03 74 01 02"));
        QCOMPARE(reported.size(), 1);
        const InnovateMTSPacket &p = m_parser.packet;
        QCOMPARE(p.afrMultiplier, uint16_t(145));
        QCOMPARE(p.wordCount, 3);
        QCOMPARE(p.words[0].afrMultiplier, uint16_t(145));
        QCOMPARE(p.words[1].afrMultiplier, uint16_t(97));
        QCOMPARE(p.words[2].afrMultiplier, MtsWord::NoMultiplier);
    }

private:
    InnovateMTSParser m_parser;
};

QTEST_GUILESS_MAIN(TestInnovateMTSParser)
#include "tst_innovatemtsparser.moc"
