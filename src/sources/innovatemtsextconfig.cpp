#include "sources/innovatemtsextconfig.h"

#include "core/datafolders.h"
#include "core/morvalog.h"

#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

static constexpr char InnovateMTSExtConfigLog[] = "innovate";

namespace {

// The text of the element at position index among node's children (comments count); empty when
// that child is not an element.
QString childText(const QDomNode &node, int index)
{
    return node.childNodes().at(index).toElement().text();
}

// A unit number attribute: the number when present and not empty (0 when it does not parse),
// else the no-unit marker.
int unitNumAttribute(const QDomElement &element, const QString &attribute)
{
    const QString text = element.attribute(attribute);
    return text.isEmpty() ? UnitConverter::NoUnit : text.toInt();
}

} // namespace

InnovateMTSExtConfig::InnovateMTSExtConfig(QObject *parent)
    : QObject(parent)
{
    findFiles();
}

void InnovateMTSExtConfig::findFiles()
{
    // The shipped definitions are found as the program's other data is; the input configurations
    // a device adds are written beside the device definitions that were read.
    m_deviceDefsPath = DataFolders::find(QStringLiteral("config/DeviceDefs.xml"));
    m_sensorDefsPath = DataFolders::find(QStringLiteral("config/SensorDefs.xml"));
    m_inputConfigsPath = DataFolders::findOrBeside(
        QStringLiteral("config/InputConfigs.xml"), QStringLiteral("config/DeviceDefs.xml"));
}

InnovateMTSExtConfig::~InnovateMTSExtConfig()
{
    clear();
}

InnovateMTSExtConfig *InnovateMTSExtConfig::instance()
{
    static InnovateMTSExtConfig *config = new InnovateMTSExtConfig;
    return config;
}

void InnovateMTSExtConfig::clear()
{
    qDeleteAll(m_sensorDefs);
    m_sensorDefs.clear();
    qDeleteAll(m_inputConfigs);
    m_inputConfigs.clear();
    qDeleteAll(m_deviceDefs);
    m_deviceDefs.clear();
    m_unusablePrefixes.clear();
}

void InnovateMTSExtConfig::load()
{
    MLOG_DEBUG(InnovateMTSExtConfigLog, ">ExtConfig::load()");
    clear();
    findFiles();
    loadDeviceDefs();
    loadSensorDefs();
    loadInputConfigs();
    MLOG_DEBUG(InnovateMTSExtConfigLog, "<ExtConfig::load()");
}

InnovateMTSExtConfig::ReadResult InnovateMTSExtConfig::readDocument(
    const QString &path, QDomDocument *doc) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return ReadResult::NotOpened;
    QString message;
    int line = 0;
    int column = 0;
    if (!doc->setContent(&file, &message, &line, &column)) {
        MLOG_ERROR(InnovateMTSExtConfigLog,
            QStringLiteral("config file %1 does not parse: %2 (line %3, column %4)")
                .arg(path, message)
                .arg(line)
                .arg(column));
        return ReadResult::NotParsed;
    }
    return ReadResult::Read;
}

