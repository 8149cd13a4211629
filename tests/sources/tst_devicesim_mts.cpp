// The simulator's Innovate MTS chain as the system reads it: its data packets through the packet
// parser, its answers to the name and type queries, and the running simulator read by the stream
// handler over its pseudo-terminal.

#include "deviceprotocol.h"
#include "sources/innovatemtsparser.h"
#include "sources/innovatestreamhandler.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QProcess>
#include <QtTest>

namespace {

// Feeds the bytes one at a time and copies parser->packet whenever mtsParserFeed reports a
// complete one, since the same field serves the next packet. The caller owns the parser and has
// run mtsParserInit on it; state is kept between calls, so a packet may begin in one call and end
// in the next.
QList<InnovateMTSPacket> parse(InnovateMTSParser *parser, const QByteArray &bytes)
{
    QList<InnovateMTSPacket> packets;
    for (const char c : bytes) {
        if (mtsParserFeed(parser, uint8_t(c)))
            packets.append(parser->packet);
    }
    return packets;
}

// Taken by length and not as a C string, because the replies hold NUL bytes between and after
// their texts.
QByteArray replyBytes(const InnovateMTSPacket &p)
{
    return QByteArray(reinterpret_cast<const char *>(p.reply), p.replyLength);
}

} // namespace

// Checks the chain in two ways: in memory, where the bytes of next() and answer() go straight
// through the parser, and as a separate process whose terminal the stream handler reads. Both
// compare the same 16-byte replies, so a difference between them points at the process or the
// handler.
class TestDevicesimMts : public QObject
{
    Q_OBJECT

private slots:
    void dataPackets()
    {
        std::unique_ptr<DeviceProtocol> mts = makeDeviceProtocol(QStringLiteral("mts"));
        QVERIFY(mts);
        QCOMPARE(mts->intervalMs(), 82);
        InnovateMTSParser parser;
        mtsParserInit(&parser);
        for (int i = 0; i < 50; ++i) {
            // One parser serves the 50 rounds, so bytes left over from one packet would spoil the
            // count of the next: each next() must complete exactly one.
            const QList<InnovateMTSPacket> packets = parse(&parser, mts->next());
            QCOMPARE(packets.size(), 1);
            const InnovateMTSPacket &p = packets.first();
            QCOMPARE(p.replyCode, uint8_t(0));
            QCOMPARE(p.afrMultiplier, uint16_t(147));
            // The LM-2's lambda and five inputs, then the SSI-4's four.
            QCOMPARE(p.wordCount, 10);
            QCOMPARE(p.words[0].function, uint8_t(0));
            QVERIFY2(p.words[0].value >= 200 && p.words[0].value <= 800,
                qPrintable(QString::number(p.words[0].value)));
            // Word 0 was checked above with its own range; words 1 to 9 are the auxiliary inputs,
            // with values up to 1023.
            for (int w = 1; w < p.wordCount; ++w) {
                QCOMPARE(p.words[w].function, MtsWord::Auxiliary);
                QVERIFY(p.words[w].value < 1024);
            }
        }
    }

    void queryAnswers_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("data");

        // Two fields of eight bytes: LM2 with five NULs, then SSI4 with four. The length 16 is
        // needed, or the array would end at the first NUL.
        QTest::newRow("names") << QByteArray("\xce") << 0xce
                               << QByteArray("LM2\0\0\0\0\0SSI4\0\0\0\0", 16);
        // Again eight bytes for each device, but the text starts at the third: two NULs, LM-2, two
        // NULs, then the same around SSI4.
        QTest::newRow("types") << QByteArray("\xf3") << 0xf3
                               << QByteArray("\0\0LM-2\0\0\0\0SSI4\0\0", 16);
    }

    void queryAnswers()
    {
        QFETCH(QByteArray, query);
        QFETCH(int, code);
        QFETCH(QByteArray, data);
        std::unique_ptr<DeviceProtocol> mts = makeDeviceProtocol(QStringLiteral("mts"));
        InnovateMTSParser parser;
        mtsParserInit(&parser);
        // Between two data packets, as the chain answers while streaming.
        const QList<InnovateMTSPacket> packets
            = parse(&parser, mts->next() + mts->answer(query) + mts->next());
        // Three packets show that the reply neither swallows nor breaks the data packets beside
        // it; it is the one at index 1.
        QCOMPARE(packets.size(), 3);
        QCOMPARE(int(packets.at(1).replyCode), code);
        QCOMPARE(replyBytes(packets.at(1)), data);
        QVERIFY(mts->answer(QByteArray("\x01")).isEmpty());
    }

    void streamHandlerReadsTheSimulator()
    {
        QProcess sim;
        sim.start(morvatest::binDir() + QStringLiteral("/devicesim"), {QStringLiteral("mts")});
        QVERIFY2(sim.waitForStarted(morvatest::waitBound(5000)), qPrintable(sim.errorString()));
        // The simulator prints its port path as a line, so the test waits for the whole line
        // before reading it.
        QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine(), 30000);
        const QString path = QString::fromLocal8Bit(sim.readLine()).trimmed();
        QVERIFY2(path.startsWith(QLatin1String("/dev/pts/")), qPrintable(path));

        InnovateStreamHandler handler;
        handler.setPortName(path);
        QList<InnovateMTSPacket> packets;
        // Connected before start(), so that the first packet read is collected too.
        connect(&handler, &InnovateStreamHandler::MTSPacketRead, this,
            [&packets](InnovateMTSPacket packet) { packets.append(packet); });
        QSignalSpy errors(&handler, &InnovateStreamHandler::error);
        handler.start();
        QCOMPARE(errors.count(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(packets.size() >= 3, 30000);
        handler.write(QByteArray("\xce"));
        // Looks through what has arrived so far, as data packets keep coming around the reply.
        // Until it is there the result is empty, and the retrying compare asks again.
        auto reply = [&packets](int code) {
            for (const InnovateMTSPacket &p : packets)
                if (p.replyCode == code)
                    return replyBytes(p);
            return QByteArray();
        };
        QTRY_COMPARE_WITH_TIMEOUT(reply(0xce), QByteArray("LM2\0\0\0\0\0SSI4\0\0\0\0", 16), 30000);
        handler.write(QByteArray("\xf3"));
        QTRY_COMPARE_WITH_TIMEOUT(reply(0xf3), QByteArray("\0\0LM-2\0\0\0\0SSI4\0\0", 16), 30000);
        handler.stop();
        // Replies are in the list as well, so the word count is checked for packets with reply
        // code 0 only.
        for (const InnovateMTSPacket &p : packets) {
            if (p.replyCode == 0)
                QCOMPARE(p.wordCount, 10);
        }
        sim.terminate();
        QVERIFY(sim.waitForFinished(morvatest::waitBound(5000)));
    }
};

QTEST_GUILESS_MAIN(TestDevicesimMts)
#include "tst_devicesim_mts.moc"
