// The messages between the program and a script host, as the reader takes them from the bytes of
// the channel: the compact call and answer frames and JSON messages read whole and byte by byte,
// and every malformed frame a host could send ending the stream with the reason.

#include "scripting/scripthostframes.h"

#include <QJsonDocument>
#include <QtTest>

namespace {

using Kind = ScriptHostFrames::Message::Kind;

// A frame around body: its four-byte big-endian length, then body.
QByteArray framed(const QByteArray &body)
{
    // The size is unsigned, so the shifts bring in no sign bits, and each char() keeps just the
    // lowest byte. A body of 300 bytes (0x12C) gets the header 00 00 01 2C.
    const quint32 size = quint32(body.size());
    QByteArray frame;
    frame.append(char(size >> 24)).append(char(size >> 16)).append(char(size >> 8));
    frame.append(char(size)).append(body);
    return frame;
}

// A call's body by hand: id 7, the two names with the lengths given, then the arguments' text.
QByteArray callBody(const QByteArray &target, int targetLength, const QByteArray &method,
    int methodLength, const QByteArray &arguments)
{
    // The kind byte, then the id as eight big-endian bytes: seven zeros and a 7.
    QByteArray body("c");
    body.append(7, '\0');
    body.append('\x07');
    // Each length byte is what the caller claims, not what the name measures, so a row can claim
    // 40 bytes for the nine of "jobRunner".
    body.append(char(targetLength)).append(target);
    body.append(char(methodLength)).append(method);
    return body.append(arguments);
}

} // namespace

// QTest::addColumn and QFETCH carry a Kind through the meta-type system, which needs this
// declaration at global scope and before their first use.
Q_DECLARE_METATYPE(ScriptHostFrames::Message::Kind)

class TstScriptHostFrames : public QObject
{
    Q_OBJECT

private slots:
    void framesReadWholeOrByteByByte_data();
    void framesReadWholeOrByteByByte();
    void namesAreBounded();
};

void TstScriptHostFrames::framesReadWholeOrByteByByte_data()
{
    QTest::addColumn<QByteArray>("stream");
    // Empty for a sound stream, else a part of the reason the reader gives.
    QTest::addColumn<QString>("fault");
    // What the first message reads as (of a sound stream).
    QTest::addColumn<Kind>("kind");
    // Rows stream their values in the order of these columns, and each row must fill all of them.
    // Rows that expect a fault therefore carry fillers here, which the test doesn't look at.
    QTest::addColumn<quint64>("id");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QByteArray>("payload"); // the arguments' or the answer's JSON text

    // The eight bytes of the id all differ, so a swapped or dropped byte would show.
    const QByteArray call = ScriptHostFrames::encodeCall(
        0x0102030405060708ULL, QStringLiteral("jobRunner"), QStringLiteral("calculate"), "[1,2]");
    QTest::newRow("call") << call << QString() << Kind::Call << quint64(0x0102030405060708ULL)
                          << "calculate" << QByteArray("[1,2]");
    // Two frames back to back. The columns describe the first; the test itself looks for the "log"
    // message after it.
    QTest::newRow("call, then a JSON message")
        << call + ScriptHostFrames::encode(QJsonObject{{"type", "log"}}) << QString() << Kind::Call
        << quint64(0x0102030405060708ULL) << "calculate" << QByteArray("[1,2]");
    // The raw string keeps the backslash as a JSON escape, and ü takes two bytes in UTF-8, so byte
    // and character counts differ.
    QTest::newRow("call of text with quotes and ü")
        << ScriptHostFrames::encodeCall(
               3, QStringLiteral("scripting"), QStringLiteral("execJob"), R"(["a\"b","ü"])")
        << QString() << Kind::Call << quint64(3) << "execJob" << QByteArray(R"(["a\"b","ü"])");
    QTest::newRow("answer") << ScriptHostFrames::encodeAnswer(9, QJsonObject{{"value", 3}})
                            << QString() << Kind::Answer << quint64(9) << QString()
                            << QByteArray(R"({"value":3})");
    QTest::newRow("JSON message") << ScriptHostFrames::encode(QJsonObject{{"type", "ready"}})
                                  << QString() << Kind::Object << quint64(0) << QString()
                                  << QByteArray();

    // After the first length byte 10 bytes are left (the name's nine and the second length), fewer
    // than the 40 claimed.
    QTest::newRow("first name runs past the frame")
        << framed(callBody("jobRunner", 40, "", 0, "")) << "names run past" << Kind::Call
        << quint64(0) << QString() << QByteArray();
    // The first name is sound and the second claims one byte more than the four there, the nearest
    // miss.
    QTest::newRow("second name runs past the frame")
        << framed(callBody("jobRunner", 9, "calc", 5, "")) << "names run past" << Kind::Call
        << quint64(0) << QString() << QByteArray();
    // The kind and a full id, but no name lengths: a call too short for its fixed part is reported
    // like an unknown kind.
    QTest::newRow("call cut after its id")
        << framed(QByteArray("c").append(8, '\1')) << "no known kind" << Kind::Call << quint64(0)
        << QString() << QByteArray();
    // The byte 0xFF never occurs in UTF-8. The length of 10 is right (3 + 1 + 6), so the encoding
    // is the sole fault.
    QTest::newRow("name not UTF-8")
        << framed(callBody("job\xffRunner", 10, "x", 1, "[]")) << "not UTF-8" << Kind::Call
        << quint64(0) << QString() << QByteArray();
    QTest::newRow("arguments an object")
        << framed(callBody("jobRunner", 9, "calculate", 9, "{}")) << "not a JSON array"
        << Kind::Call << quint64(0) << QString() << QByteArray();
    QTest::newRow("arguments cut short")
        << framed(callBody("jobRunner", 9, "calculate", 9, "[1,")) << "not a JSON array"
        << Kind::Call << quint64(0) << QString() << QByteArray();
    QTest::newRow("no arguments") << framed(callBody("jobRunner", 9, "calculate", 9, ""))
                                  << "not a JSON array" << Kind::Call << quint64(0) << QString()
                                  << QByteArray();
    QTest::newRow("answer cut inside its id") << framed("a1234") << "no known kind" << Kind::Answer
                                              << quint64(0) << QString() << QByteArray();
    // A length of zero is a complete frame: the reader must fail on it, not wait for a body.
    QTest::newRow("empty frame") << framed("") << "no known kind" << Kind::Object << quint64(0)
                                 << QString() << QByteArray();
    QTest::newRow("unknown kind") << framed("x[]") << "no known kind" << Kind::Object << quint64(0)
                                  << QString() << QByteArray();
    // Sound JSON, yet it opens with a bracket and counts as an unknown kind. The next row opens
    // with a brace, so it gets as far as the JSON fault.
    QTest::newRow("JSON array message") << framed("[1]") << "no known kind" << Kind::Object
                                        << quint64(0) << QString() << QByteArray();
    QTest::newRow("JSON message cut short")
        << framed("{\"type\":") << "not a JSON object" << Kind::Object << quint64(0) << QString()
        << QByteArray();
    // The size is passed because a plain literal would end at its first zero byte. The header
    // announces 16777217 bytes and no body follows, so the length alone must end the stream.
    QTest::newRow("frame longer than allowed")
        << QByteArray("\x01\x00\x00\x01", 4) << "larger than" << Kind::Object << quint64(0)
        << QString() << QByteArray();
}