void InnovateMTSExtConfig::loadDeviceDefs()
{
    MLOG_DEBUG(InnovateMTSExtConfigLog, ">loadDeviceDefs");
    QDomDocument doc;
    const ReadResult read = readDocument(m_deviceDefsPath, &doc);
    if (read == ReadResult::NotOpened)
        MLOG_ERROR(InnovateMTSExtConfigLog,
            QStringLiteral("device defs config:%1 not found!").arg(m_deviceDefsPath));
    if (read != ReadResult::Read)
        return;
    const QDomElement root = doc.documentElement();
    MLOG_DEBUG(InnovateMTSExtConfigLog, QStringLiteral("root: %1").arg(root.tagName()));
    const QDomNodeList devs = root.elementsByTagName(QStringLiteral("dev"));
    MLOG_DEBUG(InnovateMTSExtConfigLog, QStringLiteral("devs found: %1").arg(devs.size()));
    for (int i = 0; i < devs.size(); ++i) {
        const QDomElement dev = devs.at(i).toElement();
        auto def = new DeviceDef;
        def->type = dev.attribute(QStringLiteral("type"));
        def->description = dev.attribute(QStringLiteral("description"));
        MLOG_DEBUG(InnovateMTSExtConfigLog, QStringLiteral("dev descr: %1").arg(def->description));
        const QDomNodeList channels = dev.childNodes();
        MLOG_DEBUG(InnovateMTSExtConfigLog, QStringLiteral("chans found: %1").arg(channels.size()));
        for (int c = 0; c < channels.size(); ++c) {
            const QDomElement channel = channels.at(c).toElement(); // null for a comment
            const QString defaultFunc = channel.attribute(QStringLiteral("defaultFunc"));
            MLOG_DEBUG(InnovateMTSExtConfigLog, QStringLiteral("chan: %1").arg(defaultFunc));
            QStringList names;
            const QDomNodeList funcs = channel.elementsByTagName(QStringLiteral("function"));
            MLOG_DEBUG(
                InnovateMTSExtConfigLog, QStringLiteral("  funcs found: %1").arg(funcs.size()));
            for (int f = 0; f < funcs.size(); ++f) {
                names << funcs.at(f).toElement().attribute(QStringLiteral("name"));
                MLOG_DEBUG(InnovateMTSExtConfigLog, QStringLiteral("func: %1").arg(names.last()));
            }
            def->defaultFuncs.insert(c + 1, defaultFunc);
            def->functions.insert(c + 1, names);
        }
        delete m_deviceDefs.value(def->type);
        m_deviceDefs.insert(def->type, def);
    }
    MLOG_DEBUG(
        InnovateMTSExtConfigLog, QStringLiteral("deviceDefs count: %1").arg(m_deviceDefs.size()));
    MLOG_DEBUG(InnovateMTSExtConfigLog, "<loadDeviceDefs");
}

void InnovateMTSExtConfig::loadSensorDefs()
{
    QDomDocument doc;
    const ReadResult read = readDocument(m_sensorDefsPath, &doc);
    if (read == ReadResult::NotOpened)
        MLOG_ERROR(InnovateMTSExtConfigLog,
            QStringLiteral("defs config:%1 not found!").arg(m_sensorDefsPath));
    if (read != ReadResult::Read)
        return;
    const QDomNodeList blocks
        = doc.documentElement().elementsByTagName(QStringLiteral("Configuration"));
    MLOG_DEBUG(InnovateMTSExtConfigLog,
        QStringLiteral("Configuration blocks found: %1").arg(blocks.size()));
    for (int i = 0; i < blocks.size(); ++i) {
        const QDomNode block = blocks.at(i);
        auto def = new SensorDef;
        def->name = childText(block, 0);
        def->unit = childText(block, 1);
        def->unitNum
            = unitNumAttribute(block.childNodes().at(1).toElement(), QStringLiteral("num"));
        def->min = childText(block, 2).toFloat();
        def->max = childText(block, 3).toFloat();
        MLOG_DEBUG(InnovateMTSExtConfigLog,
            QStringLiteral("add sensor def:%1,%2,min:%3,max:%4")
                .arg(def->name, def->unit)
                .arg(double(def->min), 0, 'f', 6)
                .arg(double(def->max), 0, 'f', 6));
        delete m_sensorDefs.value(def->name);
        m_sensorDefs.insert(def->name, def);
    }
}

