#pragma once
// The block-read job rules under the names the job browser and the custom-job form know them by;
// every operation is the BlockJobUtils one of the same meaning. Stateless; usable on any thread.

#include "catalog/blockjobutils.h"

class BlockJobArgs : public BlockJobUtils
{
public:
    using BlockJobUtils::splitArgument;

    static QPair<QString, QString> findBlockJob(QString ecu) { return blockJobForEcu(ecu); }
    static QString argumentPrefix(QString jobName, const CJob &job)
    {
        return defaultArgument(jobName, job);
    }
    static bool isHexAddress(QString jobName, QString value)
    {
        return isHexAddressArgument(jobName, value);
    }
    // Sets *error to true when a kind-0 argument does not split into 4-character items.
    static QStringList splitArgument(bool *error, QString jobName, QString argument);
    static void appendArgument(CJob &job, QString value) { appendArgumentItem(job, value); }
    static void removeArgument(CJob &job, QString value) { removeArgumentItem(job, value); }
};
