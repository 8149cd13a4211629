/*
 * Caches the result-to-line table of one job layout. linesOf rebuilds it when the job name or the
 * result names differ from the remembered ones, and otherwise returns the same vector, so a
 * caller's reference shows the new table after a rebuild.
 */
#include "gpu/unifiedbatchkeys.h"

#include "gpu/stripresults.h"
#include "gpu/unifiedlines.h"

UnifiedBatchKeys::UnifiedBatchKeys(const QHash<QString, int> &lineIndex)
    : m_lineIndex(lineIndex)
{
}

const std::vector<int> &UnifiedBatchKeys::linesOf(const CJob &job)
{
    if (!matches(job)) {
        m_jobName = job.jobName;
        m_names.clear();
        m_lines.clear();
        UnifiedLines::LineKeys keys;
        for (const CJobResult &result : job.results) {
            m_names.push_back(result.name);
            // A result with a key takes its turn in keys even if it then feeds no line, so later
            // keys do not depend on the check below.
            const QString key
                = UnifiedLines::LineKeys::hasKey(result) ? keys.next(result) : QString();
            m_lines.push_back(
                StripResults::isStripResult(result) ? m_lineIndex.value(key, -1) : -1);
        }
    }
    return m_lines;
}

bool UnifiedBatchKeys::matches(const CJob &job) const
{
    // Equal sizes keep the indexing below in range.
    if (job.jobName != m_jobName || job.results.size() != m_names.size())
        return false;
    for (std::size_t i = 0; i < m_names.size(); ++i) {
        if (job.results[i].name != m_names[i])
            return false;
    }
    return true;
}