void InnovateMTSExtConfig::loadInputConfigs()
{
    QDomDocument doc;
    const ReadResult read = readDocument(m_inputConfigsPath, &doc);
    if (read == ReadResult::NotOpened)
        MLOG_INFO(InnovateMTSExtConfigLog,
            QStringLiteral("no input configurations in %1 yet: each device gets its defaults when "
                           "it is first seen")
                .arg(m_inputConfigsPath));
    if (read != ReadResult::Read)
        return;
    const QDomNodeList devices = doc.documentElement().childNodes();
    for (int i = 0; i < devices.size(); ++i) {
        const QDomElement device = devices.at(i).toElement();
        auto config = new InputConfig;
        config->sensorPrefix = device.attribute(QStringLiteral("SensorPrefix"));
        config->devType = device.attribute(QStringLiteral("devType"));
        MLOG_DEBUG(InnovateMTSExtConfigLog,
            QStringLiteral("SensorPrefix:%1,devType:'%2'")
                .arg(config->sensorPrefix, config->devType));
        const QDomNodeList inputs = device.childNodes();
        MLOG_DEBUG(InnovateMTSExtConfigLog, QStringLiteral("ChildNodes:%1").arg(inputs.size()));
        for (int n = 0; n < inputs.size(); ++n) {
            const QDomNode input = inputs.at(n);
            const int number = childText(input, 0).toInt();
            const QDomElement func = input.childNodes().at(1).toElement();
            const QString funcName = func.text();
            const SensorDef *def = m_sensorDefs.value(funcName);
            if (!def) {
                MLOG_ERROR(InnovateMTSExtConfigLog,
                    QStringLiteral("SensorConfig:%1 not found!!(device:%2,type:'%3')")
                        .arg(funcName, config->sensorPrefix, config->devType));
                continue;
            }
            auto copy = new SensorDef(*def);
            copy->unitNum = unitNumAttribute(func, QStringLiteral("unitNum"));
            copy->unit = m_converter.unitName(copy->unitNum);
            delete config->inputs.value(number);
            config->inputs.insert(number, copy);
            MLOG_DEBUG(InnovateMTSExtConfigLog,
                QStringLiteral("Added device:%1, input#%2,SensorFunc:%3")
                    .arg(config->sensorPrefix)
                    .arg(number)
                    .arg(funcName));
        }
        // A later element of the same device replaces an earlier one, usable or not.
        delete m_inputConfigs.take(config->sensorPrefix);
        if (config->inputs.isEmpty()) {
            m_unusablePrefixes.insert(config->sensorPrefix);
            delete config;
        } else {
            m_unusablePrefixes.remove(config->sensorPrefix);
            m_inputConfigs.insert(config->sensorPrefix, config);
        }
    }
}

SensorDef *InnovateMTSExtConfig::sensorDef(const QString &name) const
{
    return m_sensorDefs.value(name);
}

InputConfig *InnovateMTSExtConfig::inputConfig(const QString &sensorPrefix) const
{
    return m_inputConfigs.value(sensorPrefix);
}

bool InnovateMTSExtConfig::hasInputConfig(const QString &sensorPrefix) const
{
    return m_inputConfigs.contains(sensorPrefix);
}

DeviceDef *InnovateMTSExtConfig::deviceDef(const QString &type) const
{
    return m_deviceDefs.value(type);
}

bool InnovateMTSExtConfig::writeDocument(const QDomDocument &doc)
{
    // Written aside and renamed over the file, so a failed write leaves the old file whole.
    QDir().mkpath(QFileInfo(m_inputConfigsPath).path());
    QSaveFile file(m_inputConfigsPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        MLOG_ERROR(InnovateMTSExtConfigLog,
            QStringLiteral("can't open file error: %1").arg(m_inputConfigsPath));
        return false;
    }
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    doc.save(out, 1);
    out.flush();
    if (!file.commit()) {
        MLOG_ERROR(InnovateMTSExtConfigLog,
            QStringLiteral("can't open file error: %1").arg(m_inputConfigsPath));
        return false;
    }
    return true;
}

