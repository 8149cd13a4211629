#pragma once
// Framing state of one request/reply exchange on the serial diagnostic line: recognises the echo
// of the telegram as sent, finds the reply's length byte, cuts the reply out and checks its XOR
// checksum. Owned by a runner and used only on the thread that runs its jobs.

#include <QByteArray>

class EcuMsg
{
public:
    enum Status {
        StatusBadEcho = 0,
        StatusOk = 1,
        StatusBadChecksum = 2,
        StatusIncomplete = 3,
    };
    enum Family {
        FamilyMe72 = 0,
        FamilyMs4x = 1,
    };

    EcuMsg();

    void setTelegram(const QByteArray &telegram);
    void clear();
    void addData(const QByteArray &data);

    int getStatus() const { return m_status; }
    void setStatus(int status) { m_status = status; }
    bool hasError() const { return m_status == StatusBadEcho || m_status == StatusBadChecksum; }
    qint64 getBufferLength() const { return m_buffer.size(); }
    QByteArray getMessage() const { return m_message; }
    int getFamily() const { return m_family; }

    static quint8 calcCheckSum(const QByteArray &bytes);
    // The bytes that go to the port for a telegram text (hexadecimal; other characters are
    // skipped). A length-framed ECU gets its first byte replaced by byte count + 0x7D and an
    // additive checksum; every other ECU gets the XOR checksum. Empty when no bytes decode.
    static QByteArray frameTelegram(const QByteArray &telegramHex, bool lengthFramed);

    // The steps of updateStatus; each looks at the given buffer only.
    bool checkTelLen(const QByteArray &buf) const;
    bool checkTelStart(const QByteArray &buf) const;
    bool canReadMsgLen(const QByteArray &buf) const;
    int getActualMsgLength(const QByteArray &buf) const;
    bool canReadFullMsg(const QByteArray &buf) const;
    QByteArray extractMessage(const QByteArray &buf) const;
    quint8 getCheckSum(const QByteArray &bytes) const { return calcCheckSum(bytes); }

private:
    void updateStatus();
    int lengthBytePos() const;
    // Reply length in bytes after the echo; negative means "up to the end of the buffer".
    int replyLength(const QByteArray &buf) const;

    QByteArray m_buffer;
    QByteArray m_telegram;
    int m_status = StatusIncomplete;
    QByteArray m_message;
    int m_family = FamilyMs4x;
};
