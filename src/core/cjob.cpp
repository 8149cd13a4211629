#include "core/cjob.h"

#include <utility>

CJob::CJob(const std::string &ecuName_, const std::string &jobName_)
    : ecuName(ecuName_)
    , jobName(jobName_)
{
}

CJob::CJob(CJob &&other) noexcept
{
    *this = std::move(other);
}

CJob &CJob::operator=(CJob &&other) noexcept
{
    if (this == &other)
        return *this;
    // Moved-from std::string and std::vector are only "valid but unspecified"; clear them so a
    // moved-from job is reliably the default job.
    auto take = [](std::string &from) {
        std::string value = std::move(from);
        from.clear();
        return value;
    };
    ecuName = take(other.ecuName);
    ecuDescription = take(other.ecuDescription);
    jobName = take(other.jobName);
    displayName = take(other.displayName);
    comment = take(other.comment);
    results = std::move(other.results);
    other.results.clear();
    lastExecTime = std::exchange(other.lastExecTime, 0);
    runningTime = std::exchange(other.runningTime, 0);
    responseTime = std::exchange(other.responseTime, 0);
    errorText = take(other.errorText);
    argument = take(other.argument);
    telegram = take(other.telegram);
    auxText = take(other.auxText);
    virtualName = take(other.virtualName);
    caller = take(other.caller);
    resultRenames = take(other.resultRenames);
    requestorId = take(other.requestorId);
    timeBase = take(other.timeBase);
    return *this;
}

void CJob::addResult(const CJobResult &result)
{
    results.push_back(result);
}

CJobResult CJob::getResult(int index) const
{
    return results[static_cast<size_t>(index)];
}

CJobResult &CJob::resultAt(int index)
{
    return results[static_cast<size_t>(index)];
}

const CJobResult &CJob::resultAt(int index) const
{
    return results[static_cast<size_t>(index)];
}

void CJob::setResult(int index, const CJobResult &result)
{
    results[static_cast<size_t>(index)] = result;
}

void CJob::removeResult(int index)
{
    results.erase(results.begin() + index);
}

void CJob::clearResults()
{
    results.clear();
}

int CJob::getResultCount() const
{
    return static_cast<int>(results.size());
}

bool CJob::hasTelegram() const
{
    return !telegram.empty();
}

QString CJob::getName() const
{
    return QString::fromStdString(virtualName.empty() ? jobName : virtualName);
}

bool CJob::operator==(const CJob &other) const
{
    // The names getName() gives, compared as they are stored: no string is built.
    const auto name = [](const CJob &job) -> const std::string & {
        return job.virtualName.empty() ? job.jobName : job.virtualName;
    };
    return ecuName == other.ecuName && name(*this) == name(other);
}

namespace {

void writeUtf8(QDataStream &stream, const std::string &field)
{
    stream << QString::fromStdString(field);
}

void readUtf8(QDataStream &stream, std::string &field)
{
    QString text;
    stream >> text;
    field = text.toStdString();
}

} // namespace

QDataStream &operator<<(QDataStream &stream, const CJob &job)
{
    writeUtf8(stream, job.jobName);
    writeUtf8(stream, job.ecuName);
    writeUtf8(stream, job.telegram);
    writeUtf8(stream, job.virtualName);
    writeUtf8(stream, job.resultRenames);
    writeUtf8(stream, job.argument);
    writeUtf8(stream, job.ecuDescription);
    writeUtf8(stream, job.comment);
    writeUtf8(stream, job.auxText);
    writeUtf8(stream, job.requestorId);
    return stream;
}

QDataStream &operator>>(QDataStream &stream, CJob &job)
{
    readUtf8(stream, job.jobName);
    readUtf8(stream, job.ecuName);
    readUtf8(stream, job.telegram);
    readUtf8(stream, job.virtualName);
    readUtf8(stream, job.resultRenames);
    readUtf8(stream, job.argument);
    readUtf8(stream, job.ecuDescription);
    readUtf8(stream, job.comment);
    readUtf8(stream, job.auxText);
    readUtf8(stream, job.requestorId);
    return stream;
}
