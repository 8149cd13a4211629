#include "core/cjobresultpair.h"

#include <algorithm>
#include <cstring>

CJobResultPair::CJobResultPair(const CJob &job, const CJobResult &result_)
    : jobKey(job.getName())
    , jobDisplayName(job.displayName)
    , resultName(result_.name)
    , resultDisplayName(result_.displayName)
    , virtualName(job.virtualName)
    , argument(job.argument)
    , ecuName(job.ecuName)
    , result(result_)
{
}

bool CJobResultPair::operator==(const CJobResultPair &other) const
{
    return jobKey == other.jobKey && resultName == other.resultName;
}

bool CJobResultPair::operator<(const CJobResultPair &other) const
{
    if (jobKey != other.jobKey)
        return jobKey < other.jobKey;
    const size_t common = std::min(resultName.size(), other.resultName.size());
    // memcmp compares as unsigned bytes, so UTF-8 names order by code point.
    const int order = common ? std::memcmp(resultName.data(), other.resultName.data(), common) : 0;
    if (order != 0)
        return order < 0;
    return resultName.size() < other.resultName.size();
}
