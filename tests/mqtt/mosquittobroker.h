#pragma once
// A real Mosquitto broker (/usr/sbin/mosquitto) for tests and benchmarks, on a free loopback port,
// from a configuration file written into a temporary folder of its own, with its persistence
// store in that folder. stop() ends it as a service manager would (SIGTERM: it saves its store);
// start() again brings it back on the same port with that store. Waits are events with bounds
// (the broker saying it runs, the process ending). The broker and mosquitto_passwd are started
// with posix_spawn (SpawnedProcess): the broker ends with the test however the test ends. The
// port was free a moment before the first start; a broker that finds it taken meanwhile says so
// and ends, and the first start tries again on another. A start that does not answer within its
// bound is stopped on the spot. Test thread.

#include "spawnedprocess.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class MosquittoBroker
{
public:
    struct Options
    {
        bool anonymous = true;
        // Users and passwords for a password file made with mosquitto_passwd: "user" -> password.
        QList<QPair<QString, QString>> users;
        // Lines added to the configuration as they are.
        QByteArray extra;
    };

    explicit MosquittoBroker(const Options &options);
    MosquittoBroker();
    ~MosquittoBroker();

    // Starts the broker and waits until its port takes connections. False with a reason in
    // error() (the broker's own output included).
    bool start();
    // SIGTERM and a bounded wait for the end.
    bool stop();
    // SIGKILL, for a broker that dies without saving.
    void kill();
    bool isRunning();

    quint16 port() const { return m_port; }
    QString folder() const { return m_dir.path(); }
    QString error() const { return m_error; }
    qint64 pid() const { return m_process ? qint64(m_process->pid()) : 0; }

    // A free TCP port on 127.0.0.1 at the time of the call.
    static quint16 freePort();

private:
    bool writeConfig();
    // One try on m_port: false with error(), and *portTaken when the port was taken meanwhile.
    bool startOnce(bool *portTaken);

    Options m_options;
    QTemporaryDir m_dir;
    std::unique_ptr<SpawnedProcess> m_process;
    quint16 m_port = 0;
    QString m_error;
    QByteArray m_passwordLine; // the configuration's password_file line, once made
    bool m_configured = false;
    bool m_started = false; // once: the clients know the port from then on
};
