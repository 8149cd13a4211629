#pragma once
// Reads and writes the two PLX files: "config/PLXSensors.xml" (the sensor definitions, shipped with
// the program and never written) and "config/PLXSensorsConfig.xml" (the unit chosen for each sensor
// on the chain). Both are found as the program finds its data (DataFolders): in the working folder
// when there, else beside the executable; a configurations file that exists nowhere yet is written
// beside the definitions file. A manager finds its two paths when it is made (on the GUI thread)
// and keeps them. It holds what its last reload() read; the file operations touch only the files.
// No lock: each owner (the PLX handler on its reader thread, the configuration form on the GUI
// thread) has a manager of its own.
//
// Both files are edited by hand as well, so a configurations file that does not parse is reported
// (ERROR on logger "plx", configError()) and never written over: the user's file stays as it is.

#include "sources/plxsensorconf.h"
#include "sources/plxsensordefinition.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QDomDocument;

class PLXSensorConfigManager : public QObject
{
    Q_OBJECT

public:
    explicit PLXSensorConfigManager(QObject *parent = nullptr);
    ~PLXSensorConfigManager() override;

    // Where the two files are found now. GUI thread.
    static QString configPath();
    static QString defsPath();
    // Where this manager reads and writes them; any thread.
    QString configFilePath() const { return m_configPath; }
    QString defsFilePath() const { return m_defsPath; }

    // Forgets everything read before (every pointer handed out becomes invalid), then reads the
    // definitions and the configurations, in that order.
    void reload();
    // Appends the definitions file's definitions (a later one replaces an earlier of its address).
    void readDefs();
    // Appends the configurations file's records; false when the file is missing or does not parse.
    bool readConfigs();

    const QHash<int, PLXSensorDefinition *> &definitions() const { return m_definitions; }
    const QList<PLXSensorConf *> &configs() const { return m_configs; }
    // The first configuration of this sensor, or null.
    const PLXSensorConf *findConfig(int address, int instance) const;

    // Replaces the configurations file with one element per record, in order, each with its own
    // unit number. Refused (false) when the present file does not parse or cannot be written.
    bool writeConfig(const QList<PLXSensorConf> &configs);
    // Sets the unit of the first element of conf's address and instance and rewrites the file.
    // False when the file is missing, does not parse, holds no such sensor, or cannot be written.
    bool updateSensorConf(const PLXSensorConf *conf, int unitIndex);
    // Removes the configurations file (a running source writes a fresh one from its next frame).
    void deleteConfigFile();

    // Changes whenever what the manager holds is replaced (reload), so users may cache lookups.
    quint64 generation() const { return m_generation; }

    // Why the last readConfigs/writeConfig/updateSensorConf failed to parse the file; empty when
    // it parsed.
    QString configError() const { return m_configError; }

private:
    void clear();
    // Parses the configurations file into doc; on a parse error logs it, keeps it in
    // m_configError and returns false. missing (optional) tells a file that is absent.
    bool parseConfigFile(QDomDocument &doc, bool *missing);
    bool saveDocument(const QByteArray &xml, const char *errorPrefix);

    const QString m_configPath;
    const QString m_defsPath;
    QHash<int, PLXSensorDefinition *> m_definitions;
    QList<PLXSensorConf *> m_configs;
    QString m_configError;
    quint64 m_generation = 0;
};
