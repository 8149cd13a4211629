// The two PLX files, "config/PLXSensors.xml" and "config/PLXSensorsConfig.xml": the input up to its
// first form feed is the definitions file and the rest the configurations file (without a form
// feed, the input is both). Both are read as the PLX source and its form read them, then a unit
// is changed and the configurations written anew. Aborts when a configurations file that does not
// parse is written over, or when written configurations do not read back as they were written.

#include "fuzzsupport.h"
#include "sources/plxsensorconfigmanager.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> files = fuzz::parts(fuzz::bytes(data, size), 2);
    const QByteArray &configs = files.at(1);
    fuzz::write(PLXSensorConfigManager::defsPath(), files.at(0));
    const QString configPath = fuzz::write(PLXSensorConfigManager::configPath(), configs);

    PLXSensorConfigManager manager;
    manager.reload();
    const bool parsed = manager.configError().isEmpty();
    QList<PLXSensorConf> read;
    for (const PLXSensorConf *conf : manager.configs()) {
        manager.findConfig(conf->address, conf->instance);
        if (const PLXSensorDefinition *definition = manager.definitions().value(conf->address))
            definition->units.size();
        read << *conf;
    }

    if (!read.isEmpty())
        manager.updateSensorConf(manager.configs().first(), 1);
    if (!parsed) {
        fuzz::check(!manager.writeConfig(read));
        fuzz::check(fuzz::read(configPath) == configs);
        return 0;
    }

    if (!manager.writeConfig(read))
        return 0;
    manager.reload();
    fuzz::check(manager.configs().size() == read.size());
    for (int i = 0; i < read.size(); ++i) {
        const PLXSensorConf *conf = manager.configs().at(i);
        fuzz::check(conf->address == read.at(i).address && conf->instance == read.at(i).instance
            && conf->unitNum == read.at(i).unitNum);
    }
    manager.deleteConfigFile();
    manager.reload();
    fuzz::check(manager.configs().isEmpty());
    return 0;
}
