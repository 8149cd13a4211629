// Framing of serial exchanges: echo recognition, both reply families, checksums, and the rule that
// chunking never changes the outcome. Runs under ASan/UBSan because it parses outside bytes.

#include "execution/ecumsg.h"

#include <QtTest>

namespace {
QByteArray hex(const char *text)
{
    // fromHex skips characters that are not hex digits, so test bytes may be written with spaces.
    return QByteArray::fromHex(QByteArray(text));
}

// The checksum comes from the class under test, so a wrong calcCheckSum would go unnoticed here;
// the literal values in checkSum_data are what pin it down.
QByteArray withXor(const QByteArray &bytes)
{
    return bytes + char(EcuMsg::calcCheckSum(bytes));
}

enum Feed { Whole, ByteByByte, Pairs };

// Replays one exchange in the chosen chunk size. For empty input, Whole still calls addData once
// with no bytes while the other two modes never call it, and the resulting state must be the same.
EcuMsg feed(const QByteArray &telegram, const QByteArray &received, Feed how)
{
    EcuMsg msg;
    msg.clear();
    msg.setTelegram(telegram);
    if (how == Whole) {
        msg.addData(received);
    } else {
        // mid() returns what is left at the end, so Pairs also handles an odd number of bytes: its
        // last chunk is a single byte.
        const int step = how == ByteByByte ? 1 : 2;
        for (int i = 0; i < received.size(); i += step)
            msg.addData(received.mid(i, step));
    }
    return msg;
}
} // namespace

// Qt Test runs each _data slot before the slot of the same name and repeats that slot once per
// row; column names and types must match the QFETCH lines.
class TstEcuMsg : public QObject
{
    Q_OBJECT
private slots:
    void checkSum_data();
    void checkSum();
    void frameTelegram_data();
    void frameTelegram();
    void status_data();
    void status();
    void constructedAndClearedStateIsUndecided();
    void ms4xStaysUndecidedUntilReplyComplete();
    void me72WaitsForLengthBytePlusFive();
    void familyFollowsEachTelegram();
    void errorStatusesAreReportedAsErrors();
    void setStatusOverridesJudgement();
};

void TstEcuMsg::checkSum_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("sum");
    // XOR over all bytes: 12^05=17, 17^0B=1C, 1C^03=1F.
    QTest::newRow("ms4x request") << hex("12050B03") << 0x1F;
    QTest::newRow("no bytes") << QByteArray() << 0;
    // With the top bit set, a signed char result would turn into -91 in the int cast, so this row
    // also requires an unsigned return value.
    QTest::newRow("one byte") << hex("A5") << 0xA5;
    QTest::newRow("pairs cancel") << hex("F0F00F0F") << 0;
}

void TstEcuMsg::checkSum()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, sum);
    QCOMPARE(int(EcuMsg::calcCheckSum(bytes)), sum);
    EcuMsg msg;
    QCOMPARE(int(msg.getCheckSum(bytes)), sum);
}

// Without length framing, the decoded bytes are kept and their XOR is appended. With it, the first
// byte is rewritten as 0x80 plus the byte count less 3, and the appended byte is the sum modulo
// 256, not the XOR.
void TstEcuMsg::frameTelegram_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("lengthFramed");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("xor 12050B03") << QByteArray("12050B03") << false << hex("12050B031F");
    QTest::newRow("xor 120400") << QByteArray("120400") << false << hex("12040016");
    QTest::newRow("xor lower case") << QByteArray("12050b03") << false << hex("12050B031F");
    // Five bytes give 80+(5-3)=82 in place of the 00; then 82+12+F1+21+01=1A7, of which A7 is
    // kept.
    QTest::newRow("length 5 bytes") << QByteArray("0012F12101") << true << hex("8212F12101A7");
    QTest::newRow("length 7 bytes")
        << QByteArray("8412F12C10076D") << true << hex("8412F12C10076D37");
    // The leading 84 in the text does not survive: 13 bytes give 80+0A=8A.
    QTest::newRow("length 13 bytes")
        << QByteArray("8412F12C10188107090500076D") << true << hex("8A12F12C10188107090500076DEB");
    QTest::newRow("non-hex skipped") << QByteArray("12 05 0B 03") << false << hex("12050B031F");
    // Without any decoded byte the frame must stay empty in both modes, not become a lone
    // checksum.
    QTest::newRow("nothing decodes") << QByteArray("zz") << false << QByteArray();
    QTest::newRow("nothing decodes, length framed") << QByteArray("") << true << QByteArray();
}

void TstEcuMsg::frameTelegram()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, lengthFramed);
    QFETCH(QByteArray, frame);
    QCOMPARE(EcuMsg::frameTelegram(text, lengthFramed).toHex(' '), frame.toHex(' '));
}

