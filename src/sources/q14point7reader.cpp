#include "sources/q14point7reader.h"

#include "core/morvalog.h"

namespace {

const char *const kLog = "qextrunnerthread";

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

Q14Point7Reader::Q14Point7Reader(QObject *parent) : QObject(parent), m_port(this)
{
    m_settings.baudRate = 14400;
    m_settings.dataBits = QSerialPort::Data8;
    m_settings.parity = QSerialPort::NoParity;
    m_settings.stopBits = QSerialPort::OneStop;
    m_settings.flowControl = QSerialPort::NoFlowControl;
    m_pauseTimer.setSingleShot(true);
    m_pauseTimer.setTimerType(Qt::PreciseTimer);
    m_replyTimer.setSingleShot(true);
    m_replyTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_port, &QSerialPort::readyRead, this, &Q14Point7Reader::onReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &Q14Point7Reader::onError);
    connect(&m_pauseTimer, &QTimer::timeout, this, &Q14Point7Reader::onPauseEnded);
    connect(&m_replyTimer, &QTimer::timeout, this, &Q14Point7Reader::onReplyOverdue);
}

Q14Point7Reader::~Q14Point7Reader()
{
    m_port.close();
}

void Q14Point7Reader::setComSettings(ComSettings settings)
{
    m_settings = std::move(settings);
}

void Q14Point7Reader::setPortName(const QString &portName)
{
    MLOG_DEBUG(kLog, QStringLiteral("Q14Point7Reader: setPortname:%1").arg(portName));
    m_defaultPortName = portName;
    m_settings.portName = portName;
}

void Q14Point7Reader::setDataPause(int ms)
{
    m_dataPause = qMax(0, ms);
}

void Q14Point7Reader::setReadTimeout(int ms)
{
    m_readTimeout = ms;
}

void Q14Point7Reader::setupDefaultComSettings()
{
    m_settings.portName = m_defaultPortName;
    m_settings.baudRate = 14400;
    m_settings.dataBits = QSerialPort::Data8;
    m_settings.parity = QSerialPort::NoParity;
    m_settings.stopBits = QSerialPort::OneStop;
    m_settings.flowControl = QSerialPort::NoFlowControl;
}

bool Q14Point7Reader::openPort()
{
    m_port.setPortName(m_settings.portName);
    if (!m_port.open(QIODevice::ReadWrite))
        return false;
    MLOG_DEBUG(kLog, "Q14Point7Reader: open port OK");
    m_settings.applyTo(m_port);
    return true;
}

bool Q14Point7Reader::open()
{
    return openPort();
}

void Q14Point7Reader::start()
{
    MLOG_DEBUG(kLog, ">start");
    MLOG_DEBUG(kLog, "Q14Point7Reader: start pressed");
    if (m_port.isOpen() || !openPort()) {
        // An open port keeps its running poll cycle.
        MLOG_DEBUG(kLog, "Q14Point7Reader: open port failed");
        emit error(QStringLiteral("open port failed"));
        MLOG_DEBUG(kLog, "<start");
        return;
    }
    MLOG_DEBUG(kLog, "Q14Point7Reader: open port ok");
    // Bytes of an earlier run would otherwise count toward the first reply.
    m_readBuffer.clear();
    m_state = 1;
    m_port.write(QByteArray(1, InitByte));
    waitForReply(HandshakePauseMs);
    MLOG_DEBUG(kLog, "<start");
}

void Q14Point7Reader::stop()
{
    MLOG_DEBUG(kLog, "Q14Point7Reader: stop");
    m_pauseTimer.stop();
    m_replyTimer.stop();
    m_port.close();
}

void Q14Point7Reader::write(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    MLOG_DEBUG(kLog, QStringLiteral("Q14Point7Reader: write:%1").arg(hex(bytes)));
    m_port.write(bytes);
}

void Q14Point7Reader::sendStepByte()
{
    static const char bytes[] = {0, InitByte, ModeByte, PollByte};
    write(QString(QLatin1Char(bytes[qBound(1, m_state, 3)])));
}

void Q14Point7Reader::waitForReply(int pauseMs)
{
    m_replyTimer.stop();
    m_pauseTimer.start(pauseMs);
}

void Q14Point7Reader::onPauseEnded()
{
    if (!m_port.isOpen())
        return;
    if (m_readTimeout > 0)
        m_replyTimer.start(m_readTimeout);
    // readyRead of bytes that came during the pause has already been passed over.
    if (m_port.bytesAvailable() > 0)
        onReadyRead();
}

void Q14Point7Reader::onReplyOverdue()
{
    if (!m_port.isOpen() || m_state == 0)
        return;
    MLOG_DEBUG(kLog, QStringLiteral("Q14Point7Reader: no reply in %1 ms, state=%2, dropped %3 bytes")
                         .arg(m_readTimeout).arg(m_state).arg(m_readBuffer.size()));
    m_readBuffer.clear();
    sendStepByte();
    waitForReply(m_state == 3 ? m_dataPause : HandshakePauseMs);
}

void Q14Point7Reader::onReadyRead()
{
    MLOG_DEBUG(kLog, QStringLiteral("Q14Point7Reader: readyRead,state=%1").arg(m_state));
    if (m_state == 0 || m_pauseTimer.isActive())
        return; // the bytes wait in the port
    const QByteArray data = m_port.readAll();
    if (data.isEmpty())
        return;
    if (m_state == 1 || m_state == 2) {
        // Any reply advances the handshake.
        emit dataRead(data);
        MLOG_DEBUG(kLog, QStringLiteral("Q14Point7Reader: read:%1").arg(hex(data)));
        if (!m_port.isOpen())
            return;
        ++m_state;
        sendStepByte();
        waitForReply(HandshakePauseMs);
        return;
    }
    MLOG_DEBUG(kLog, QStringLiteral("Q14Point7Reader: read:%1").arg(hex(data)));
    m_readBuffer.append(data);
    MLOG_DEBUG(kLog, QStringLiteral("Q14Point7Reader: readBuf len:%1").arg(m_readBuffer.size()));
    if (m_readBuffer.size() < FrameSize)
        return;
    // Replies that arrived together (a late one and its re-poll's) are handed out one by one; a
    // reply of any other length is handed out whole for the owner to judge.
    const QByteArray collected = m_readBuffer;
    m_readBuffer.clear();
    if (collected.size() % FrameSize == 0) {
        for (int i = 0; i < collected.size(); i += FrameSize)
            emit dataRead(collected.mid(i, FrameSize));
    } else {
        emit dataRead(collected);
    }
    MLOG_DEBUG(kLog, QStringLiteral("Q14Point7Reader: message emitted,readbuf len:%1").arg(collected.size()));
    if (!m_port.isOpen())
        return; // a receiver of dataRead stopped the reader
    sendStepByte();
    MLOG_DEBUG(kLog, QStringLiteral("Q14Point7Reader: sleep:%1").arg(m_dataPause));
    waitForReply(m_dataPause);
}

void Q14Point7Reader::onError(QSerialPort::SerialPortError error)
{
    MLOG_DEBUG(kLog, QStringLiteral("Q14Point7Reader: onError:%1").arg(int(error)));
}
