#pragma once
// The runner's side of EDIABAS: opening the API once (and again after serial mode closed it), one
// job as one call sequence under the API lock (start, busy wait under the runner's policy, the
// results of set 1 read with their typed values, error code and text), and closing the API for
// serial mode. Used on the thread that runs the runner's jobs; start and stop on any thread.

#include "execution/ediabasjobcall.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class CJob;
class CJobResult;
class EdiabasApi;
class TranslationMgr;

class EdiabasRunSequence
{
public:
    // Result code of a job that was still busy when the wait ended (time-out or stop).
    static constexpr int BusyErrorCode = 998;
    // Result code of a job refused because another EDIABAS call sequence is in progress on the
    // same thread (started from an event handler during its wait).
    static constexpr int NestedSequenceErrorCode = 997;

    struct Outcome
    {
        int code = 0;
        // The job ended neither busy nor in the error state: its results were read.
        bool resultsRead = false;
    };

    explicit EdiabasRunSequence(EdiabasApi &api);

    // apiInit with the traces switched off; false when the library refused or another sequence
    // is in progress on this thread.
    static bool start(EdiabasApi &api);
    // apiEnd (nothing when another sequence is in progress on this thread).
    static void stop(EdiabasApi &api);

    // One job: initialises the API first when this runner has not (since serial mode, or since
    // another user ended the API), runs the
    // job under the policy, waits pauseAfterJobMs, stamps the job's running time (from runTimer)
    // and end time, and reads its results, error code and error text into the job.
    // sets, when given, receives every result set as text as well (the job that ended ready).
    Outcome run(CJob &job, const EdiabasJobCall::BusyPolicy &policy, uint32_t pauseAfterJobMs,
        const QElapsedTimer &runTimer, TranslationMgr *translator, ResultList *sets = nullptr);

    // Serial mode begins: the API is closed once and opened again by the next EDIABAS run.
    void endForSerial();
    // An EDIABAS run follows serial mode: apiEnd before the API is opened again.
    void endAfterSerial();
    // apiEnd (the runner goes away).
    void end();

private:
    // A result's text as the API gave it on a job's latest run, and the string made of it then.
    struct RecentText
    {
        std::string utf8;
        QString text;
    };

    // The calls of start, within a sequence the caller holds.
    static bool initCalls(EdiabasApi &api);
    void initialise();
    // The texts of the job's results on its latest run through this sequence, by result index.
    std::vector<RecentText> &recentTexts(const CJob &job);
    // logResults: the runner's debug lines are on (each result is then logged). recent: the text
    // this result had on the job's latest run, replaced by this run's.
    bool readResult(uint16_t index, CJobResult &result, RecentText &recent,
        TranslationMgr *translator, bool translating, bool logResults);

    EdiabasApi &m_api;
    // Binary results are read here: the longest value EDIABAS delivers, allocated once.
    std::vector<uint8_t> m_binary;
    bool m_initDone = false;
    // The API's end count when this runner last initialised it: another user (the settings
    // dialog's connection test, "Stop EDIABAS") that ended the API since then means the runner
    // initialises it again before its next job.
    uint64_t m_endCountAtInit = 0;
    bool m_endedForSerial = false;
    // A result whose text comes again on the job's next run (a status, a unit, a value that has
    // not moved) shares the string made before: no conversion, no allocation, and the published
    // jobs hold fewer blocks of their own for the ring to free when it passes them. Keyed by ECU
    // and the name the job goes by; emptied when it holds MaxRecentJobs jobs and another comes, so
    // one-shot jobs of every kind cannot make it grow without end.
    static constexpr size_t MaxRecentJobs = 256;
    std::unordered_map<std::string, std::vector<RecentText>> m_recentTexts;
    std::string m_recentKey; // made anew for each run in the same storage
};