void TstScriptHostFrames::framesReadWholeOrByteByByte()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, fault);
    QFETCH(Kind, kind);
    QFETCH(quint64, id);
    QFETCH(QString, method);
    QFETCH(QByteArray, payload);

    for (const bool byteByByte : {false, true}) {
        ScriptHostFrames frames;
        QList<ScriptHostFrames::Message> messages;
        const qsizetype piece = byteByByte ? 1 : stream.size();
        for (qsizetype at = 0; at < stream.size(); at += piece) {
            frames.feed(stream.mid(at, piece));
            // One feed can complete several frames, so the reader is emptied after each piece.
            while (std::optional<ScriptHostFrames::Message> message = frames.take())
                messages.append(*message);
        }
        if (!fault.isEmpty()) {
            QVERIFY2(frames.fault().contains(fault), qPrintable(frames.fault()));
            QVERIFY(messages.isEmpty());
            // Nothing more is taken, not even a sound frame.
            frames.feed(ScriptHostFrames::encode(QJsonObject{{"type", "ready"}}));
            QVERIFY(!frames.take());
            // Bytes fed after a fault are dropped, not kept waiting.
            QCOMPARE(frames.pending(), 0);
            // Goes on to the byte-by-byte pass, which must find the same fault.
            continue;
        }
        QVERIFY2(frames.fault().isEmpty(), qPrintable(frames.fault()));
        QVERIFY(!messages.isEmpty());
        // Nothing is left over once the last frame is taken.
        QCOMPARE(frames.pending(), 0);
        const ScriptHostFrames::Message &first = messages.first();
        QCOMPARE(first.kind, kind);
        QCOMPARE(first.id, id);
        QCOMPARE(first.method, method);
        if (kind == Kind::Call) {
            // The target has no column: it follows from the method, so a new call row with another
            // target needs a change here.
            QCOMPARE(first.target, QString(method == "execJob" ? "scripting" : "jobRunner"));
            // The arguments arrive parsed and are written out again, so a row's payload must be
            // compact JSON. An answer is compared as the raw bytes it came in.
            QCOMPARE(QJsonDocument(first.arguments).toJson(QJsonDocument::Compact), payload);
        } else if (kind == Kind::Answer) {
            QCOMPARE(first.answer, payload);
        } else {
            QCOMPARE(first.object.value("type").toString(), QString("ready"));
        }
        if (messages.size() > 1)
            QCOMPARE(messages.at(1).object.value("type").toString(), QString("log"));
    }
}

// A name of 255 UTF-8 bytes is sent and read back; one byte more makes no frame.
void TstScriptHostFrames::namesAreBounded()
{
    // One byte over the bound, as ü takes two: 254 + 2 = 256. It has just 255 characters, so a
    // check that counted characters would let it through.
    const QString longest = QString(ScriptHostFrames::MaxNameBytes - 1, QLatin1Char('n')) + "ü";
    QVERIFY(
        ScriptHostFrames::encodeCall(1, longest.left(longest.size() - 1), "m", "[]").size() > 0);
    QVERIFY(ScriptHostFrames::encodeCall(1, "o", longest, "[]").isEmpty());
    QVERIFY(ScriptHostFrames::encodeCall(1, longest, "m", "[]").isEmpty());
    // Exactly at the bound: 253 + 2 = 255 bytes. Its length byte is 0xFF, which would read as -1
    // if taken as signed.
    const QString fits = QString(ScriptHostFrames::MaxNameBytes - 2, QLatin1Char('n')) + "ü";
    ScriptHostFrames frames;
    frames.feed(ScriptHostFrames::encodeCall(2, fits, fits, "[]"));
    const std::optional<ScriptHostFrames::Message> message = frames.take();
    QVERIFY2(message, qPrintable(frames.fault()));
    QCOMPARE(message->target, fits);
    QCOMPARE(message->method, fits);
}

// The class is declared in a .cpp file, so its generated meta-object code has to be included
// below.
QTEST_GUILESS_MAIN(TstScriptHostFrames)
#include "tst_scripthostframes.moc"
