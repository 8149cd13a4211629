#pragma once
// What a window showing one job offers the code that runs the job's source: the job, and the
// signal closed(QCloseEvent *) that its QObject emits when the window closes. Implemented (as a
// further base class) by the plot window; the external source manager stops a source when its
// window closes. GUI thread.

#include "core/cjob.h"

class JobWindow
{
public:
    virtual const CJob &job() const = 0;

protected:
    JobWindow() = default;
    JobWindow(const JobWindow &) = default;
    JobWindow &operator=(const JobWindow &) = default;
    ~JobWindow() = default;
};
