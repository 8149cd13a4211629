#include "plainpasswordserver.h"

#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The codes of the frontend's requests before a startup message (PostgreSQL's protocol, "Message
// Formats"), and the startup message's protocol version 3.0.
constexpr quint32 SslRequest = 80877103;
constexpr quint32 GssEncRequest = 80877104;
constexpr quint32 Protocol3 = 196608;

bool writeAll(int client, const QByteArray &bytes)
{
    return ::send(client, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL)
        == ssize_t(bytes.size());
}

QByteArray int32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

} // namespace

PlainPasswordServer::PlainPasswordServer()
{
    if (::pipe(m_stopPipe) != 0)
        return;
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(m_listener, 8) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

PlainPasswordServer::~PlainPasswordServer()
{
    if (m_stopPipe[1] >= 0 && ::write(m_stopPipe[1], "x", 1) < 0) {
        // The thread then ends at the client's end; nothing else to do.
    }
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : {m_listener, m_stopPipe[0], m_stopPipe[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

QList<QByteArray> PlainPasswordServer::passwords() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_passwords;
}

void PlainPasswordServer::run()
{
    for (;;) {
        pollfd waits[2] = {{m_listener, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 || waits[1].revents != 0)
            return;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        serve(client);
        ::close(client);
    }
}

bool PlainPasswordServer::readAll(int client, char *into, size_t size)
{
    size_t got = 0;
    while (got < size) {
        pollfd waits[2] = {{client, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 || waits[1].revents != 0)
            return false;
        const ssize_t read = ::recv(client, into + got, size - got, 0);
        if (read <= 0)
            return false;
        got += size_t(read);
    }
    return true;
}

void PlainPasswordServer::serve(int client)
{
    for (;;) {
        // A request or a startup message: its length, then its code or protocol version.
        char head[8];
        if (!readAll(client, head, sizeof head))
            return;
        const quint32 length = qFromBigEndian<quint32>(head);
        const quint32 code = qFromBigEndian<quint32>(head + 4);
        if (length < 8 || length > 10000)
            return;
        QByteArray rest(int(length - 8), '\0');
        if (!readAll(client, rest.data(), size_t(rest.size())))
            return;
        if (code == SslRequest || code == GssEncRequest) {
            if (!writeAll(client, QByteArrayLiteral("N")))
                return;
            continue;
        }
        if (code != Protocol3)
            return;
        ++m_startups;
        // AuthenticationCleartextPassword.
        if (!writeAll(client, QByteArrayLiteral("R") + int32(8) + int32(3)))
            return;
        char type = 0;
        char size[4];
        if (!readAll(client, &type, 1) || !readAll(client, size, sizeof size))
            return;
        const quint32 bodyLength = qFromBigEndian<quint32>(size);
        if (bodyLength < 4 || bodyLength > 10000)
            return;
        QByteArray body(int(bodyLength - 4), '\0');
        if (!readAll(client, body.data(), size_t(body.size())))
            return;
        if (type == 'p') {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_passwords.append(body.left(body.indexOf('\0')));
        }
        return;
    }
}
