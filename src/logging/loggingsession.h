#pragma once
// One data logger registered with the logging service under an id. Shared between the service's
// table and a drain's snapshot, so a snapshot stays valid while the session is removed; the
// mutable fields are written under the service's lock.

#include "logging/datalogger.h"

#include <QPointer>
#include <QString>

struct LoggingSession
{
    QString id;
    QPointer<DataLogger> logger; // null once its owner deleted it; both live on the logging thread
    bool immediateStart = false;
    QString fileName;
    qint64 startedAtMs = 0;
};
