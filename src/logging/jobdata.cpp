#include "logging/jobdata.h"

void JobData::registerMetaType()
{
    qRegisterMetaType<JobData>("JobData");
}
