#include "core/debuglogjob.h"

DebugLogJob::DebugLogJob(QObject *parent)
    : QObject(parent)
{
}

DebugLogJob::~DebugLogJob() = default;