// Expected status values: 0 the echo differs from the telegram, 1 reply complete with a matching
// checksum, 2 reply unusable or checksum wrong, 3 more bytes needed. The message is everything
// received while the status is 0 or 3, and the reply without its echo once it is 1 or 2.
void TstEcuMsg::status_data()
{
    QTest::addColumn<QByteArray>("telegram");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("message");

    const QByteArray ms4x = hex("12050B031F");
    QTest::newRow("ms4x nothing yet") << ms4x << QByteArray() << 3 << QByteArray();
    QTest::newRow("ms4x partial echo") << ms4x << hex("12050B03") << 3 << hex("12050B03");
    QTest::newRow("ms4x echo only") << ms4x << ms4x << 3 << ms4x;
    // The second reply byte counts the whole reply including its checksum: 04 means 12 04 A0 B6,
    // and 12^04^A0=B6.
    QTest::newRow("ms4x reply ok") << ms4x << ms4x + hex("1204A0B6") << 1 << hex("1204A0B6");
    QTest::newRow("ms4x reply bad checksum")
        << ms4x << ms4x + hex("1204A0B7") << 2 << hex("1204A0B7");
    QTest::newRow("ms4x wrong echo") << ms4x << hex("12050B031E") << 0 << hex("12050B031E");
    QTest::newRow("ms4x wrong echo then reply")
        << ms4x << hex("12050B031E1204A0B6") << 0 << hex("12050B031E1204A0B6");
    QTest::newRow("ms4x short reply") << ms4x << ms4x + hex("1204A0") << 3 << ms4x + hex("1204A0");
    // The length byte cuts the message after four bytes; FF EE still count in getBufferLength.
    QTest::newRow("ms4x bytes after reply")
        << ms4x << ms4x + hex("1204A0B6FFEE") << 1 << hex("1204A0B6");
    QTest::newRow("ms4x zero-length reply") << ms4x << ms4x + hex("1200") << 2 << QByteArray();
    // A length of 1 leaves only the byte 12, with nothing before it to form a checksum from, so it
    // is an error.
    QTest::newRow("ms4x one-byte reply") << ms4x << ms4x + hex("1201") << 2 << hex("12");
    QTest::newRow("ms4x length byte only") << ms4x << ms4x + hex("12") << 3 << ms4x + hex("12");

    // Length-framed ECUs: the byte at the length position is the tester address (0xF1), which
    // reads as a negative count, so the whole rest after the echo is the message.
    const QByteArray d73 = hex("8412F12C10076D37");
    const QByteArray d73Reply = withXor(hex("83F1126C1007"));
    // Fed byte by byte, this exchange passes through status 2 at 83 F1, as the two-byte row below
    // shows, and still has to end at 1. A bad checksum is therefore not final: the judgement is
    // renewed as bytes arrive.
    QTest::newRow("address as length, ok") << d73 << d73 + d73Reply << 1 << d73Reply;
    QTest::newRow("address as length, bad sum")
        << d73 << d73 + hex("83F1126C100700") << 2 << hex("83F1126C100700");
    QTest::newRow("address as length, two bytes") << d73 << d73 + hex("83F1") << 2 << hex("83F1");

    const QByteArray me72 = withXor(hex("B812F103224000"));
    const QByteArray me72Reply = withXor(hex("B8F112026240"));
    // Here the length byte is the fourth one and the reply is that value plus 5 bytes long: 02
    // gives 7.
    QTest::newRow("me72 ok") << me72 << me72 + me72Reply << 1 << me72Reply;
    QTest::newRow("me72 bytes after reply")
        << me72 << me72 + me72Reply + hex("0102") << 1 << me72Reply;
    QTest::newRow("me72 short") << me72 << me72 + me72Reply.left(6) << 3
                                << me72 + me72Reply.left(6);
    QTest::newRow("me72 bad checksum")
        << me72 << me72 + me72Reply.left(6) + hex("00") << 2 << me72Reply.left(6) + hex("00");
    // 0xFB read as a signed byte is -5, and -5+5 leaves a reply of no bytes.
    QTest::newRow("me72 zero-length (0xFB)") << me72 << me72 + hex("B8F112FB") << 2 << QByteArray();
    const QByteArray me72Neg = withXor(hex("B8F11280AA"));
    // 0x80 is -128, still negative after adding 5, so all bytes after the echo are taken as the
    // message.
    QTest::newRow("me72 length 0x80 takes rest") << me72 << me72 + me72Neg << 1 << me72Neg;
    QTest::newRow("me72 wrong echo")
        << me72 << hex("B812F1032240001234") << 0 << hex("B812F1032240001234");
}

