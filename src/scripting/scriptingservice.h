#pragma once
// The one structured entry for automation: scripts (as the global `scripting`), the MCP tools and
// the AI chat call these operations and get one JSON envelope back,
//   {"ok": true, "result": {...}}  or  {"ok": false, "error": {"code": "...", "message": "..."}}.
// One process-wide instance that no script engine owns. It keeps no state of its own: every call
// reads the description file, the custom-job file or the settings anew, on the caller's thread,
// so several threads may call it at once.
//
// An ECU argument names its description file: ".prg" is appended unless the name already ends
// with it in any letter case, and the file is found in the ECU directory in any letter case. A
// name that would leave that directory (a path separator, "..", NUL) is refused with INVALID_ARGS.
// Answers repeat the ECU argument exactly as given.

#include "catalog/prgtable.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>

class ScriptingService : public QObject
{
    Q_OBJECT

public:
    // Made on the first call (thread-safe) and kept until the process ends.
    static ScriptingService *instance();

    // The envelope as it is written out: compact, the keys of every object in sorted order.
    static QByteArray toJson(const QJsonObject &envelope);

    // Description files: jobs, tables, descriptions -----------------------------------------------
    // {"ecu", "jobs": [{"name", "index"}], "count"} in job-directory order.
    Q_INVOKABLE QJsonObject listJobs(const QString &ecu);
    // The rows of the ECU's MESSWERTETAB as {"name", "type", "unit", "description"}; the job name
    // is only repeated. TABLE_NOT_FOUND without that table.
    Q_INVOKABLE QJsonObject getJobDef(const QString &ecu, const QString &jobName);
    // {"ecu", "tables", "count"} in table-directory order.
    Q_INVOKABLE QJsonObject listTables(const QString &ecu);
    // {"ecu", "tableName", "headers", "rows", "rowCount"}; the name must match with its case.
    Q_INVOKABLE QJsonObject readTable(const QString &ecu, const QString &tableName);
    // The first maxRows data lines that hold the keyword in any letter case.
    Q_INVOKABLE QJsonObject searchTable(const QString &ecu, const QString &tableName,
                                        const QString &keyword, int maxRows = 50);
    // The bare job-description object; JOB_NOT_FOUND unless the name matches with its case.
    Q_INVOKABLE QJsonObject getJobDescription(const QString &ecu, const QString &jobName);
    Q_INVOKABLE QJsonObject getAllJobDescriptions(const QString &ecu);
    // At most maxResults descriptions that mention the keyword in any letter case, by job name.
    Q_INVOKABLE QJsonObject searchJobDescriptions(const QString &ecu, const QString &keyword,
                                                  int maxResults = 30);
    // {"ecu", "ecuDescription": first info line with its line end, "prgDescription": whole info}.
    Q_INVOKABLE QJsonObject readEcuDescription(const QString &ecu);

    // Custom jobs of "config/customjobs.xml" ------------------------------------------------------
    // Every custom job, or those stored under exactly this ECU name (no ".prg" added).
    Q_INVOKABLE QJsonObject getCustomJobs(const QString &ecu = QString());
    // ECU, job and virtual name are required. An error when the file cannot be changed.
    Q_INVOKABLE QJsonObject addCustomJob(const QString &ecu, const QString &jobname,
                                         const QString &virtualname, const QString &comment,
                                         const QString &argument);
    // Removes every stored job of that ECU, job and virtual name; ok also when none matched.
    Q_INVOKABLE QJsonObject deleteCustomJob(const QString &ecu, const QString &jobname,
                                            const QString &virtualname);

    // Configuration -------------------------------------------------------------------------------
    // Stores logging.enabled, logging.format, logging.fields and samplingRateMs of config in the
    // settings group "services"; {"applied": [...], "errors": [...]}, a setting that could not be
    // written listed under "errors".
    Q_INVOKABLE QJsonObject applyConfig(const QJsonObject &config);

private:
    ScriptingService();

    static QJsonObject makeOk(const QJsonValue &value);
    static QJsonObject makeError(const QString &code, const QString &message);
    // INVALID_ARGS for an ECU name that would leave the ECU directory, so that a refused name never
    // reads as an ECU without jobs or tables; nothing for a usable name.
    static std::optional<QJsonObject> refuseInvalidEcu(const char *operation, const QString &ecu);
    // The table of exactly that name in the ECU's description file; without one, *failure is the
    // answer to give instead (INVALID_ARGS or TABLE_NOT_FOUND).
    static std::optional<PRGTable> findTable(const char *operation, const QString &ecu, const QString &tableName,
                                             QJsonObject *failure);
};
