#pragma once
// A real Mosquitto broker (/usr/sbin/mosquitto) for tests and benchmarks, on a free loopback port,
// from a configuration file written into a temporary folder of its own, with its persistence
// store in that folder. stop() ends it as a service manager would (SIGTERM: it saves its store);
// start() again brings it back on the same port with that store. Waits are events with bounds
// (the port taking connections, the process ending). The broker and mosquitto_passwd are started
// with posix_spawn (SpawnedProcess). Test thread.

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

    Options m_options;
    QTemporaryDir m_dir;
    std::unique_ptr<SpawnedProcess> m_process;
    quint16 m_port = 0;
    QString m_error;
    bool m_configured = false;
};