void TstEcuMsg::status()
{
    QFETCH(QByteArray, telegram);
    QFETCH(QByteArray, received);
    QFETCH(int, status);
    QFETCH(QByteArray, message);

    // Each row must give the same status, message and buffer length for all three chunk sizes.
    for (Feed how : {Whole, ByteByByte, Pairs}) {
        const EcuMsg msg = feed(telegram, received, how);
        QCOMPARE(msg.getStatus(), status);
        QCOMPARE(msg.getMessage().toHex(' '), message.toHex(' '));
        // The buffer length counts everything received, including the echo and any bytes cut from
        // the message.
        QCOMPARE(msg.getBufferLength(), qint64(received.size()));
    }
}

void TstEcuMsg::constructedAndClearedStateIsUndecided()
{
    EcuMsg msg;
    QCOMPARE(msg.getStatus(), 3);
    QVERIFY(!msg.hasError());
    QCOMPARE(msg.getBufferLength(), qint64(0));
    QVERIFY(msg.getMessage().isEmpty());

    msg.setTelegram(hex("12050B031F"));
    msg.addData(hex("12050B031E"));
    QCOMPARE(msg.getStatus(), 0);
    msg.clear();
    QCOMPARE(msg.getStatus(), 3);
    QCOMPARE(msg.getBufferLength(), qint64(0));
    // The message of the last exchange stays readable until the next addData.
    QCOMPARE(msg.getMessage(), hex("12050B031E"));
}

void TstEcuMsg::ms4xStaysUndecidedUntilReplyComplete()
{
    EcuMsg msg;
    msg.setTelegram(hex("12050B031F"));
    const QByteArray all = hex("12050B031F1204A0B6");
    for (int i = 0; i < all.size(); ++i) {
        msg.addData(all.mid(i, 1));
        // Nine bytes in total: 3 after each of the first eight, 1 only with the checksum byte.
        QCOMPARE(msg.getStatus(), i + 1 < all.size() ? 3 : 1);
    }
}

void TstEcuMsg::me72WaitsForLengthBytePlusFive()
{
    const QByteArray tel = withXor(hex("B812F103224000"));
    const QByteArray reply = withXor(hex("B8F112026240")); // length byte 2: 7 reply bytes
    QCOMPARE(reply.size(), 7);
    EcuMsg msg;
    msg.setTelegram(tel);
    QCOMPARE(msg.getFamily(), int(EcuMsg::FamilyMe72));
    const QByteArray all = tel + reply;
    for (int i = 0; i < all.size(); ++i) {
        msg.addData(all.mid(i, 1));
        // The echo takes 8 bytes and the reply 7, so the first 14 must leave the status undecided.
        if (i + 1 < tel.size() + 7)
            QCOMPARE(msg.getStatus(), 3);
    }
    QCOMPARE(msg.getStatus(), 1);
    // The result is the plain length byte, without the 5 added; it is -1 while the buffer ends
    // before that byte.
    QCOMPARE(msg.getActualMsgLength(all), 2);
    QCOMPARE(msg.getActualMsgLength(tel + reply.left(3)), -1);
}

void TstEcuMsg::familyFollowsEachTelegram()
{
    EcuMsg msg;
    msg.setTelegram(hex("12050B031F"));
    QCOMPARE(msg.getFamily(), int(EcuMsg::FamilyMs4x));
    msg.setTelegram(hex("B812F1"));
    QCOMPARE(msg.getFamily(), int(EcuMsg::FamilyMe72));
    // clear() drops the received bytes but keeps the family, which changes only with the next
    // telegram.
    msg.clear();
    QCOMPARE(msg.getFamily(), int(EcuMsg::FamilyMe72));
    // The first two bytes are not enough for Me72, and neither is a third byte other than F1; both
    // fall back to Ms4x.
    msg.setTelegram(hex("B812"));
    QCOMPARE(msg.getFamily(), int(EcuMsg::FamilyMs4x));
    msg.setTelegram(hex("B812F0"));
    QCOMPARE(msg.getFamily(), int(EcuMsg::FamilyMs4x));
}

void TstEcuMsg::errorStatusesAreReportedAsErrors()
{
    EcuMsg msg;
    for (int status : {0, 1, 2, 3}) {
        msg.setStatus(status);
        // Undecided (3) must not count as an error, since it is also the state before any byte has
        // arrived.
        QCOMPARE(msg.hasError(), status == 0 || status == 2);
    }
}

void TstEcuMsg::setStatusOverridesJudgement()
{
    EcuMsg msg;
    msg.setTelegram(hex("8412F12C10076D37"));
    msg.addData(hex("8412F12C10076D37"));
    // Only the echo has arrived, so the exchange is undecided until setStatus replaces that
    // judgement.
    QCOMPARE(msg.getStatus(), 3);
    msg.setStatus(1);
    QCOMPARE(msg.getStatus(), 1);
    QVERIFY(!msg.hasError());
}

QTEST_GUILESS_MAIN(TstEcuMsg)
#include "tst_ecumsg.moc"
