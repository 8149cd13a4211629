#pragma once
// What a requestor names when it asks the job queue manager to start a job; an empty field means
// not given. A plain value, copied freely between threads.

#include <QString>

struct JobStartParams
{
    QString prgName;
    QString jobName;
    QString argument;
    QString virtualName;
    QString requestorId;
};
