#include "rawhttpclient.h"
#include "waitbound.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace {
constexpr qint64 FillerChunk = 64 * 1024;
}

RawHttpClient::RawHttpClient(QObject *parent)
    : QObject(parent)
{
    connect(&m_socket, &QIODevice::readyRead, this, &RawHttpClient::onReadyRead);
    connect(&m_socket, &QAbstractSocket::disconnected, this, [this] { m_closed = true; });
    connect(&m_socket, &QAbstractSocket::errorOccurred, this, [this] { m_closed = true; });
    connect(&m_socket, &QIODevice::bytesWritten, this, [this] {
        if (m_fillerLeft > 0 && m_socket.bytesToWrite() == 0)
            sendMoreFiller();
    });
}

bool RawHttpClient::connectTo(const QHostAddress &address, quint16 port, int timeoutMs)
{
    m_socket.connectToHost(address, port);
    QDeadlineTimer deadline(morvatest::waitBound(timeoutMs));
    while (
        m_socket.state() != QAbstractSocket::ConnectedState && !deadline.hasExpired() && !m_closed)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

void RawHttpClient::send(const QByteArray &bytes)
{
    m_socket.write(bytes);
}

QByteArray RawHttpClient::request(const QByteArray &method, const QByteArray &path, quint16 port,
    const QList<QByteArray> &headerLines, const QByteArray &body)
{
    QByteArray text
        = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    for (const QByteArray &line : headerLines)
        text += line + "\r\n";
    if (!body.isEmpty() || method == "POST")
        text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

QByteArray RawHttpClient::post(const QByteArray &path, quint16 port, const QByteArray &body,
    const QList<QByteArray> &headerLines)
{
    QList<QByteArray> lines{"Content-Type: application/json"};
    lines += headerLines;
    return request("POST", path, port, lines, body);
}

void RawHttpClient::streamFiller(qint64 total)
{
    m_fillerLeft = total;
    sendMoreFiller();
}

void RawHttpClient::sendMoreFiller()
{
    if (m_closed || m_socket.state() != QAbstractSocket::ConnectedState)
        return;
    const qint64 size = qMin(FillerChunk, m_fillerLeft);
    if (size <= 0)
        return;
    m_fillerLeft -= size;
    m_streamed += size;
    m_socket.write(QByteArray(size, 'x'));
}

bool RawHttpClient::waitForResponses(int count, int timeoutMs)
{
    QDeadlineTimer deadline(morvatest::waitBound(timeoutMs));
    while (m_responses.size() < count && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return m_responses.size() >= count;
}

RawHttpClient::Response RawHttpClient::takeResponse()
{
    return m_responses.isEmpty() ? Response() : m_responses.takeFirst();
}

void RawHttpClient::onReadyRead()
{
    m_buffer += m_socket.readAll();
    parse();
}

void RawHttpClient::parse()
{
    for (;;) {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        Response response;
        const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
        response.status = statusLine.size() > 1 ? statusLine.at(1).toInt() : 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines.at(i).indexOf(':');
            if (colon > 0)
                response.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                    lines.at(i).mid(colon + 1).trimmed());
        }
        const qint64 length = response.headers.value("content-length", "0").toLongLong();
        if (m_buffer.size() < end + 4 + length)
            return;
        response.body = m_buffer.mid(end + 4, length);
        m_buffer.remove(0, end + 4 + length);
        // An interim answer (100 Continue) is no response.
        if (response.status >= 200)
            m_responses.append(response);
        else
            ++m_interims;
    }
}
