#pragma once
// Declared home of one job read from a debug log: four texts, empty; it takes part in no
// workflow yet. Lives on the thread that creates it.

#include <QObject>
#include <QString>

class DebugLogJob : public QObject
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit DebugLogJob(QObject *parent = nullptr);
    ~DebugLogJob() override;

private:
    QString m_ecu;
    QString m_jobName;
    QString m_argument;
    QString m_results;
};
