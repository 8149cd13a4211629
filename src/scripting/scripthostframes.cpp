/*
 * Packs messages into frames and cuts them out of a byte stream again. A frame is a four-byte
 * length, highest byte first, and a body whose first byte tells its kind. The encoders build the
 * body behind an empty length that sealed fills in last. On the receiving side feed appends bytes
 * as they arrive, in pieces of whatever size, and take returns one message per call until it has
 * no whole frame left. m_start marks how far m_buffer has been read, and a fault in m_fault stops
 * both.
 */
#include "scripting/scripthostframes.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace {

// An object frame has no kind byte of its own: the brace that opens its JSON serves as one, so
// nothing may stand before it.
constexpr char ObjectKind = '{';
constexpr char CallKind = 'c';
constexpr char AnswerKind = 'a';

// Room for the length in front of a frame being built; filled in by sealed.
void beginFrame(QByteArray &frame, qsizetype bodySize)
{
    frame.reserve(4 + bodySize);
    frame.append(4, '\0');
}

// Eight bytes, highest first: 258 becomes six zeros, then 1 and 2. readId reverses this and needs
// eight readable bytes.
void appendId(QByteArray &frame, quint64 id)
{
    for (int shift = 56; shift >= 0; shift -= 8)
        frame.append(char(id >> shift));
}

quint64 readId(const uchar *bytes)
{
    quint64 id = 0;
    for (int i = 0; i < 8; ++i)
        id = (id << 8) | bytes[i];
    return id;
}

// The frame with its length written, or empty when its body is larger than a frame may be.
QByteArray sealed(QByteArray frame)
{
    // The size is checked before it is narrowed to 32 bits. A body of 300 bytes gets the length
    // bytes 0, 0, 1, 44.
    const qsizetype body = frame.size() - 4;
    if (body > ScriptHostFrames::MaxFrameBytes)
        return QByteArray();
    const quint32 size = quint32(body);
    char *head = frame.data();
    head[0] = char(size >> 24);
    head[1] = char(size >> 16);
    head[2] = char(size >> 8);
    head[3] = char(size);
    return frame;
}

} // namespace

QByteArray ScriptHostFrames::encode(const QJsonObject &message)
{
    const QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
    QByteArray frame;
    beginFrame(frame, body.size());
    frame.append(body);
    return sealed(std::move(frame));
}

// The arguments must already be the text of a JSON array; they are not checked here, but take
// refuses anything else.
QByteArray ScriptHostFrames::encodeCall(
    quint64 id, const QString &target, const QString &method, const QByteArray &arguments)
{
    const QByteArray object = target.toUtf8();
    const QByteArray name = method.toUtf8();
    // Each name's length travels in one byte, so the limit applies to the UTF-8 bytes, not to the
    // characters.
    if (object.size() > MaxNameBytes || name.size() > MaxNameBytes)
        return QByteArray();
    QByteArray frame;
    // 11 is the kind, the eight bytes of the id and the two name lengths. Target "ab", method
    // "run" and arguments "[1]" make a body of 11 + 2 + 3 + 3 = 19 bytes.
    beginFrame(frame, 11 + object.size() + name.size() + arguments.size());
    frame.append(CallKind);
    appendId(frame, id);
    frame.append(char(object.size()));
    frame.append(object);
    frame.append(char(name.size()));
    frame.append(name);
    frame.append(arguments);
    return sealed(std::move(frame));
}

QByteArray ScriptHostFrames::encodeAnswer(quint64 id, const QJsonObject &answer)
{
    const QByteArray body = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    QByteArray frame;
    beginFrame(frame, 9 + body.size());
    frame.append(AnswerKind);
    appendId(frame, id);
    frame.append(body);
    return sealed(std::move(frame));
}

void ScriptHostFrames::feed(const QByteArray &bytes)
{
    feed(bytes.constData(), bytes.size());
}

void ScriptHostFrames::feed(const char *bytes, qsizetype size)
{
    if (!m_fault.isEmpty() || size <= 0)
        return;
    // Drop what was read before growing, so the buffer holds at most one frame and a read.
    if (m_start > 0 && m_start >= m_buffer.size() / 2) {
        // Waiting until half is read keeps the moves cheap, as no more bytes are shifted than are
        // dropped: with 60 of 100 read, 40 move.
        m_buffer.remove(0, m_start);
        m_start = 0;
    }
    m_buffer.append(bytes, size);
}

