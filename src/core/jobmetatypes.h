#pragma once
// Registers the job types with Qt's meta-type system so they travel in queued signals and in
// QVariant (the settings file keeps the last job as a "CJob" variant). Call once on the GUI
// thread at start-up, before any settings read of a job or any queued connection carrying one.

#include "core/cjob.h"
#include "core/cjobresult.h"
#include "core/cjobresultpair.h"

// Registers "CJob" (with its stream operators), "CJob*", "CJobResult", "CJobResultPair",
// "QList<CJob>" (streamed as a sized list), "QList<CJobResultPair>" and "QSharedPointer<CJob>"
// with the alias "JobPtr". Safe to call more than once.
void registerJobMetaTypes();
