#pragma once
// What the settings dialog's services page needs of a network server the main window runs (the
// WebSocket server, the MCP server): whether it really listens, where, how many clients it has,
// and a way to ask it to start or stop. The servers implement it; the page only reads the state
// and asks. The state getters are safe from any thread (a server on its own thread keeps them in
// atomics or under its own lock); requestStart and requestStop return at once and are carried out
// on the server's own thread.

#include <QString>
#include <QtGlobal>

class BackgroundService
{
public:
    enum class State {
        Stopped, // not listening (never started, stopped, or the start failed)
        Starting, // a start was asked for and has not finished
        Listening, // bound and accepting clients
    };

    virtual ~BackgroundService() = default;

    virtual State state() const = 0;
    // Where clients reach it ("ws://127.0.0.1:33333"); empty unless it listens.
    virtual QString address() const = 0;
    // Clients connected now; 0 unless it listens.
    virtual int clientCount() const = 0;
    // Starts listening on port (1–65535) unless it already listens.
    virtual void requestStart(quint16 port) = 0;
    virtual void requestStop() = 0;
};
