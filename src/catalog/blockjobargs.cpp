/*
 * Turns the int error into a bool that is set on failure but never cleared, so callers start it at
 * false.
 */
#include "catalog/blockjobargs.h"

QStringList BlockJobArgs::splitArgument(bool *error, QString jobName, QString argument)
{
    int failed = 0;
    const QStringList items = BlockJobUtils::splitArgument(&failed, jobName, argument);
    if (failed && error)
        *error = true;
    return items;
}
