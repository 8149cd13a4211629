/*
 * Collects the bytes of one serial exchange and decides after each addition whether the reply is
 * complete and intact. setTelegram fixes the expected echo and, from its first bytes, where the
 * reply keeps its length. addData then appends to the buffer and rates the whole buffer again:
 * echo first, then length, completeness and checksum. Between exchanges clear() must empty the
 * buffer, or the old bytes would be taken for the new echo.
 */
#include "execution/ecumsg.h"

#include "core/morvalog.h"

#include <utility>

namespace {
const char *const EcuMsgLog = "serial";

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}
} // namespace

EcuMsg::EcuMsg() = default;

void EcuMsg::setTelegram(const QByteArray &telegram)
{
    m_telegram = telegram;
    // The casts matter where char is signed: there 0xB8 would be a negative value and never match.
    // Telegrams under three bytes count as MS4x.
    const bool me72 = telegram.size() >= 3 && quint8(telegram.at(0)) == 0xB8
        && quint8(telegram.at(1)) == 0x12 && quint8(telegram.at(2)) == 0xF1;
    m_family = me72 ? FamilyMe72 : FamilyMs4x;
}

// Telegram, family and the last message are kept; getMessage() returns the old reply until data
// arrives.
void EcuMsg::clear()
{
    m_buffer.clear();
    m_status = StatusIncomplete;
}

void EcuMsg::addData(const QByteArray &data)
{
    MLOG_DEBUG(EcuMsgLog, QStringLiteral(">append: len %1,'%2'").arg(data.size()).arg(hex(data)));
    m_buffer.append(data);
    // Until a complete reply is cut out, the message is the raw buffer, echo included.
    m_message = m_buffer;
    updateStatus();
}

quint8 EcuMsg::calcCheckSum(const QByteArray &bytes)
{
    quint8 c = 0;
    for (char x : bytes)
        c ^= quint8(x);
    return c;
}

QByteArray EcuMsg::frameTelegram(const QByteArray &telegramHex, bool lengthFramed)
{
    QByteArray frame = QByteArray::fromHex(telegramHex);
    if (frame.isEmpty())
        return frame;
    if (lengthFramed) {
        // Done before summing, so the checksum covers the replaced byte. Five bytes give 5 + 0x7D
        // = 0x82 as the first byte; the sum is kept modulo 256.
        frame[0] = char(quint8(frame.size() + 0x7D));
        quint8 sum = 0;
        for (char x : std::as_const(frame))
            sum = quint8(sum + quint8(x));
        frame.append(char(sum));
    } else {
        // For 12 05 0B 03 the XOR is 1F, so the port gets 12 05 0B 03 1F.
        frame.append(char(calcCheckSum(frame)));
    }
    return frame;
}

// The buffer holds the echo first and then the reply. After a 5-byte telegram the length byte is
// at index 6 for MS4x and at index 8 for ME72.
int EcuMsg::lengthBytePos() const
{
    return m_telegram.size() + (m_family == FamilyMe72 ? 3 : 1);
}

bool EcuMsg::checkTelLen(const QByteArray &buf) const
{
    MLOG_DEBUG(EcuMsgLog, "checkTelLen");
    return buf.size() >= m_telegram.size();
}

bool EcuMsg::checkTelStart(const QByteArray &buf) const
{
    MLOG_DEBUG(EcuMsgLog, "checkTelStart");
    if (!buf.startsWith(m_telegram)) {
        MLOG_DEBUG(EcuMsgLog, "buf does not start with tel");
        return false;
    }
    MLOG_DEBUG(EcuMsgLog, " start with tel: ok");
    return true;
}

bool EcuMsg::canReadMsgLen(const QByteArray &buf) const
{
    MLOG_DEBUG(EcuMsgLog, "canReadMsgLen");
    return buf.size() > lengthBytePos();
}

