#pragma once
// The process-wide set of ECU names whose jobs come from external sources (sensor controllers, the
// CAN adapter) rather than from EDIABAS. Any thread; names are never removed.

#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <string>

class ExternalSourceRegistry : public QObject
{
    Q_OBJECT

public:
    // The status of the one job a source publishes when its device cannot be reached: a port that
    // does not open or went away, or a device gone silent behind an open port. Its readings have
    // ended there; the next reading says the device is back.
    static constexpr int OutageStatus = 349;

    static ExternalSourceRegistry *instance();

    // An empty name is ignored.
    void add(const QString &ecuName);
    // ecuName is UTF-8, as CJob::ecuName holds it.
    bool contains(const std::string &ecuName) const;
    int count() const;

private:
    ExternalSourceRegistry() = default;

    QSet<QString> m_names;
    mutable QMutex m_mutex;
    // Set once the first name is added: the runner asks before every run, and most set-ups have
    // no external source at all.
    std::atomic<bool> m_any{false};
};
