#pragma once
// What the scripting service changes in the program's configuration: the custom jobs of
// "config/customjobs.xml" and the services' settings (ScriptingService says what each answers).
// Each call reads the file or the settings anew; a change of custom jobs is told to the windows
// through CustomJobsChanges without waiting for them. Stateless; any thread.

#include <QJsonObject>
#include <QString>

class ScriptingConfiguration
{
public:
    static QJsonObject getCustomJobs(const QString &ecu);
    static QJsonObject addCustomJob(const QString &ecu, const QString &jobname,
        const QString &virtualname, const QString &comment, const QString &argument);
    static QJsonObject deleteCustomJob(
        const QString &ecu, const QString &jobname, const QString &virtualname);
    static QJsonObject applyConfig(const QJsonObject &config);
};
