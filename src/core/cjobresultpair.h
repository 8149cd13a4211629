#pragma once
// A job's identity paired with one of its results; selects a result in loggers, curves and plot
// settings. Equality and ordering look only at jobKey and resultName. A plain value.

#include "core/cjob.h"
#include "core/cjobresult.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <string>

class CJobResultPair
{
public:
    CJobResultPair() = default;
    // Takes the job's key (getName), display name, virtual name, argument and ECU name, and the
    // result's names and a copy of it.
    CJobResultPair(const CJob &job, const CJobResult &result);
    CJobResultPair(const CJobResultPair &other) = default;
    CJobResultPair(CJobResultPair &&other) noexcept = default;
    CJobResultPair &operator=(const CJobResultPair &other) = default;
    CJobResultPair &operator=(CJobResultPair &&other) noexcept = default;
    ~CJobResultPair() = default;

    bool operator==(const CJobResultPair &other) const;
    bool operator!=(const CJobResultPair &other) const { return !(*this == other); }
    // By jobKey (case-sensitive), then resultName bytewise as unsigned bytes, a prefix first.
    bool operator<(const CJobResultPair &other) const;

    QString jobKey;
    std::string jobDisplayName;
    std::string resultName;
    std::string resultDisplayName;
    std::string virtualName;
    std::string argument;
    std::string ecuName;
    CJobResult result;
};

Q_DECLARE_METATYPE(CJobResultPair)
