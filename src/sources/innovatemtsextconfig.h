#pragma once
// The Innovate MTS configuration: device types and their channels ("config/DeviceDefs.xml"),
// sensor functions with unit and range ("config/SensorDefs.xml"), and the configured inputs of
// every device seen so far ("config/InputConfigs.xml", which it appends to and edits). The files
// are found as the program's data is (DataFolders), again at every load(); a new input
// configurations file is written beside the device definitions. The
// process-wide instance serves the Innovate source and its form; the tester window owns one of
// its own. GUI thread only: it has no lock, and load() invalidates every record handed out.

#include "sources/devicedef.h"
#include "sources/inputconfig.h"
#include "sources/inputconfigitem.h"
#include "sources/sensordef.h"
#include "sources/unitconverter.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

class QDomDocument;

class InnovateMTSExtConfig : public QObject
{
    Q_OBJECT
public:
    // Tables keyed by name, so every list made from them comes out in the same order.
    using SensorDefs = QMap<QString, SensorDef *>;
    using InputConfigs = QMap<QString, InputConfig *>;
    using DeviceDefs = QMap<QString, DeviceDef *>;

    explicit InnovateMTSExtConfig(QObject *parent = nullptr);
    ~InnovateMTSExtConfig() override;

    // Created on first use, never destroyed; it reads nothing until a user calls load().
    static InnovateMTSExtConfig *instance();

    // Reads the three files anew (device definitions, sensor definitions, input configurations).
    void load();

    SensorDef *sensorDef(const QString &name) const;
    InputConfig *inputConfig(const QString &sensorPrefix) const;
    bool hasInputConfig(const QString &sensorPrefix) const;
    // Whether the input configurations file names the device with no usable input.
    bool isUnusable(const QString &sensorPrefix) const
    {
        return m_unusablePrefixes.contains(sensorPrefix);
    }
    DeviceDef *deviceDef(const QString &type) const;
    const InputConfigs &inputConfigs() const { return m_inputConfigs; }
    const DeviceDefs &deviceDefs() const { return m_deviceDefs; }

    // Appends the default configuration of a newly seen device to the input configurations file.
    // False (and nothing written) when the file does not parse, cannot be written, or already
    // names this device with no usable input (appending it again would change nothing).
    bool addNewConfig(const QString &name, const QString &devType);
    // Writes the edited function and unit into the input that edited names. The first argument is
    // the row as shown and is not read. False when nothing could be written.
    bool updateSensorConfg(const InputConfigItem &shown, const InputConfigItem &edited);
    // Removes the input configurations file; devices get their defaults again as they are seen.
    void deleteInputConfigs();

    QString inputConfigsPath() const { return m_inputConfigsPath; }
    QString sensorDefsPath() const { return m_sensorDefsPath; }
    QString deviceDefsPath() const { return m_deviceDefsPath; }

signals:
    void inputConfigChanged();

private:
    enum class ReadResult { Read, NotOpened, NotParsed };

    void clear();
    // Finds the three files anew (the working folder first, then beside the executable).
    void findFiles();
    void loadDeviceDefs();
    void loadSensorDefs();
    void loadInputConfigs();
    ReadResult readDocument(const QString &path, QDomDocument *doc) const;
    bool writeDocument(const QDomDocument &doc);

    SensorDefs m_sensorDefs;
    InputConfigs m_inputConfigs;
    DeviceDefs m_deviceDefs;
    // Devices the file names but none of whose inputs has a sensor definition.
    QSet<QString> m_unusablePrefixes;
    QString m_inputConfigsPath;
    QString m_sensorDefsPath;
    QString m_deviceDefsPath;
    UnitConverter m_converter;
};
