#include "sources/canadapter.h"

#include "core/jobresultring.h"
#include "core/morvalog.h"
#include "core/tsanannotations.h"
#include "core/utf8.h"
#include "platform/checkedformat.h"
#include "sources/canframe.h"
#include "sources/serialportwatch.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

const char *const CANAdapterLog = "can";
constexpr int ReadWaitMs = 100;
// How long the answers to the set-up commands are collected.
constexpr int InitAnswerMs = 200;

struct InitGroup
{
    std::initializer_list<const char *> commands;
    int waitMs;
};

// The adapter's CAN controller: masks 0 and 1 at 0x07F, filters for 0x0AA, 0x0CE, 0x1A0 and 0x1D0
// (the last filter, W18/W19, holds 0x1D0 = 0x3A * 8), then 500 kbit/s and the channel opened.
const InitGroup InitGroups[] = {
    {{"\rC\r", "Z1\r"}, 0},
    {{"W2D00\r", "W200f\r", "W21e0\r", "W2200\r", "W2300\r"}, 20},
    {{"W0015\r", "W0140\r", "W0200\r", "W0300\r"}, 20},
    {{"W0419\r", "W05c0\r", "W0600\r", "W0700\r"}, 20},
    {{"W240f\r", "W25e0\r", "W2600\r", "W2700\r"}, 20},
    {{"W0815\r", "W0940\r", "W0a00\r", "W0b00\r"}, 20},
    {{"W1019\r", "W11c0\r", "W1200\r", "W1300\r"}, 20},
    {{"W1434\r", "W1500\r", "W1600\r", "W1700\r"}, 20},
    {{"W183a\r", "W1900\r", "W1a00\r", "W1b00\r"}, 100},
    {{"S6\r"}, 100},
    {{"O\r"}, 100},
};

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The hex number in line[from, from + count); false when a character is not a hex digit.
bool readHex(const QByteArray &line, int from, int count, quint32 &value)
{
    value = 0;
    for (int i = from; i < from + count; ++i) {
        const int d = hexDigit(line.at(i));
        if (d < 0)
            return false;
        value = value * 16 + quint32(d);
    }
    return true;
}

} // namespace

CANAdapter::CANAdapter(const QString &name, QObject *parent)
    : QObject(parent)
    , m_name(name)
{
    m_job.ecuName = EcuName;
    m_job.jobName = morva::toUtf8(name);
}

CANAdapter::~CANAdapter()
{
    // Only the loop's own thread can close its port; a loop still running is told to end.
    m_stop.store(true);
}

void CANAdapter::setPlotWindow(QObject *window)
{
    m_plotWindow = window;
    if (!window)
        return;
    morva::tsan::connectHandOver(
        this, &CANAdapter::usbTinStartTimeChanged, window, [window](quint64 startMs) {
            QMetaObject::invokeMethod(
                window, "setStartTime", Qt::DirectConnection, Q_ARG(qlonglong, qlonglong(startMs)));
        });
}

void CANAdapter::stop()
{
    m_stop.store(true);
}

bool CANAdapter::initialise()
{
    MLOG_DEBUG(CANAdapterLog, "canadapter: startLoop");
    MLOG_DEBUG(CANAdapterLog, QStringLiteral("canadapter: port %1").arg(m_settings.portName));
    if (!openPort()) {
        MLOG_DEBUG(CANAdapterLog,
            QStringLiteral("canadapter: port %1 open failed").arg(m_settings.portName));
        emit error(QStringLiteral("port:") + m_settings.portName + QStringLiteral(" not opened"));
        return false;
    }
    m_adapter = SerialAdapterIdentity::of(m_settings.portName);
    setUp();
    emit connected();
    m_running.store(true);
    MLOG_DEBUG(CANAdapterLog,
        QStringLiteral("canadapter: timer type: %1").arg(int(QElapsedTimer::clockType())));
    m_t0 = QDateTime::currentMSecsSinceEpoch();
    MLOG_DEBUG(CANAdapterLog, "start loop");
    return true;
}

bool CANAdapter::openPort()
{
    m_port->setPortName(m_settings.portName);
    if (!m_port->open(QIODevice::ReadWrite))
        return false;
    m_port->clear(QSerialPort::AllDirections);
    m_port->flush();
    m_port->waitForBytesWritten(100);
    m_port->setBaudRate(921600, QSerialPort::AllDirections);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setRequestToSend(false);
    m_port->setDataTerminalReady(false);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    return true;
}

