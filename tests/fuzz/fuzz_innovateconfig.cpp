// The three Innovate MTS files, "config/DeviceDefs.xml", "config/SensorDefs.xml" and
// "config/InputConfigs.xml": the input's parts between its first two form feeds, in this order (a
// part it has no form feed for is the whole input). They are read as the Innovate source and its
// form read them, then a newly seen device of every type is appended and an input of every device
// edited, with a reload after each write as the source does. Aborts when a write that reports
// failure has changed the input configurations file (one that does not parse is never written
// over).

#include "fuzzsupport.h"
#include "sources/innovatemtsextconfig.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> files = fuzz::parts(fuzz::bytes(data, size), 3);
    InnovateMTSExtConfig config;
    fuzz::write(config.deviceDefsPath(), files.at(0));
    fuzz::write(config.sensorDefsPath(), files.at(1));
    const QString inputConfigs = fuzz::write(config.inputConfigsPath(), files.at(2));
    config.load();

    QStringList types{QStringLiteral("no such type")};
    for (const DeviceDef *device : config.deviceDefs()) {
        types << device->type;
        for (const QString &function : device->defaultFuncs)
            config.sensorDef(function);
    }
    QList<InputConfigItem> items;
    for (const InputConfig *device : config.inputConfigs()) {
        config.deviceDef(device->devType);
        for (auto it = device->inputs.cbegin(); it != device->inputs.cend(); ++it) {
            items << InputConfigItem{device->sensorPrefix, device->devType, it.key(),
                it.value()->name, it.value()->unitNum};
        }
    }

    int n = 0;
    for (const QString &type : std::as_const(types).mid(0, 4)) {
        const QByteArray before = fuzz::read(inputConfigs);
        if (!config.addNewConfig(QStringLiteral("FUZZ%1").arg(n++), type))
            fuzz::check(fuzz::read(inputConfigs) == before);
        config.load();
    }
    for (InputConfigItem item : std::as_const(items).mid(0, 4)) {
        item.unitNum = item.unitNum == UnitConverter::NoUnit ? 0 : UnitConverter::NoUnit;
        const QByteArray before = fuzz::read(inputConfigs);
        if (!config.updateSensorConfg(item, item))
            fuzz::check(fuzz::read(inputConfigs) == before);
        config.load();
    }
    config.deleteInputConfigs();
    config.load();
    fuzz::check(config.inputConfigs().isEmpty());
    return 0;
}
