#pragma once
// What an outside caller may learn of the EDIABAS set-up: which ECU description files EDIABAS can
// use, which EDIABAS API library is loaded, and that library's active configuration. Rows of the
// command table (ScriptCommandTable) answer with these. They only read (the module list and the
// configuration files, anew on every call) and answer the envelope every row answers with:
// {"ok": true, "result": {...}}, or {"ok": false, "error": {...}} when the ECU folder is missing.
// Any thread.

#include <QJsonObject>
#include <QString>

class EdiabasSetupReader
{
public:
    // The .prg files of the ECU folder every other part of the program reads (PRGUtils), those
    // whose lower-cased name holds the lower-cased filter (an empty filter keeps all).
    static QJsonObject listEcus(const QString &filter);
    // The identity of the mapped EDIABAS API library.
    static QJsonObject loadedDll();
    // That identity and the configuration of its implementation.
    static QJsonObject ediabasConfig();

    // Where the ECU folder comes from, in the words of the EDIABAS set-up: "bmw ediabas.ini EcuPath"
    // or "EdiabasLib.config EcuPath" when the folder is the EcuPath of the loaded implementation's
    // configuration or of the program's own EdiabasLib configuration (applicationDir's
    // ediabaslib/EdiabasLib.config, which the ECU folder is resolved from before any library is
    // loaded); "fallback (./ecu)" when it is the working directory's ecu folder; else the program's
    // own resolution (the sample ECU set beside the executable, a detected installation's folder).
    static QString ecuFolderSource(const QString &ecuDir, const QString &applicationDir);
};
