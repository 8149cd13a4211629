#pragma once
// One data logger registered with the logging service under an id. Shared between the service's
// table and a drain's snapshot, so a snapshot stays valid while the session is removed; the
// mutable fields are written under the service's lock.

#include <QString>

class DataLogger;

struct LoggingSession
{
    QString id;
    DataLogger *logger = nullptr;
    bool immediateStart = false;
    QString fileName;
    qint64 startedAtMs = 0;
};
