#include "core/resultlanes.h"

ResultLanes ResultLanes::process()
{
    static JobResultRing played;
    return ResultLanes(JobResultRing::instance(), played);
}
