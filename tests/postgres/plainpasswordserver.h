#pragma once
// A server on a free 127.0.0.1 port that speaks just enough of PostgreSQL's protocol to ask for a
// password in clear, as a server posing as ours would: it refuses TLS and GSS encryption ("N"),
// answers a startup message with AuthenticationCleartextPassword, keeps what a password message
// brings and hangs up. It serves on a thread of its own (the client's connect blocks its caller);
// the destructor ends the thread through a pipe that every wait also watches, so it ends whatever
// a client does.

#include <QByteArray>
#include <QList>

#include <atomic>
#include <mutex>
#include <thread>

class PlainPasswordServer
{
public:
    PlainPasswordServer();
    ~PlainPasswordServer();
    PlainPasswordServer(const PlainPasswordServer &) = delete;
    PlainPasswordServer &operator=(const PlainPasswordServer &) = delete;

    // 0 when it could not listen.
    quint16 port() const { return m_port; }
    // What password messages brought, in order.
    QList<QByteArray> passwords() const;
    // Startup messages answered with the request for a password in clear.
    int startups() const { return m_startups.load(); }

private:
    void run();
    void serve(int client);
    // Reads exactly size bytes; false at the client's end or at the stop.
    bool readAll(int client, char *into, size_t size);

    int m_listener = -1;
    int m_stopPipe[2] = {-1, -1};
    quint16 m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QList<QByteArray> m_passwords;
    std::atomic<int> m_startups{0};
};
