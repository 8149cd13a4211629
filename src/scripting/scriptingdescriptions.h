#pragma once
// The scripting service's look at the ECU description files: jobs, tables and descriptions, from
// the process's cache of parsed files, which reads a file again once it changed on disk
// (ScriptingService says what each answers). Stateless; any thread.
//
// An ECU argument names its description file: ".prg" is appended unless the name already ends
// with it in any letter case, and the file is found in the ECU directory in any letter case. A
// name that would leave that directory (a path separator, "..", NUL) is refused with INVALID_ARGS.

#include "catalog/prgtable.h"

#include <memory>

#include <QJsonObject>
#include <QString>

#include <optional>

class ParsedPrgFile;

class ScriptingDescriptions
{
public:
    static QJsonObject listJobs(const QString &ecu);
    static QJsonObject getJobDef(const QString &ecu, const QString &jobName);
    static QJsonObject listTables(const QString &ecu);
    static QJsonObject readTable(const QString &ecu, const QString &tableName);
    static QJsonObject searchTable(
        const QString &ecu, const QString &tableName, const QString &keyword, int maxRows);
    static QJsonObject getJobDescription(const QString &ecu, const QString &jobName);
    static QJsonObject getAllJobDescriptions(const QString &ecu);
    static QJsonObject searchJobDescriptions(
        const QString &ecu, const QString &keyword, int maxResults);
    static QJsonObject readEcuDescription(const QString &ecu);

    // The table of exactly that name in the ECU's description file; without one, *failure is the
    // answer to give instead (INVALID_ARGS, ECU_NOT_FOUND or TABLE_NOT_FOUND).
    static std::optional<PRGTable> findTable(
        const char *operation, const QString &ecu, const QString &tableName, QJsonObject *failure);

private:
    // The ECU's description file; null with *failure INVALID_ARGS for an ECU name that would
    // leave the ECU directory and ECU_NOT_FOUND for one without a readable description file, so
    // that neither reads as an ECU without jobs or tables.
    static std::shared_ptr<const ParsedPrgFile> ecuFile(
        const char *operation, const QString &ecu, QJsonObject *failure);
};
