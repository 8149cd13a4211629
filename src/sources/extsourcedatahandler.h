#pragma once
// What a device handler offers the serial reader that drives it: its port settings and the parsing
// of one read (a text line or a block of bytes) into a job. A concrete handler derives from QObject
// first and from this interface second and is deleted through its QObject side (its parent), never
// through this interface. onDataReceived runs only on the reader's thread, so a handler served by one
// reader keeps its parsing state without a lock.

#include "core/cjob.h"
#include "sources/comsettings.h"

#include <QByteArray>

class ExtSourceDataHandler
{
public:
    virtual ComSettings &comSettings() = 0;

    // Parses one read into job. The caller has set valid to false; the handler sets it to true when
    // the job is to be published. Called with empty data when the port cannot be opened, so that the
    // handler writes its ECU and job names into the job that reports the failure.
    virtual void onDataReceived(QByteArray &data, CJob &job, bool &valid) = 0;

    // Writes the source's names (and what else identifies its jobs) into a job that reports a port
    // failure. By default the handler parses an empty read, which writes them; a handler that counts
    // an empty read as a reject says who it is without parsing.
    virtual void describeJob(CJob &job)
    {
        QByteArray nothing;
        bool valid = false;
        onDataReceived(nothing, job, valid);
        job.results.clear();
    }

protected:
    ExtSourceDataHandler() = default;
    ExtSourceDataHandler(const ExtSourceDataHandler &) = default;
    ExtSourceDataHandler &operator=(const ExtSourceDataHandler &) = default;
    ~ExtSourceDataHandler() = default;
};
