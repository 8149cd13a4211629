/*
 * Keeps pointers to jobs that its destructor deletes, so a copy clones each job; shared pointers
 * would be deleted twice.
 */
#include "catalog/cprgfile.h"

CPRGFile::CPRGFile() = default;

CPRGFile::CPRGFile(const CPRGFile &other)
    : QObject()
    , prgName(other.prgName)
    , description(other.description)
{
    jobs.reserve(other.jobs.size());
    for (const CJob *job : other.jobs)
        jobs.append(new CJob(*job));
}

CPRGFile::~CPRGFile()
{
    qDeleteAll(jobs);
    jobs.clear();
}

void CPRGFile::addJob(CJob *job)
{
    jobs.append(job);
}

void CPRGFile::insertJob(int index, CJob *job)
{
    // The position is clamped: with three jobs, 9 appends and -1 puts the job first.
    jobs.insert(qBound(0, index, int(jobs.size())), job);
}

CJob *CPRGFile::getJob(int index) const
{
    return jobs.at(index);
}

int CPRGFile::getJobCount() const
{
    return int(jobs.size());
}