void CANAdapter::setUp()
{
    qsizetype sent = 0;
    for (const InitGroup &group : InitGroups) {
        for (const char *command : group.commands) {
            m_port->write(command);
            ++sent;
        }
        if (group.waitMs > 0)
            m_port->waitForBytesWritten(group.waitMs);
    }
    m_port->waitForBytesWritten(100);
    // The answers are read for a bounded time: an adapter whose channel the set-up opened streams
    // frames at once, and waiting for a quiet line would never end.
    QByteArray answers = m_port->readAll();
    const QDeadlineTimer answerTime(InitAnswerMs);
    while (!answerTime.hasExpired() && m_port->waitForReadyRead(20))
        answers += m_port->readAll();
    MLOG_DEBUG(CANAdapterLog,
        QStringLiteral("canadapter: init read: %1").arg(QString::fromLatin1(answers.toHex())));
    // The adapter answers a command it refuses with BEL; set-up goes on, but the user hears of it.
    // Each command has one answer: BEL bytes beyond that are noise on the line, not refusals.
    if (const qsizetype refused = std::min(answers.count('\a'), sent)) {
        MLOG_WARN(CANAdapterLog,
            QStringLiteral("canadapter: %1: the adapter refused %2 set-up command(s)")
                .arg(m_name)
                .arg(refused));
        emit error(QStringLiteral(
            "the adapter refused %1 of its set-up commands; it may not pass the frames read here")
                       .arg(refused));
    }
}

void CANAdapter::startLoop()
{
    QSerialPort port;
    m_port = &port;
    if (initialise()) {
        readUntilStopped();
        if (m_port->isOpen())
            shutDownPort();
    }
    m_running.store(false);
    m_port = nullptr;
}

void CANAdapter::readUntilStopped()
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    m_silence.restart();
    while (!m_stop.load()) {
        if (m_lost) {
            if (reopen()) {
                sinceStart.restart();
                m_silence.restart();
            }
            continue;
        }
        QElapsedTimer waited;
        waited.start();
        if (!m_port->waitForReadyRead(ReadWaitMs)) {
            if (SerialPortWatch::isPortGone(m_port->error()) || !m_port->isOpen()) {
                portLost();
                continue;
            }
            MLOG_DEBUG(CANAdapterLog, "canadapter timeout in read");
            checkSilence();
            // A wait that gives up early without an error must not turn the loop into a spin.
            if (waited.elapsed() < ReadWaitMs / 2)
                QThread::msleep(quint32(ReadWaitMs - waited.elapsed()));
            continue;
        }
        appendInput(m_port->readAll());
        m_elapsedMs = sinceStart.elapsed();
        qsizetype end;
        while ((end = m_lineBuffer.indexOf('\r')) >= 0) {
            const QByteArray line = m_lineBuffer.left(end);
            m_lineBuffer.remove(0, end + 1);
            handleLine(line);
        }
        // Bytes that hold no frame (answers, error marks, noise) are no stream either.
        checkSilence();
    }
}

void CANAdapter::checkSilence()
{
    m_silence.setSilentAfterMs(m_silentAfterMs.load());
    if (!m_silence.becameSilent())
        return;
    const QString reason = SilenceWatch::reason(m_silence.silentAfterMs());
    MLOG_WARN(CANAdapterLog,
        QStringLiteral("canadapter: %1: %2 on %3, which stays open")
            .arg(m_name, reason, m_settings.portName));
    reportOutage(SerialPortWatch::lostText(reason), "silent");
}

void CANAdapter::appendInput(const QByteArray &bytes)
{
    qsizetype from = 0;
    if (m_droppingLongLine) {
        // The rest of a line that ran too long goes, up to its carriage return.
        const qsizetype end = bytes.indexOf('\r');
        if (end < 0)
            return;
        m_droppingLongLine = false;
        from = end + 1;
    }
    m_lineBuffer.append(bytes.constData() + from, bytes.size() - from);
    // Only what follows the last carriage return can still grow; the complete lines before it
    // are handled right after this.
    const qsizetype lastEnd = m_lineBuffer.lastIndexOf('\r');
    if (m_lineBuffer.size() - (lastEnd + 1) <= MaxLineBytes)
        return;
    m_longLines.note(m_name, m_lineBuffer.mid(lastEnd + 1, 64));
    m_lineBuffer.truncate(lastEnd + 1);
    m_droppingLongLine = true;
}