bool InnovateMTSExtConfig::addNewConfig(const QString &name, const QString &devType)
{
    MLOG_DEBUG(InnovateMTSExtConfigLog, QStringLiteral(">addNewConfig, name:%1").arg(name));
    if (m_unusablePrefixes.contains(name)) {
        // The device is in the file already and nothing of it could be used; another copy of
        // the same defaults would not change that and would only grow the file on every packet.
        MLOG_WARN(InnovateMTSExtConfigLog,
            QStringLiteral("input config of %1 has no usable input; not added again").arg(name));
        return false;
    }
    QDomDocument doc;
    QDomElement root;
    switch (readDocument(m_inputConfigsPath, &doc)) {
    case ReadResult::NotParsed: {
        QFile file(m_inputConfigsPath);
        if (file.open(QIODevice::ReadOnly) && !file.readAll().trimmed().isEmpty()) {
            MLOG_ERROR(InnovateMTSExtConfigLog,
                QStringLiteral("%1 is left as it is; %2 is not added")
                    .arg(m_inputConfigsPath, name));
            return false;
        }
        // An empty file holds nothing to keep: start it anew.
        doc = QDomDocument();
        root = doc.createElement(QStringLiteral("InputConfigs"));
        doc.appendChild(root);
        break;
    }
    case ReadResult::NotOpened:
        MLOG_INFO(InnovateMTSExtConfigLog,
            QStringLiteral("starting the input configurations in %1").arg(m_inputConfigsPath));
        root = doc.createElement(QStringLiteral("InputConfigs"));
        doc.appendChild(root);
        break;
    case ReadResult::Read:
        root = doc.documentElement();
        break;
    }

    QDomElement device = doc.createElement(QStringLiteral("InputConfig"));
    device.setAttribute(QStringLiteral("SensorPrefix"), name);
    device.setAttribute(QStringLiteral("devType"), devType);
    if (const DeviceDef *def = deviceDef(devType)) {
        int counter = 1;
        for (auto it = def->defaultFuncs.cbegin(); it != def->defaultFuncs.cend();
             ++it, ++counter) {
            QDomElement input = doc.createElement(QStringLiteral("input"));
            QDomElement number = doc.createElement(QStringLiteral("number"));
            number.appendChild(doc.createTextNode(QString::number(counter)));
            QDomElement config = doc.createElement(QStringLiteral("config"));
            config.appendChild(doc.createTextNode(it.value()));
            if (const SensorDef *sensor = sensorDef(it.value())) {
                const int unitNum = m_converter.findUnitNum(sensor->unit);
                if (unitNum >= 0)
                    config.setAttribute(QStringLiteral("unitNum"), QString::number(unitNum));
            }
            input.appendChild(number);
            input.appendChild(config);
            device.appendChild(input);
        }
    }
    root.appendChild(device);
    MLOG_DEBUG(InnovateMTSExtConfigLog, QStringLiteral("xml:%1").arg(doc.toString(1)));
    const bool written = writeDocument(doc);
    MLOG_DEBUG(InnovateMTSExtConfigLog, "<addNewConfig");
    if (written)
        emit inputConfigChanged();
    return written;
}

bool InnovateMTSExtConfig::updateSensorConfg(
    const InputConfigItem &shown, const InputConfigItem &edited)
{
    Q_UNUSED(shown)
    QDomDocument doc;
    switch (readDocument(m_inputConfigsPath, &doc)) {
    case ReadResult::NotOpened:
        MLOG_ERROR(
            InnovateMTSExtConfigLog, QStringLiteral("input config: %1").arg(m_inputConfigsPath));
        return false;
    case ReadResult::NotParsed:
        MLOG_ERROR(InnovateMTSExtConfigLog,
            QStringLiteral("%1 is left as it is; input %2 of %3 is not changed")
                .arg(m_inputConfigsPath)
                .arg(edited.number)
                .arg(edited.sensorPrefix));
        return false;
    case ReadResult::Read:
        break;
    }
    const QDomNodeList devices = doc.documentElement().childNodes();
    for (int i = 0; i < devices.size(); ++i) {
        const QDomElement device = devices.at(i).toElement();
        if (device.attribute(QStringLiteral("SensorPrefix")) != edited.sensorPrefix)
            continue;
        MLOG_DEBUG(
            InnovateMTSExtConfigLog, QStringLiteral("SensorPrefix:%1").arg(edited.sensorPrefix));
        const QDomNodeList inputs = device.childNodes();
        for (int n = 0; n < inputs.size(); ++n) {
            const QDomNode input = inputs.at(n);
            if (childText(input, 0).toInt() != edited.number)
                continue;
            QDomElement config = input.childNodes().at(1).toElement();
            QDomNode text = config.firstChild();
            if (!text.isNull())
                text.setNodeValue(edited.sensorFunc);
            if (!config.isNull() && edited.unitNum != UnitConverter::NoUnit)
                config.setAttribute(QStringLiteral("unitNum"), QString::number(edited.unitNum));
            break;
        }
    }
    if (!writeDocument(doc))
        return false;
    emit inputConfigChanged();
    return true;
}

void InnovateMTSExtConfig::deleteInputConfigs()
{
    QFile::remove(m_inputConfigsPath);
    emit inputConfigChanged();
}
