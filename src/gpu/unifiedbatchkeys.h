#pragma once
// Which line of the unified line plot every result position of a stored job feeds (-1 for none),
// remembered for the last job name and result names seen, so that a long run of stored jobs forms
// each key once. The line index it is made with (key to line) must outlive it. Any thread, one
// user at a time.

#include "core/cjob.h"

#include <QHash>
#include <QString>

#include <string>
#include <vector>

class UnifiedBatchKeys
{
public:
    explicit UnifiedBatchKeys(const QHash<QString, int> &lineIndex);

    // The line of each result of job (-1: none), in result order.
    const std::vector<int> &linesOf(const CJob &job);

private:
    bool matches(const CJob &job) const;

    const QHash<QString, int> &m_lineIndex;
    std::string m_jobName;
    std::vector<std::string> m_names;
    std::vector<int> m_lines;
};
