#pragma once
// Jobs and curves as the plot tests need them: a finished job with named results and values at a
// given time, and the key a plot gives one of its results. Header only.

#include "core/appsettings.h"
#include "core/cjob.h"
#include "core/cjobresult.h"
#include "core/cjobresultpair.h"
#include "testfolder.h"

#include <QList>
#include <QPair>
#include <QString>

#include <memory>

namespace plottest {

inline CJobResult realResult(const char *name, const QString &text, double value = 0.0)
{
    CJobResult r;
    r.name = name;
    r.format = CJobResult::FormatReal;
    r.typeText = "real";
    r.realValue = value;
    r.text = text;
    return r;
}

// A job "jobName" of ECU "DME" finished at execTime ms, with one real result per (name, text).
inline CJob job(
    const char *jobName, qint64 execTime, const QList<QPair<const char *, QString>> &results)
{
    CJob j("DME", jobName);
    j.lastExecTime = execTime;
    for (const auto &r : results)
        j.addResult(realResult(r.first, r.second, r.second.toDouble()));
    return j;
}

inline CJobResultPair key(const char *jobName, const char *resultName, const char *displayName = "")
{
    CJobResult r;
    r.name = resultName;
    r.displayName = displayName;
    CJobResultPair p(CJob("DME", jobName), r);
    p.result = CJobResult();
    return p;
}

// The settings file of a test, in a folder of its own, so no plot reads or writes the real one.
class SettingsFolder
{
public:
    SettingsFolder()
    {
        AppSettings::setFilePathForTesting(m_folder.filePath(QStringLiteral("morva.ini")));
    }
    ~SettingsFolder() { AppSettings::setFilePathForTesting(QString()); }
    const TestFolder &folder() const { return m_folder; }

private:
    TestFolder m_folder;
};

} // namespace plottest
