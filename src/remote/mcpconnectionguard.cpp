#include "remote/mcpconnectionguard.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

namespace {

qint64 nowMs()
{
    return QDeadlineTimer::current().deadline();
}

} // namespace

McpConnectionGuard::McpConnectionGuard(QTcpSocket *socket, McpHttpGate::Rules rules,
    McpConnectionLimits limits, bool judge, std::function<void(McpConnectionGuard *)> gone)
    : QObject(socket)
    , m_socket(socket)
    , m_gate(std::move(rules))
    , m_limits(limits)
    , m_gone(std::move(gone))
    , m_judge(judge)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &McpConnectionGuard::onTimer);
    connect(socket, &QIODevice::readyRead, this, &McpConnectionGuard::beforeServer);
    // A new connection owes its first head within the head time, as if it had begun one.
    m_stateSince = nowMs();
    arm(m_stateSince + m_limits.headMs);
}

McpConnectionGuard::~McpConnectionGuard()
{
    if (m_gone)
        m_gone(this);
}

McpConnectionGuard *McpConnectionGuard::of(QTcpSocket *socket)
{
    return socket ? socket->findChild<McpConnectionGuard *>(QString(), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

void McpConnectionGuard::followServerReads()
{
    connect(m_socket, &QIODevice::readyRead, this, &McpConnectionGuard::afterServer);
}

void McpConnectionGuard::beforeServer()
{
    // The bytes the server has not read are the ones it left after its last turn and the ones
    // that arrived since; only the latter are new to the gate. peek: all stay for the server.
    const qint64 available = m_socket->bytesAvailable();
    const qint64 arrived = available - m_serverUnread;
    if (arrived > 0) {
        m_fed += arrived;
        m_serverUnread = available;
        if (!m_judge) {
            m_phase = Phase::Idle;
            m_stateSince = nowMs();
            arm(m_stateSince + m_limits.idleMs);
        } else if (!m_gate.refused()) {
            const QByteArray unread = m_socket->peek(available);
            if (std::optional<McpHttpGate::Refusal> refusal
                = m_gate.feed(arrived == available ? unread : unread.mid(available - arrived)))
                m_refusal = std::move(refusal);
            else if (m_gate.takeContinue())
                m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            if (!m_refusal)
                updatePhase();
        }
    }
    if (m_refusal)
        cutServerOffWhenDue();
}

void McpConnectionGuard::afterServer()
{
    m_serverUnread = m_socket->bytesAvailable();
    if (m_refusal)
        cutServerOffWhenDue();
    else if (closesAfterAnswer())
        closeWhenAnswered();
}

qint64 McpConnectionGuard::serverAt() const
{
    return m_fed - m_socket->bytesAvailable();
}

bool McpConnectionGuard::closesAfterAnswer() const
{
    return m_closing || (m_gate.closeAt() >= 0 && serverAt() >= m_gate.closeAt());
}

void McpConnectionGuard::closeWhenAnswered()
{
    if (!m_closing) {
        m_closing = true;
        m_serverCut = true;
        disconnect(m_socket, &QIODevice::readyRead, nullptr, nullptr);
        stopReading(m_socket);
        m_deadline = -1;
        m_timer.stop();
    }
    if (m_answersPending == 0)
        closeAfterWrite(m_socket, m_limits.closeWaitMs);
}

void McpConnectionGuard::cutServerOffWhenDue()
{
    if (m_serverCut)
        return;
    // The server reads one request per turn: it is let on until it has read the last one the
    // gate passed, so that those are still answered; it never reads the refused one.
    if (serverAt() < m_gate.passedEnd())
        return;
    cutServerOff();
}

void McpConnectionGuard::cutServerOff()
{
    m_serverCut = true;
    disconnect(m_socket, &QIODevice::readyRead, nullptr, nullptr);
    stopReading(m_socket);
    m_deadline = -1;
    m_timer.stop();
    sendRefusalWhenDue();
}

void McpConnectionGuard::refuse(const McpHttpGate::Refusal &refusal)
{
    if (m_refusal)
        return;
    m_refusal = refusal;
    // The server has read the request the route refused, and nothing after it is taken.
    cutServerOff();
}

void McpConnectionGuard::sendRefusalWhenDue()
{
    // After the answers to the requests before it, in their order.
    if (!m_serverCut || !m_refusal || m_refusalSent || m_answersPending > 0)
        return;
    m_refusalSent = true;
    m_socket->write(McpHttpGate::responseText(*m_refusal));
    closeAfterWrite(m_socket, m_limits.closeWaitMs);
}

void McpConnectionGuard::answerPending()
{
    ++m_answersPending;
    // While its answer is being made (a job may take long) the connection is not idle.
    if (m_phase == Phase::Idle)
        m_deadline = -1;
}

void McpConnectionGuard::answerDone()
{
    if (m_answersPending > 0)
        --m_answersPending;
    if (m_answersPending > 0)
        return;
    if (m_refusal) {
        sendRefusalWhenDue();
        return;
    }
    if (m_closing) {
        closeWhenAnswered();
        return;
    }
    if (m_phase == Phase::Idle) {
        m_stateSince = nowMs();
        arm(m_stateSince + m_limits.idleMs);
    }
}

void McpConnectionGuard::updatePhase()
{
    const Phase next = m_gate.inBody() ? Phase::Body
        : m_gate.inRequest()           ? Phase::Head
                                       : Phase::Idle;
    // A head is timed from its first byte whatever trickles in after it; a body and an idle
    // connection from their last byte.
    if (next != m_phase || next != Phase::Head) {
        m_phase = next;
        m_stateSince = nowMs();
    }
    switch (m_phase) {
    case Phase::Head:
        arm(m_stateSince + m_limits.headMs);
        break;
    case Phase::Body:
        arm(m_stateSince + m_limits.bodyStallMs);
        break;
    case Phase::Idle:
        // While its answer is being made the connection is not idle.
        arm(m_answersPending > 0 ? -1 : m_stateSince + m_limits.idleMs);
        break;
    }
}

void McpConnectionGuard::arm(qint64 deadline)
{
    // The timer is moved only to an earlier time; when it fires early it waits for the rest.
    m_deadline = deadline;
    if (deadline < 0)
        return;
    const qint64 now = nowMs();
    if (!m_timer.isActive() || now + m_timer.remainingTime() > deadline)
        m_timer.start(int(qMax<qint64>(0, deadline - now)));
}

void McpConnectionGuard::onTimer()
{
    if (m_deadline < 0)
        return;
    const qint64 now = nowMs();
    if (now < m_deadline) {
        m_timer.start(int(m_deadline - now));
        return;
    }
    close();
}

void McpConnectionGuard::close()
{
    m_deadline = -1;
    m_timer.stop();
    m_socket->abort();
}

void McpConnectionGuard::stopReading(QTcpSocket *socket)
{
    // Whatever is buffered is dropped and at most a byte more is taken from the system: the
    // rest of what the client sends stays in the system's small socket buffer until the close.
    socket->setReadBufferSize(1);
    if (socket->isTransactionStarted())
        socket->commitTransaction();
    socket->skip(socket->bytesAvailable());
}

void McpConnectionGuard::closeAfterWrite(QTcpSocket *socket, int closeWaitMs)
{
    socket->disconnectFromHost(); // once what is written went out
    QTimer::singleShot(closeWaitMs, socket, [socket] { socket->abort(); });
}

void McpConnectionGuard::refuseNow(
    QTcpSocket *socket, int status, const QByteArray &error, int closeWaitMs)
{
    McpHttpGate::Refusal refusal;
    refusal.status = status;
    refusal.error = error;
    stopReading(socket);
    socket->write(McpHttpGate::responseText(refusal));
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    closeAfterWrite(socket, closeWaitMs);
}
