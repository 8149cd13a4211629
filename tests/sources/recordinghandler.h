#pragma once
// A device handler for the reader tests: keeps every read it is given, publishes each one under its
// job name except the reads listed as rejected, and can tell whether its port was free when it died.

#include "sources/extsourcedatahandler.h"

#include <QByteArrayList>
#include <QMutex>
#include <QObject>
#include <QSerialPort>

#include <atomic>

class RecordingHandler : public QObject, public ExtSourceDataHandler
{
public:
    RecordingHandler(const QString &jobName, const QString &portName, QObject *parent = nullptr)
        : QObject(parent)
        , m_jobName(jobName)
    {
        m_settings.portName = portName;
    }
    ~RecordingHandler() override
    {
        if (m_portFreeAtDeath) {
            QSerialPort probe;
            probe.setPortName(m_settings.portName);
            *m_portFreeAtDeath = probe.open(QIODevice::ReadWrite);
        }
    }

    ComSettings &comSettings() override { return m_settings; }
    void onDataReceived(QByteArray &data, CJob &job, bool &valid) override
    {
        job.ecuName = "TEST";
        job.jobName = m_jobName.toStdString();
        job.auxText = data.toStdString();
        QMutexLocker lock(&m_mutex);
        m_reads.append(data);
        valid = !m_rejected.contains(data);
    }

    QByteArrayList reads() const
    {
        QMutexLocker lock(&m_mutex);
        return m_reads;
    }
    void setRejected(const QByteArrayList &rejected) { m_rejected = rejected; }
    // On destruction, writes whether another port could open the handler's port at that moment.
    void reportPortAtDeath(bool *free) { m_portFreeAtDeath = free; }

private:
    QString m_jobName;
    ComSettings m_settings;
    mutable QMutex m_mutex;
    QByteArrayList m_reads;
    QByteArrayList m_rejected;
    bool *m_portFreeAtDeath = nullptr;
};
