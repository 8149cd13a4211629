#include "execution/resultpostprocessor.h"

#include "core/jobresultlistprocessor.h"
#include "core/resultunitsource.h"
#include "core/tsanannotations.h"

#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <string_view>

ResultPostProcessor::ResultPostProcessor() = default;

ResultPostProcessor::~ResultPostProcessor()
{
    waitForLoad();
}

QFuture<void> ResultPostProcessor::startLoading()
{
    if (!m_loadStarted) {
        m_loadStarted = true;
        m_load = QtConcurrent::run([this](QPromise<void> &promise) {
            m_expressions.loadConfig();
            // The load ends here rather than in Qt after the return: finishing posts the call-out
            // events of the future's watchers to their threads, which Qt allocates here and frees
            // there. The expressions are handed over with them; waitForLoad takes them.
            morva::tsan::release(this);
            morva::tsan::QueuedPost::around([&promise] { promise.finish(); });
        });
    }
    return m_load;
}

void ResultPostProcessor::waitForLoad()
{
    m_load.waitForFinished();
    morva::tsan::acquire(this);
}

void ResultPostProcessor::waitForLoaded()
{
    waitForLoad();
}

void ResultPostProcessor::applyExpressions(CJob &job)
{
    if (!m_ready) {
        waitForLoad();
        m_ready = true;
    }
    m_expressions.applyExpressions(job);
}

void ResultPostProcessor::applyRenames(CJob &job)
{
    if (job.resultRenames.empty())
        return;
    std::string_view renames(job.resultRenames);
    while (true) {
        const size_t end = renames.find(';');
        const std::string_view rename = renames.substr(0, end);
        const size_t equals = rename.find('=');
        if (equals != std::string_view::npos) {
            const std::string_view oldName = rename.substr(0, equals);
            std::string_view newName = rename.substr(equals + 1);
            newName = newName.substr(0, newName.find('='));
            for (CJobResult &result : job.results) {
                if (result.name == oldName)
                    result.name.assign(newName.data(), newName.size());
            }
        }
        if (end == std::string_view::npos)
            break;
        renames.remove_prefix(end + 1);
    }
}

void ResultPostProcessor::applyUnits(CJob &job, bool successful)
{
    const auto known = m_processedIndex.find(keyOf(job));
    if (known != m_processedIndex.end()) {
        ProcessedJob &processed = m_processedJobs[known->second];
        // A job's results usually come with the same names run after run; the units found for
        // them are then reused without building keys.
        const size_t count = job.results.size();
        bool same = processed.results.size() == count;
        for (size_t i = 0; same && i < count; ++i)
            same = processed.results[i].name == job.results[i].name;
        if (!same) {
            processed.results.resize(count);
            std::string key = job.jobName;
            key.push_back('.');
            const size_t prefix = key.size();
            for (size_t i = 0; i < count; ++i) {
                ResultUnit &entry = processed.results[i];
                entry.name = job.results[i].name;
                key.resize(prefix);
                key += job.results[i].name;
                const auto unit = m_units.find(key);
                if (unit == m_units.end())
                    entry.unit.clear();
                else
                    entry.unit = unit->second;
            }
        }
        for (size_t i = 0; i < count; ++i)
            job.results[i].unit = processed.results[i].unit;
        return;
    }
    // Units are learned from a run that delivered results; until then the job's results keep
    // the units they came with.
    if (!successful)
        return;
    JobResultListProcessor processor;
    processor.processJob(job);
    ProcessedJob first;
    first.job = JobPtr::create(job);
    m_processedIndex.emplace(keyOf(*first.job), m_processedJobs.size());
    m_processedJobs.push_back(std::move(first));
    const QMap<int, CJobResult> rows = processor.getResults();
    // A result without a unit of its own takes the one its description gives.
    std::unordered_map<std::string, std::string> described;
    if (const auto source = ResultUnitSource::installed())
        described = source->unitsOf(job.ecuName, job.jobName);
    for (const CJobResult &row : rows) {
        std::string unit = row.unit;
        if (unit.empty()) {
            const auto found = described.find(row.name);
            if (found != described.end())
                unit = found->second;
        }
        m_units[job.jobName + '.' + row.name] = std::move(unit);
    }
    // Keys are shared by jobs of the same name on other ECUs: every job looks its units up again.
    for (ProcessedJob &processed : m_processedJobs)
        processed.results.clear();
    // This run shows the units it taught, those of the description among them.
    applyUnits(job, successful);
}