void CANAdapter::portLost()
{
    const QString reason = m_port->errorString();
    MLOG_ERROR(CANAdapterLog,
        QStringLiteral("canadapter: %1: port %2 lost (%3), trying to open it again every %4 s")
            .arg(m_name, m_settings.portName, reason)
            .arg(SerialPortWatch::ReopenIntervalMs / 1000));
    m_port->close();
    m_port->clearError();
    m_lineBuffer.clear();
    m_droppingLongLine = false;
    m_lost = true;
    reportOutage(SerialPortWatch::lostText(reason), "port lost");
}

void CANAdapter::reportOutage(const QString &text, const char *errorText)
{
    // Said before the failure job goes out, as the serial reader does.
    emit error(text);
    CJob failure(EcuName, morva::toUtf8(m_name));
    failure.lastExecTime = QDateTime::currentMSecsSinceEpoch();
    failure.errorText = errorText;
    JobResultRing::instance().publish(JobPtr(new CJob(std::move(failure))), PortFailedStatus);
}

bool CANAdapter::reopen()
{
    const QDeadlineTimer pause(SerialPortWatch::ReopenIntervalMs);
    while (!m_stop.load() && !pause.hasExpired())
        QThread::msleep(quint32(std::clamp<qint64>(pause.remainingTime(), 1, ReadWaitMs)));
    if (m_stop.load())
        return false;
    // Another adapter that took the freed name is not the device this source reads.
    QString refusal;
    if (!m_adapter.takesBack(m_settings.portName, &m_otherAdapterSaid, &refusal)) {
        if (!refusal.isEmpty())
            MLOG_WARN(CANAdapterLog, QStringLiteral("canadapter: %1: %2").arg(m_name, refusal));
        return false;
    }
    if (!openPort()) {
        MLOG_DEBUG(CANAdapterLog,
            QStringLiteral("canadapter: %1: port %2 still gone (%3)")
                .arg(m_name, m_settings.portName, m_port->errorString()));
        m_port->clearError();
        return false;
    }
    MLOG_INFO(CANAdapterLog,
        QStringLiteral("canadapter: %1: port %2 open again").arg(m_name, m_settings.portName));
    setUp();
    m_lost = false;
    // The adapter's clock may have started again: the next frame fixes its zero anew, and the
    // plot window keeps the time origin it has.
    m_t0 = QDateTime::currentMSecsSinceEpoch();
    m_usbTinStart = 0;
    m_previousTimestamp = 0;
    m_wraps = 0;
    emit reconnected();
    return true;
}

void CANAdapter::shutDownPort()
{
    m_port->write("\rC\r");
    m_port->waitForBytesWritten(100);
    m_port->flush();
    m_port->close();
}

bool CANAdapter::parseFrame(const QByteArray &line, CANFrame &frame, bool &extended)
{
    if (line.isEmpty() || (line.at(0) != 't' && line.at(0) != 'T'))
        return false;
    extended = line.at(0) == 'T';
    const int idDigits = extended ? 8 : 3;
    if (line.size() < 1 + idDigits + 1)
        return false;
    quint32 id = 0;
    if (!readHex(line, 1, idDigits, id))
        return false;
    const char lengthDigit = line.at(1 + idDigits);
    if (lengthDigit < '0' || lengthDigit > '8')
        return false;
    const int length = lengthDigit - '0';
    const int dataAt = 2 + idDigits;
    // Time stamps are on (Z1): exactly four hex digits follow the data.
    if (line.size() != dataAt + 2 * length + 4)
        return false;
    QByteArray data;
    for (int i = 0; i < length; ++i) {
        quint32 byte = 0;
        if (!readHex(line, dataAt + 2 * i, 2, byte))
            return false;
        data.append(char(byte));
    }
    quint32 timestamp = 0;
    if (!readHex(line, dataAt + 2 * length, 4, timestamp))
        return false;
    frame.id = quint16(extended ? 0 : id);
    frame.length = length;
    frame.data = data;
    frame.timestamp = timestamp;
    return true;
}

