#pragma once
// A job a remote client asked to run once, with the identity the answer goes back under.
// Plain value, queued in QRunnerThread under its one-shot mutex.

#include "core/cjob.h"

#include <QString>
#include <QtGlobal>

struct OneShotJob
{
    CJob job;
    quint64 socketId = 0;
    QString requestId;
};
