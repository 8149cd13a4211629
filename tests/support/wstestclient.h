#pragma once
// A real WebSocket client (QWebSocket) for tests of the WebSocket server: connects with or without
// an Origin header, keeps every text it receives in order, and waits for replies while the test's
// event loop runs. Lives on the test's thread.

#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QWebSocket>

class WsTestClient : public QObject
{
public:
    // origin: the Origin header to send; empty sends none.
    explicit WsTestClient(const QString &origin = QString(), QObject *parent = nullptr);

    // ws://127.0.0.1:<port>/, with "?token=<token>" when token is given.
    static QUrl url(quint16 port, const QString &token = QString());

    // Connects and waits for the greeting; false when either does not come in time.
    bool open(const QUrl &url, int timeoutMs = 30000);
    // The id the greeting gave, 0 before it.
    quint64 socketId() const { return m_socketId; }

    void send(const QString &text);
    // Sends text and returns the next text received after it that is neither a push nor a clock
    // tick; empty when none comes in time.
    QString ask(const QString &text, int timeoutMs = 30000);
    // The next text not yet taken that is neither a push nor a clock tick, waiting for it.
    QString nextReply(int timeoutMs = 30000);
    // Every text received, in order (greeting, pushes and ticks included).
    const QStringList &received() const { return m_received; }
    // The pushes of finished jobs received so far, parsed.
    QList<QJsonObject> pushes() const;
    bool waitForReceived(int count, int timeoutMs = 30000);
    int pushCount() const { return m_pushCount; }
    bool waitForPushes(int count, int timeoutMs = 30000);

    bool waitClosed(int timeoutMs = 30000);
    bool isClosed() const { return m_closed; }
    int closeCode() const { return m_closeCode; }
    QWebSocket &socket() { return m_socket; }

    static bool isPush(const QString &text);
    static bool isTick(const QString &text);

private:
    QWebSocket m_socket;
    QStringList m_received;
    qsizetype m_taken = 0; // received texts looked at by nextReply
    int m_pushCount = 0;
    quint64 m_socketId = 0;
    bool m_closed = false;
    int m_closeCode = -1;
};