void CANAdapter::handleLine(const QByteArray &line)
{
    MLOG_DEBUG(CANAdapterLog,
        QStringLiteral("usb recv:%1,systime:%2,elapsed:%3,,av:%4")
            .arg(QString::fromLatin1(line))
            .arg(QDateTime::currentMSecsSinceEpoch())
            .arg(m_elapsedMs)
            .arg(m_lineBuffer.size()));
    CANFrame frame;
    bool extended = false;
    // Adapter answers (an empty line, BEL, "z") are not frames: no job, and no clock wrap.
    if (!parseFrame(line, frame, extended)) {
        MLOG_DEBUG(CANAdapterLog,
            QStringLiteral("canadapter: not a frame: '%1'").arg(QString::fromLatin1(line.toHex())));
        return;
    }
    MLOG_DEBUG(CANAdapterLog, QStringLiteral("frame ts:%1").arg(frame.timestamp));
    if (m_silence.dataArrived()) {
        MLOG_INFO(CANAdapterLog,
            QStringLiteral("canadapter: %1: the adapter on %2 passes frames again")
                .arg(m_name, m_settings.portName));
        emit reconnected();
    }
    if (frame.timestamp < m_previousTimestamp)
        ++m_wraps;
    const quint64 fromStart = m_wraps * 65536 + quint64(frame.timestamp);
    if (m_usbTinStart == 0) {
        m_usbTinStart = quint64(m_t0 + (m_elapsedMs % 65536) - frame.timestamp);
        if (!m_startAnnounced) {
            m_startAnnounced = true;
            announceStartTime();
        }
    }
    m_previousTimestamp = frame.timestamp;
    if (!decodeFrame(m_job, frame, extended))
        return;
    m_job.lastExecTime = qint64(m_usbTinStart + fromStart);
    MLOG_DEBUG(CANAdapterLog,
        QStringLiteral("lastExecTime=%1, usbTinTimeFromstart:%2")
            .arg(m_job.lastExecTime)
            .arg(fromStart));
    JobResultRing::instance().publish(JobPtr(new CJob(m_job)), 0);
}

void CANAdapter::announceStartTime()
{
    emit usbTinStartTimeChanged(m_usbTinStart);
}

bool CANAdapter::decodeFrame(CJob &job, const CANFrame &frame, bool extended)
{
    job.clearResults();
    m_current = m_last;
    const QByteArray &d = frame.data;
    const std::array<Channel, ValueCount> &table = channels();
    int carried = 0;
    int rejected = 0;
    if (!extended) {
        for (int i = 0; i < ValueCount; ++i) {
            const Channel &channel = table[size_t(i)];
            // A value whose bytes the frame did not carry stays as it was.
            if (channel.id != frame.id || !channel.fits(d))
                continue;
            ++carried;
            const double value = channel.decode(d);
            // A count the quantity cannot take (a bus fault, a frame of another car's layout)
            // is no reading: the channel keeps its last one.
            if (value < channel.minimum || value > channel.maximum) {
                ++rejected;
                m_outOfRange.note(m_name, d);
                continue;
            }
            m_current[size_t(i)] = value;
            if (!m_received[size_t(i)]) {
                m_received[size_t(i)] = true;
                m_order[size_t(m_receivedCount++)] = i;
            }
        }
    }
    job.results.resize(size_t(m_receivedCount));
    for (int k = 0; k < m_receivedCount; ++k) {
        const size_t i = size_t(m_order[size_t(k)]);
        makeResult(job.results[size_t(k)], table[i], float(m_current[i]));
    }
    m_last = m_current;
    return m_receivedCount > 0 && (carried == 0 || rejected < carried);
}

void CANAdapter::makeResult(CJobResult &result, const Channel &channel, float value)
{
    result.name = channel.name;
    result.displayName = channel.displayName;
    result.unit = channel.unit;
    result.typeText = "real";
    result.format = CJobResult::FormatReal;
    result.realValue = double(value);
    char text[64];
    platform::formatInto(text, sizeof text, "%E", result.realValue);
    result.text = QString::fromLatin1(text);
}
