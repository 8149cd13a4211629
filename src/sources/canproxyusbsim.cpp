#include "sources/canproxyusbsim.h"

#include "core/morvalog.h"

#include <QSerialPort>
#include <QThread>

static constexpr char CANProxyUsbSimLog[] = "can";

namespace {

// A read that returns within this much of the previous bytes belongs to the same request.
constexpr int FollowUpWaitMs = 10;
constexpr int InputWaitMs = 1000;

bool openPort(QSerialPort &port, const QString &name)
{
    if (port.isOpen())
        port.close();
    port.setPortName(name);
    if (!port.open(QIODevice::ReadWrite))
        return false;
    port.clear(QSerialPort::AllDirections);
    port.flush();
    port.setBaudRate(921600, QSerialPort::AllDirections);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setRequestToSend(false);
    port.setDataTerminalReady(false);
    port.setFlowControl(QSerialPort::NoFlowControl);
    // Lines a pseudo-terminal or a bare adapter does not have are not a reason to stop serving.
    port.clearError();
    return true;
}

// True when the port can no longer deliver input (unplugged, closed): waiting on it would return
// at once, again and again.
bool portLost(const QSerialPort &port)
{
    const QSerialPort::SerialPortError e = port.error();
    return !port.isOpen() || (e != QSerialPort::NoError && e != QSerialPort::TimeoutError);
}

} // namespace

CANProxyUsbSim::CANProxyUsbSim(QObject *parent)
    : QObject(parent)
{
}

QByteArray CANProxyUsbSim::request()
{
    return QByteArrayLiteral("t6F1412021a80");
}

QByteArray CANProxyUsbSim::reply()
{
    return QByteArrayLiteral("t612F1103C5A80000007\r"
                             "t6128F121809000000500\r"
                             "t6128F122115742200710\r"
                             "t6128F123170808023031\r"
                             "t6128F1244D4303030100\r"
                             "t6128F125000000000779\r"
                             "t6128F126796030009786\r"
                             "t6128F127303038395346\r"
                             "t6128F128303030383953\r"
                             "t6128F129463041314D43\r"
                             "t6128F12A42AAAAAAAAAA\r");
}

void CANProxyUsbSim::runLoop()
{
    QSerialPort port;
    bool reportedMissing = false;
    for (;;) {
        if (!port.isOpen()) {
            if (!openPort(port, m_portName)) {
                if (!reportedMissing) {
                    reportedMissing = true;
                    MLOG_WARN(CANProxyUsbSimLog,
                        QStringLiteral(
                            "CAN simulator: cannot open %1 (%2); trying again every %3 ms")
                            .arg(m_portName, port.errorString())
                            .arg(ReopenPauseMs));
                    emit portUnavailable(m_portName, port.errorString());
                }
                QThread::msleep(ReopenPauseMs);
                continue;
            }
            reportedMissing = false;
            MLOG_INFO(
                CANProxyUsbSimLog, QStringLiteral("CAN simulator: serving %1").arg(m_portName));
            emit portOpened(m_portName);
        }

        if (!port.waitForReadyRead(InputWaitMs)) {
            if (portLost(port)) {
                port.close();
                QThread::msleep(ReopenPauseMs);
            }
            continue;
        }
        QByteArray input = port.readAll();
        while (port.waitForReadyRead(FollowUpWaitMs))
            input += port.readAll();
        MLOG_DEBUG(CANProxyUsbSimLog,
            QStringLiteral("CAN simulator: read '%1'").arg(QString::fromLatin1(input)));
        if (input == request()) {
            port.write(reply());
            port.waitForBytesWritten(InputWaitMs);
        }
        emit inputHandled(input);
        if (portLost(port)) {
            port.close();
            QThread::msleep(ReopenPauseMs);
        }
    }
}
