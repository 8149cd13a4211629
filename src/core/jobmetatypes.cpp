#include "core/jobmetatypes.h"

#include <QList>
#include <QMetaType>

void registerJobMetaTypes()
{
    // Qt 6 picks up the QDataStream operators of CJob (and so of QList<CJob>) when the
    // meta-type is instantiated; registering by name makes "CJob" variants readable back from
    // the settings file, which names the type in its @Variant payload.
    qRegisterMetaType<CJob>("CJob");
    qRegisterMetaType<CJob *>("CJob*");
    qRegisterMetaType<CJobResult>("CJobResult");
    qRegisterMetaType<CJobResultPair>("CJobResultPair");
    qRegisterMetaType<QList<CJob>>("QList<CJob>");
    qRegisterMetaType<QList<CJobResultPair>>("QList<CJobResultPair>");
    qRegisterMetaType<JobPtr>("QSharedPointer<CJob>");
    qRegisterMetaType<JobPtr>("JobPtr");
}
