#pragma once
// Checks a configured adapter port for an EDIABAS configuration dialog without holding up the GUI:
// the port scan, the scoring and, when the port is missing or implausible, the detection run on
// Qt's global thread pool, and finished() reports on the GUI thread. A check that is superseded
// or outlives its owner finishes on the pool unheard. GUI thread.

#include "ediabas_setup/serialportranking.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>

class ConfiguredPortCheck : public QObject
{
    Q_OBJECT

public:
    explicit ConfiguredPortCheck(QObject *parent = nullptr);
    ~ConfiguredPortCheck() override;

    // Starts a check of configured, dropping one still running.
    void start(const QString &configured);
    bool isRunning() const { return m_watcher != nullptr; }
    QString configuredPort() const { return m_configured; }

    // The log line that says what the check found, after "<step>: ".
    static QString verdictLine(
        const SerialPortRanking::PortCheck &check, const QString &configured, const QString &step);

signals:
    void finished(const SerialPortRanking::PortCheck &check);

private:
    void drop();

    QString m_configured;
    QFutureWatcher<SerialPortRanking::PortCheck> *m_watcher = nullptr;
};
