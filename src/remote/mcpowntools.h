#pragma once
// The three MCP tools the server answers itself instead of the scripting service: which ECU
// description files EDIABAS can use, which EDIABAS API library is loaded, and that library's
// active configuration. They only read (the module list and the configuration files, anew on
// every call) and answer {"ok": true, "data": {...}}, or {"ok": false, "error": {...}} when the
// ECU folder is missing. Any thread; registered by registerScriptingTools.

#include <QJsonObject>
#include <QString>

class McpOwnTools
{
public:
    // morva_list_ecus: the .prg files of the ECU folder every other part of the program reads
    // (PRGUtils), filtered by the lower-cased "filter" argument.
    static QJsonObject listEcus(const QJsonObject &arguments);
    // morva_get_loaded_dll: the identity of the mapped EDIABAS API library.
    static QJsonObject loadedDll(const QJsonObject &arguments);
    // morva_get_ediabas_config: that identity and the configuration of its implementation.
    static QJsonObject ediabasConfig(const QJsonObject &arguments);

    // Where the ECU folder comes from, in the words of the EDIABAS set-up: "bmw ediabas.ini EcuPath"
    // or "EdiabasLib.config EcuPath" when the folder is the EcuPath of the loaded implementation's
    // configuration or of the program's own EdiabasLib configuration (applicationDir's
    // ediabaslib/EdiabasLib.config, which the ECU folder is resolved from before any library is
    // loaded); "fallback (./ecu)" when it is the working directory's ecu folder; else the program's
    // own resolution (the sample ECU set beside the executable, a detected installation's folder).
    static QString ecuFolderSource(const QString &ecuDir, const QString &applicationDir);
};