// After a bad frame nobody can tell where the next one starts, so the rest of the stream is given
// up. The empty result lets take return this call directly.
std::optional<ScriptHostFrames::Message> ScriptHostFrames::fail(const QString &why)
{
    m_fault = why;
    m_buffer.clear();
    m_start = 0;
    return std::nullopt;
}

std::optional<ScriptHostFrames::Message> ScriptHostFrames::take()
{
    if (!m_fault.isEmpty() || pending() < 4)
        return std::nullopt;
    const auto *head = reinterpret_cast<const uchar *>(m_buffer.constData() + m_start);
    const quint32 size
        = (quint32(head[0]) << 24) | (quint32(head[1]) << 16) | (quint32(head[2]) << 8) | head[3];
    // Refused on the length alone, before its body is waited for, so a false length cannot make
    // the buffer grow to match.
    if (size > quint32(MaxFrameBytes))
        return fail(
            QStringLiteral("a frame of %1 bytes is larger than %2").arg(size).arg(MaxFrameBytes));
    // m_start has not moved, so the next call reads the same length again once more bytes are
    // there.
    if (pending() < 4 + qsizetype(size))
        return std::nullopt;
    const char *body = m_buffer.constData() + m_start + 4;
    const auto *bytes = reinterpret_cast<const uchar *>(body);
    const qsizetype length = qsizetype(size);

    Message message;
    QString fault;
    // A frame with an empty body matches none of the branches and ends as one of no known kind.
    if (length > 0 && body[0] == ObjectKind) {
        QJsonParseError error;
        const QJsonDocument document
            = QJsonDocument::fromJson(QByteArray::fromRawData(body, length), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            fault = QStringLiteral("a frame that is not a JSON object");
        else
            message.object = document.object();
    } else if (length >= 9 && body[0] == AnswerKind) {
        message.kind = Message::Kind::Answer;
        message.id = readId(bytes + 1);
        // A copy of its own, since the message outlives these bytes in m_buffer. The answer is
        // handed on unparsed.
        message.answer = QByteArray(body + 9, length - 9);
    } else if (length >= 10 && body[0] == CallKind) {
        message.kind = Message::Kind::Call;
        message.id = readId(bytes + 1);
        qsizetype at = 9;
        // The two names, each its length and its bytes; then the arguments to the frame's end.
        for (QString *name : {&message.target, &message.method}) {
            // The length is read as unsigned, 0 to 255, so -1 can stand for a missing length byte.
            // In the 19-byte body above, the names start at 9 and 12 and the arguments at 16.
            const qsizetype nameSize = at < length ? bytes[at] : -1;
            if (nameSize < 0 || at + 1 + nameSize > length) {
                fault = QStringLiteral("a call whose names run past its frame");
                break;
            }
            const QByteArray utf8 = QByteArray::fromRawData(body + at + 1, nameSize);
            *name = QString::fromUtf8(utf8);
            // Decoding replaces invalid bytes instead of failing; encoding the result again and
            // comparing shows that it happened.
            if (name->toUtf8() != utf8) {
                fault = QStringLiteral("a call whose name is not UTF-8");
                break;
            }
            at += 1 + nameSize;
        }
        // After a fault in a name, at does not point to the arguments, and the first fault is the
        // one to report.
        if (fault.isEmpty()) {
            QJsonParseError error;
            const QJsonDocument document
                = QJsonDocument::fromJson(QByteArray::fromRawData(body + at, length - at), &error);
            if (error.error != QJsonParseError::NoError || !document.isArray())
                fault = QStringLiteral("a call whose arguments are not a JSON array");
            else
                message.arguments = document.array();
        }
    } else {
        fault = QStringLiteral("a frame of no known kind");
    }
    if (!fault.isEmpty())
        return fail(fault);
    // The frame counts as read from here on. Until now body and the raw views of it pointed into
    // m_buffer, which therefore had to stay unchanged.
    m_start += 4 + length;
    if (m_start == m_buffer.size()) {
        // Keeps its memory for the next frame: one message after another, each as long as the
        // last, needs no allocation.
        m_buffer.resize(0);
        m_start = 0;
    }
    return message;
}