int EcuMsg::getActualMsgLength(const QByteArray &buf) const
{
    const int pos = lengthBytePos();
    if (buf.size() <= pos)
        return -1;
    const quint8 raw = quint8(buf.at(pos));
    MLOG_DEBUG(EcuMsgLog,
        QString::asprintf(
            m_family == FamilyMe72 ? " ME72 msg len=%x (%d)" : " MS4x msg len=%x (%d)",
            unsigned(raw), int(raw)));
    // Read as signed: 0x0B gives 11, 0x80 gives -128.
    return int(qint8(raw));
}

// An MS4x length counts the whole reply. An ME72 length leaves out the four bytes up to and
// including the length byte and the checksum, hence 5 more: 0x0A means 15 bytes. Check
// canReadMsgLen first, as the -1 for a missing length byte would become 4 here.
int EcuMsg::replyLength(const QByteArray &buf) const
{
    const int l = getActualMsgLength(buf);
    return m_family == FamilyMe72 ? l + 5 : l;
}

bool EcuMsg::canReadFullMsg(const QByteArray &buf) const
{
    MLOG_DEBUG(EcuMsgLog, "canReadFullMsg");
    if (!canReadMsgLen(buf))
        return false;
    const int n = replyLength(buf);
    // A negative count sets no minimum, so the reply counts as complete once its length byte is
    // there.
    if (n >= 0 && buf.size() < m_telegram.size() + n)
        return false;
    MLOG_DEBUG(EcuMsgLog, " enough data to read full msg");
    return true;
}

QByteArray EcuMsg::extractMessage(const QByteArray &buf) const
{
    if (!canReadMsgLen(buf))
        return QByteArray();
    const int n = replyLength(buf);
    const qsizetype start = m_telegram.size();
    // A negative count (length byte 0x80 or more) takes the rest of the buffer; mid() never reads
    // past the end, so a short buffer yields fewer bytes rather than stray memory.
    QByteArray msg = n < 0 ? buf.mid(start) : buf.mid(start, n);
    if (m_family == FamilyMe72)
        MLOG_INFO(EcuMsgLog, QStringLiteral(" ME72 msg total length: %1").arg(msg.size()));
    MLOG_INFO(EcuMsgLog, QStringLiteral(" Read msg: len %1,'%2'").arg(msg.size()).arg(hex(msg)));
    return msg;
}

void EcuMsg::updateStatus()
{
    MLOG_DEBUG(EcuMsgLog,
        QStringLiteral(">updateStatus, buf len=%1:'%2'").arg(m_buffer.size()).arg(hex(m_buffer)));
    // A buffer shorter than the telegram is still arriving, not a wrong echo, so this test must
    // precede the comparison.
    if (!checkTelLen(m_buffer)) {
        m_status = StatusIncomplete;
        return;
    }
    if (!checkTelStart(m_buffer)) {
        m_status = StatusBadEcho;
        return;
    }
    if (!canReadMsgLen(m_buffer) || !canReadFullMsg(m_buffer)) {
        m_status = StatusIncomplete;
        return;
    }
    m_message = extractMessage(m_buffer);
    if (m_message.isEmpty()) {
        // A length byte announcing zero bytes leaves no checksum to compare: such a reply
        // cannot be trusted, so the exchange ends as a message error instead of hanging on.
        MLOG_ERROR(EcuMsgLog, "empty reply: length byte gives zero bytes");
        m_status = StatusBadChecksum;
        return;
    }
    const quint8 received = quint8(m_message.back());
    // The last byte is the checksum of all bytes before it: in 12 04 A0 B6, the XOR of 12, 04 and
    // A0 is B6.
    const quint8 computed = getCheckSum(m_message.left(m_message.size() - 1));
    if (received != computed) {
        MLOG_ERROR(EcuMsgLog,
            QString::asprintf(
                "chksum error expected %x got %x", unsigned(computed), unsigned(received)));
        m_status = StatusBadChecksum;
    } else {
        m_status = StatusOk;
    }
}
