#pragma once
// One diagnostic job: what to run (ECU, job, argument, telegram, virtual name, renames) and the
// outcome of its latest run. A value type; it crosses threads only as a copy or as a JobPtr to a
// copy that nobody changes after publication.

#include "core/cjobresult.h"

#include <QDataStream>
#include <QList>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

class CJob
{
public:
    CJob() = default;
    CJob(const std::string &ecuName, const std::string &jobName);
    CJob(const CJob &other) = default;
    // A moved-from job is left empty: no strings, no results, time fields 0.
    CJob(CJob &&other) noexcept;
    CJob &operator=(const CJob &other) = default;
    CJob &operator=(CJob &&other) noexcept;
    virtual ~CJob() = default;

    void addResult(const CJobResult &result);
    // The index is not checked: callers pass 0 .. getResultCount() - 1.
    CJobResult getResult(int index) const;
    CJobResult &resultAt(int index);
    const CJobResult &resultAt(int index) const;
    void setResult(int index, const CJobResult &result);
    void removeResult(int index);
    void clearResults();
    int getResultCount() const;

    bool hasTelegram() const;
    // The job's key everywhere in the system: the virtual name when set, else the job name.
    QString getName() const;

    // Same ECU and same getName(); every other field is ignored.
    bool operator==(const CJob &other) const;
    bool operator!=(const CJob &other) const { return !(*this == other); }

    std::string ecuName;
    std::string ecuDescription;
    std::string jobName;
    std::string displayName;
    std::string comment;
    std::vector<CJobResult> results;
    int64_t lastExecTime = 0; // end of the latest run, ms since the Unix epoch
    uint64_t runningTime = 0; // duration of the latest run, ms
    int64_t responseTime = 0; // last serial exchange, ms
    std::string errorText;
    std::string argument;
    std::string telegram;
    std::string auxText;
    std::string virtualName;
    std::string resultRenames;
    std::string requestorId;
    // Who asked for a job run once outside the queue ("mcp", "ai", "websocket", "script",
    // "console"); empty for a job of the queue. The day file keeps it on the job's row.
    std::string caller;
    // The log a played job was played from (PlayedJob); empty for a live run. Not streamed.
    std::string timeBase;
};

// Ten strings: jobName, ecuName, telegram, virtualName, resultRenames, argument, ecuDescription,
// comment, auxText, requestorId. Reading leaves every other field of the target untouched and
// reports failure only through the stream's status.
QDataStream &operator<<(QDataStream &stream, const CJob &job);
QDataStream &operator>>(QDataStream &stream, CJob &job);

// A finished job as published to receivers; the pointee is never written after publication.
typedef QSharedPointer<CJob> JobPtr;

Q_DECLARE_METATYPE(CJob)
Q_DECLARE_METATYPE(CJob *)
Q_DECLARE_METATYPE(JobPtr)
