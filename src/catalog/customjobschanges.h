#pragma once
// Tells the windows that show custom jobs (the job browser's list) that the custom jobs of an ECU
// changed in "config/customjobs.xml", from whichever thread changed them: the writer emits and goes
// on, and a receiver connects queued and reads the file again on its own thread. Never a blocking
// connection: a writer on a worker thread must not wait for a window. Process-wide; any thread.

#include <QObject>
#include <QString>

class CustomJobsChanges : public QObject
{
    Q_OBJECT

public:
    // Made on first use, kept until the process ends.
    static CustomJobsChanges *instance();

    void notify(const QString &ecu) { emit changed(ecu); }

signals:
    // The custom jobs stored under exactly this ECU name changed.
    void changed(const QString &ecu);

private:
    CustomJobsChanges() = default;
};
