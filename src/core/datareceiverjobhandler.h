#pragma once
// What a window that consumes finished jobs implements (as a second base class) to be fed by its
// DataReceiver. The operations are called on the receiver's thread, the shared worker thread, not
// on the GUI thread: an implementation hands data on to the GUI thread before touching widgets.

#include "core/cjob.h"

class QObject;

class DataReceiverJobHandler
{
public:
    // Every accepted job whose status is 0.
    virtual void handleJobResult(JobPtr job) = 0;
    virtual ~DataReceiverJobHandler() = default;
    // Before handleJobResult, when this receiver sees a job name for the first time or the number
    // of its results changed.
    virtual void onNewJob(const CJob &job) = 0;
    virtual QObject *asQObject() = 0;
};
