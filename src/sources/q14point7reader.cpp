#include "sources/q14point7reader.h"

#include "core/morvalog.h"

#include <algorithm>

namespace {

// A controller is silent after this many poll periods without a byte, and never sooner than this.
constexpr int SilentAfterPeriods = 4;
constexpr int MinSilentAfterMs = 1000;

const char *const Q14Point7ReaderLog = "qextrunnerthread";

QString hexBytes(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

Q14Point7Reader::Q14Point7Reader(QObject *parent)
    : QObject(parent)
    , m_port(this)
    , m_watch(m_port, Q14Point7ReaderLog, [this] { return openPort(); })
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
    m_watch.setSourceName(QStringLiteral("14Point7"));
    connect(&m_watch, &SerialPortWatch::lost, this, &Q14Point7Reader::onPortLost);
    connect(&m_watch, &SerialPortWatch::reopened, this, &Q14Point7Reader::onPortReopened);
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
    MLOG_DEBUG(Q14Point7ReaderLog, QStringLiteral("Q14Point7Reader: setPortname:%1").arg(portName));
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
    m_port.setReadBufferSize(MaxBufferedBytes);
    if (!m_port.open(QIODevice::ReadWrite)) {
        MLOG_WARN(Q14Point7ReaderLog,
            QStringLiteral("Q14Point7Reader: %1 not opened: %2")
                .arg(m_settings.portName, m_port.errorString()));
        return false;
    }
    MLOG_DEBUG(Q14Point7ReaderLog, "Q14Point7Reader: open port OK");
    m_settings.applyTo(m_port);
    return true;
}

bool Q14Point7Reader::open()
{
    return openPort();
}

void Q14Point7Reader::start()
{
    MLOG_DEBUG(Q14Point7ReaderLog, ">start");
    MLOG_DEBUG(Q14Point7ReaderLog, "Q14Point7Reader: start pressed");
    if (m_port.isOpen() || !openPort()) {
        // An open port keeps its running poll cycle.
        MLOG_DEBUG(Q14Point7ReaderLog, "Q14Point7Reader: open port failed");
        emit error(QStringLiteral("open port failed"));
        MLOG_DEBUG(Q14Point7ReaderLog, "<start");
        return;
    }
    MLOG_DEBUG(Q14Point7ReaderLog, "Q14Point7Reader: open port ok");
    m_watch.reset();
    beginHandshake();
    MLOG_DEBUG(Q14Point7ReaderLog, "<start");
}

int Q14Point7Reader::silentAfterMs() const
{
    return std::max(
        MinSilentAfterMs, SilentAfterPeriods * (m_dataPause + std::max(m_readTimeout, 0)));
}

void Q14Point7Reader::beginHandshake()
{
    m_silence.restart();
    // Bytes of an earlier run would otherwise count toward the first reply.
    m_readBuffer.clear();
    m_repliesDue = 0;
    m_state = 1;
    m_port.write(QByteArray(1, InitByte));
    waitForReply(HandshakePauseMs);
}

void Q14Point7Reader::stop()
{
    MLOG_DEBUG(Q14Point7ReaderLog, "Q14Point7Reader: stop");
    m_pauseTimer.stop();
    m_replyTimer.stop();
    m_watch.reset();
    m_port.close();
}

void Q14Point7Reader::onPortLost(const QString &reason)
{
    // Nothing is sent to a port that is gone; the cycle starts again with the handshake.
    m_pauseTimer.stop();
    m_replyTimer.stop();
    m_readBuffer.clear();
    m_repliesDue = 0;
    emit error(SerialPortWatch::lostText(reason));
}

void Q14Point7Reader::onPortReopened()
{
    beginHandshake();
    emit reconnected();
}

void Q14Point7Reader::write(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    MLOG_DEBUG(
        Q14Point7ReaderLog, QStringLiteral("Q14Point7Reader: write:%1").arg(hexBytes(bytes)));
    m_port.write(bytes);
}

void Q14Point7Reader::sendStepByte()
{
    static const char bytes[] = {0, InitByte, ModeByte, PollByte};
    write(QString(QLatin1Char(bytes[qBound(1, m_state, 3)])));
}

void Q14Point7Reader::sendPoll()
{
    m_repliesDue = std::min(m_repliesDue + 1, MaxRepliesDue);
    sendStepByte();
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
    m_silence.setSilentAfterMs(silentAfterMs());
    if (m_silence.becameSilent()) {
        const QString reason = SilenceWatch::reason(m_silence.silentAfterMs());
        MLOG_WARN(Q14Point7ReaderLog,
            QStringLiteral("Q14Point7Reader: %1 on %2, which stays open")
                .arg(reason, m_settings.portName));
        // The polls sent into the silence are not answered any more.
        m_repliesDue = 0;
        emit error(SerialPortWatch::lostText(reason));
        if (!m_port.isOpen() || m_state == 0)
            return; // a receiver stopped the reader
    }
    MLOG_DEBUG(Q14Point7ReaderLog,
        QStringLiteral("Q14Point7Reader: no reply in %1 ms, state=%2, dropped %3 bytes")
            .arg(m_readTimeout)
            .arg(m_state)
            .arg(m_readBuffer.size()));
    // A reply that never began may still come, late, beside the reply to the new poll; the tail of
    // one that broke off is not waited for.
    const bool nothingCame = m_readBuffer.isEmpty();
    m_readBuffer.clear();
    if (m_state == 3) {
        if (!nothingCame)
            m_repliesDue = std::max(0, m_repliesDue - 1);
        sendPoll();
        waitForReply(m_dataPause);
        return;
    }
    sendStepByte();
    waitForReply(HandshakePauseMs);
}

void Q14Point7Reader::onReadyRead()
{
    MLOG_DEBUG(
        Q14Point7ReaderLog, QStringLiteral("Q14Point7Reader: readyRead,state=%1").arg(m_state));
    if (m_state == 0 || m_pauseTimer.isActive() || !m_port.isOpen())
        return; // the bytes wait in the port
    const QByteArray data = m_port.readAll();
    if (data.isEmpty())
        return;
    if (m_silence.dataArrived()) {
        MLOG_INFO(Q14Point7ReaderLog,
            QStringLiteral("Q14Point7Reader: the controller on %1 answers again")
                .arg(m_settings.portName));
        emit reconnected();
        if (!m_port.isOpen())
            return;
    }
    if (m_state == 1 || m_state == 2) {
        // Any reply advances the handshake.
        emit dataRead(data);
        MLOG_DEBUG(
            Q14Point7ReaderLog, QStringLiteral("Q14Point7Reader: read:%1").arg(hexBytes(data)));
        if (!m_port.isOpen())
            return;
        ++m_state;
        if (m_state == 3)
            sendPoll();
        else
            sendStepByte();
        waitForReply(HandshakePauseMs);
        return;
    }
    MLOG_DEBUG(Q14Point7ReaderLog, QStringLiteral("Q14Point7Reader: read:%1").arg(hexBytes(data)));
    m_readBuffer.append(data);
    MLOG_DEBUG(Q14Point7ReaderLog,
        QStringLiteral("Q14Point7Reader: readBuf len:%1").arg(m_readBuffer.size()));
    // Every whole frame that a poll under way may have brought: a late reply and the next one may
    // arrive together, whole or with the next one still coming.
    int handedOut = 0;
    while (m_repliesDue > 0 && m_readBuffer.size() >= FrameSize) {
        const QByteArray frame = m_readBuffer.left(FrameSize);
        m_readBuffer.remove(0, FrameSize);
        --m_repliesDue;
        ++handedOut;
        emit dataRead(frame);
        if (!m_port.isOpen())
            return; // a receiver of dataRead stopped the reader
    }
    if (handedOut == 0)
        return; // the reply is still coming
    MLOG_DEBUG(Q14Point7ReaderLog,
        QStringLiteral("Q14Point7Reader: message emitted,readbuf len:%1").arg(m_readBuffer.size()));
    if (m_repliesDue > 0 && !m_readBuffer.isEmpty()) {
        // The next reply has begun: it gets its own time to complete.
        if (m_readTimeout > 0)
            m_replyTimer.start(m_readTimeout);
        return;
    }
    if (!m_readBuffer.isEmpty()) {
        m_unasked.note(QStringLiteral("14Point7"), m_readBuffer);
        m_readBuffer.clear();
    }
    sendPoll();
    MLOG_DEBUG(Q14Point7ReaderLog, QStringLiteral("Q14Point7Reader: sleep:%1").arg(m_dataPause));
    waitForReply(m_dataPause);
}

void Q14Point7Reader::onError(QSerialPort::SerialPortError error)
{
    MLOG_DEBUG(Q14Point7ReaderLog, QStringLiteral("Q14Point7Reader: onError:%1").arg(int(error)));
}
