#include "core/resultunitsource.h"

#include <mutex>

namespace {

std::mutex &sourceLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<const ResultUnitSource> &sourceSlot()
{
    static std::shared_ptr<const ResultUnitSource> source;
    return source;
}

} // namespace

void ResultUnitSource::install(std::shared_ptr<const ResultUnitSource> source)
{
    const std::lock_guard<std::mutex> guard(sourceLock());
    sourceSlot() = std::move(source);
}

std::shared_ptr<const ResultUnitSource> ResultUnitSource::installed()
{
    const std::lock_guard<std::mutex> guard(sourceLock());
    return sourceSlot();
}
