#pragma once
// What the runner does to a finished job's results: adds the custom expressions' results, renames
// results as the job asks, and gives the results the units learned on the job's first successful
// run. The custom expressions load in the background; the first use waits for that load. Used on
// the thread that runs the jobs; startLoading and waitForLoaded may be called from the owner's.

#include "core/cjob.h"
#include "execution/customexpressionseditor.h"

#include <QFuture>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class ResultPostProcessor
{
public:
    ResultPostProcessor();
    // Waits for a background load still running.
    ~ResultPostProcessor();
    ResultPostProcessor(const ResultPostProcessor &) = delete;
    ResultPostProcessor &operator=(const ResultPostProcessor &) = delete;

    // Starts loading the custom expressions on the global thread pool; once only. A watcher of
    // the future learns the end on its own thread; its receiver calls waitForLoaded (then at once
    // back) before it goes on, which takes the hand-over of what was loaded.
    QFuture<void> startLoading();
    void waitForLoaded();
    int expressionCount() const { return m_expressions.expressionCount(); }

    void applyExpressions(CJob &job);
    // The job's "old=new;..." renames, one after another, on result names (display names stay).
    static void applyRenames(CJob &job);
    // The units of the job's first successful run; that run records them (successful true): a
    // "_WERT" result's from its "_EINH" sibling, else the one the installed ResultUnitSource
    // gives.
    void applyUnits(CJob &job, bool successful);

private:
    // A result name of a job's latest run and the unit it got (empty for none).
    struct ResultUnit
    {
        std::string name;
        std::string unit;
    };
    // A job whose first successful run has been post-processed, with the names of its results on
    // the latest run and their units side by side: a run reads one block of its own rather than a
    // node of the unit table per result.
    struct ProcessedJob
    {
        JobPtr job;
        std::vector<ResultUnit> results;
    };

    CustomExpressionsEditor m_expressions;
    QFuture<void> m_load;
    // Waits for the load and takes over what it built: the expressions, as ThreadSanitizer sees
    // it too (it cannot see Qt's future wait).
    void waitForLoad();
    bool m_loadStarted = false;
    bool m_ready = false;
    std::vector<ProcessedJob> m_processedJobs;
    // A job (ECU name, name the job goes by) -> its place in m_processedJobs; the views point into
    // the jobs kept there, which never go. Found in one look-up however many jobs are queued.
    struct JobKey
    {
        std::string_view ecu;
        std::string_view name;
        bool operator==(const JobKey &other) const
        {
            return ecu == other.ecu && name == other.name;
        }
    };
    struct JobKeyHash
    {
        size_t operator()(const JobKey &key) const
        {
            return std::hash<std::string_view>()(key.name)
                ^ (std::hash<std::string_view>()(key.ecu) << 1);
        }
    };
    static JobKey keyOf(const CJob &job)
    {
        return JobKey{job.ecuName, job.virtualName.empty() ? job.jobName : job.virtualName};
    }
    std::unordered_map<JobKey, size_t, JobKeyHash> m_processedIndex;
    // "jobName.resultName" -> unit, learned on each job's first successful run.
    std::unordered_map<std::string, std::string> m_units;
};
