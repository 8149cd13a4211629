#pragma once
// The stand-in's configuration for one session: where the ECU description files are, how long a
// job takes, which ECUs do not answer, and the test script and trace file. Read at apiInit from
// the configuration files and environment, then changed by apiSetConfig. Plain value.
//
// Sources, later ones win: built-in defaults; "EdiabasLib.config" beside the library;
// "EdiabasLib.config" in the folder named by EDIABAS_SIM_CONFIG_DIR; the environment variables
// EDIABAS_SIM_SCRIPT, EDIABAS_SIM_TRACE and EDIABAS_SIM_LATENCY; apiSetConfig.
// Keys: "EcuPath", "SimLatency" (ms), "SimNoAnswer" (ECU names, comma separated), "SimScript",
// "SimTrace". Every other key is kept and otherwise ignored ("IfhTrace", "ApiTrace", ...).

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

namespace ediabassim {

class SimConfig
{
public:
    static constexpr int DefaultLatencyMs = 5;

    // Defaults for a library in libraryDir, then the files and environment above. Problems with
    // a file are appended to warnings and the rest is still applied.
    static SimConfig load(const QString &libraryDir, QString *error);

    // Applies one key; relative paths resolve against baseDir. False with a reason for a value
    // that cannot be used.
    bool set(
        const QByteArray &name, const QByteArray &value, const QString &baseDir, QString *error);

    QString ecuPath;
    int latencyMs = DefaultLatencyMs;
    QSet<QByteArray> silentEcus; // upper case
    QString scriptPath;
    QString tracePath;
    QHash<QByteArray, QByteArray> other;

private:
    bool readFile(const QString &file, const QString &baseDir, QString *error);
};

} // namespace ediabassim
