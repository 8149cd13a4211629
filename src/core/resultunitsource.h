#pragma once
// Where the unit of a job's result comes from when the job's run does not deliver it (no "_EINH"
// result beside it): the description of the job's results in the ECU's description file. One
// source is installed for the process at start-up, before the runner starts; the runner asks it on
// a job's first successful run, on the runner's thread, so a source reads files and must be
// callable from any thread.

#include <memory>
#include <string>
#include <unordered_map>

class ResultUnitSource
{
public:
    virtual ~ResultUnitSource() = default;

    // Result name -> unit of the job's results that the description gives a unit; empty when the
    // ECU, its file or the job is unknown. Names and units UTF-8.
    virtual std::unordered_map<std::string, std::string> unitsOf(
        const std::string &ecu, const std::string &job) const = 0;

    // The process's source; null until one is installed (the runner then keeps the units the
    // runs deliver). Installing replaces the previous one; both calls are safe from any thread.
    static void install(std::shared_ptr<const ResultUnitSource> source);
    static std::shared_ptr<const ResultUnitSource> installed();
};
