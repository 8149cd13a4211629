#include "wstestclient.h"
#include "waitbound.h"

#include <QJsonDocument>
#include <QTest>

WsTestClient::WsTestClient(const QString &origin, QObject *parent)
    : QObject(parent)
    , m_socket(origin)
{
    connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        m_received.append(text);
        if (isPush(text))
            ++m_pushCount;
        if (m_socketId == 0) {
            const QJsonObject greeting = QJsonDocument::fromJson(text.toUtf8()).object();
            if (greeting.value(QStringLiteral("connected")).toBool())
                m_socketId = quint64(greeting.value(QStringLiteral("socketId")).toDouble());
        }
    });
    connect(&m_socket, &QWebSocket::disconnected, this, [this] {
        m_closed = true;
        m_closeCode = int(m_socket.closeCode());
    });
}

QUrl WsTestClient::url(quint16 port, const QString &token)
{
    QUrl address(QStringLiteral("ws://127.0.0.1:%1/").arg(port));
    if (!token.isEmpty())
        address.setQuery(
            QStringLiteral("token=") + QString::fromLatin1(QUrl::toPercentEncoding(token)));
    return address;
}

bool WsTestClient::open(const QUrl &url, int timeoutMs)
{
    m_socket.open(url);
    return QTest::qWaitFor(
               [this] { return m_socketId != 0 || m_closed; }, morvatest::waitBound(timeoutMs))
        && m_socketId != 0;
}

void WsTestClient::send(const QString &text)
{
    m_socket.sendTextMessage(text);
}

QString WsTestClient::ask(const QString &text, int timeoutMs)
{
    // Whatever came before the question is not its answer.
    m_taken = m_received.size();
    send(text);
    return nextReply(timeoutMs);
}

QString WsTestClient::nextReply(int timeoutMs)
{
    QString found;
    (void)QTest::qWaitFor(
        [&] {
            while (m_taken < m_received.size()) {
                const QString &text = m_received.at(m_taken++);
                if (!isPush(text) && !isTick(text)) {
                    found = text;
                    return true;
                }
            }
            return false;
        },
        morvatest::waitBound(timeoutMs));
    return found;
}

QList<QJsonObject> WsTestClient::pushes() const
{
    QList<QJsonObject> out;
    for (const QString &text : m_received) {
        if (isPush(text))
            out.append(QJsonDocument::fromJson(text.toUtf8()).object());
    }
    return out;
}

bool WsTestClient::waitForReceived(int count, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] { return m_received.size() >= count; }, morvatest::waitBound(timeoutMs));
}

bool WsTestClient::waitForPushes(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_pushCount >= count; }, morvatest::waitBound(timeoutMs));
}

bool WsTestClient::waitClosed(int timeoutMs)
{
    return QTest::qWaitFor([this] { return m_closed; }, morvatest::waitBound(timeoutMs));
}

bool WsTestClient::isPush(const QString &text)
{
    return text.startsWith(QLatin1String("{\"ecu\":"));
}

bool WsTestClient::isTick(const QString &text)
{
    return text.startsWith(QLatin1String("{\"time\":"));
}
