#include "sources/plxsensorconfigmanager.h"

#include "core/datafolders.h"
#include "core/morvalog.h"

#include <QDomDocument>
#include <QDir>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamWriter>

namespace {

const char *const PLXSensorConfigManagerLog = "plx";

int decimal(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

QString PLXSensorConfigManager::configPath()
{
    return DataFolders::findOrBeside(
        QStringLiteral("config/PLXSensorsConfig.xml"), QStringLiteral("config/PLXSensors.xml"));
}

QString PLXSensorConfigManager::defsPath()
{
    return DataFolders::find(QStringLiteral("config/PLXSensors.xml"));
}

PLXSensorConfigManager::PLXSensorConfigManager(QObject *parent)
    : QObject(parent)
    , m_configPath(configPath())
    , m_defsPath(defsPath())
{
    qRegisterMetaType<PLXSensorConf *>("PLXSensorConf*");
}

PLXSensorConfigManager::~PLXSensorConfigManager()
{
    clear();
}

void PLXSensorConfigManager::clear()
{
    ++m_generation;
    qDeleteAll(m_definitions);
    m_definitions.clear();
    qDeleteAll(m_configs);
    m_configs.clear();
}

void PLXSensorConfigManager::reload()
{
    clear();
    readDefs();
    readConfigs();
}

void PLXSensorConfigManager::readDefs()
{
    ++m_generation;
    QFile file(m_defsPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        MLOG_ERROR(
            PLXSensorConfigManagerLog, QStringLiteral("defs config:%1 not found!").arg(m_defsPath));
        return;
    }
    QDomDocument doc;
    QString message;
    int line = 0;
    int column = 0;
    if (!doc.setContent(&file, &message, &line, &column)) {
        MLOG_ERROR(PLXSensorConfigManagerLog,
            QStringLiteral("defs config:%1 does not parse: line %2, column %3: %4")
                .arg(m_defsPath)
                .arg(line)
                .arg(column)
                .arg(message));
        return;
    }
    const QDomElement root = doc.documentElement();
    MLOG_DEBUG(PLXSensorConfigManagerLog, QStringLiteral("root: %1").arg(root.tagName()));
    const QDomNodeList blocks = root.elementsByTagName(QStringLiteral("SensorDefinition"));
    MLOG_DEBUG(PLXSensorConfigManagerLog,
        QStringLiteral("Configuration blocks found: %1").arg(blocks.count()));
    for (int i = 0; i < blocks.count(); ++i) {
        // Children by position, whatever their tags: name, address, units.
        const QDomNodeList children = blocks.at(i).childNodes();
        auto *def = new PLXSensorDefinition;
        def->name = children.at(0).toElement().text();
        def->address = decimal(children.at(1).toElement().text());
        MLOG_DEBUG(PLXSensorConfigManagerLog, QStringLiteral("name: %1").arg(def->name));
        MLOG_DEBUG(PLXSensorConfigManagerLog, QStringLiteral("addr: %1").arg(def->address));
        const QDomNodeList units = children.at(2).childNodes();
        for (int u = 0; u < units.count(); ++u) {
            const QDomElement unit = units.at(u).toElement(); // null for a comment: empty texts
            const QString unitName = unit.attribute(QStringLiteral("name"));
            const QString unitNum = unit.attribute(QStringLiteral("num"));
            MLOG_DEBUG(PLXSensorConfigManagerLog, QStringLiteral("unit name: %1").arg(unitName));
            MLOG_DEBUG(PLXSensorConfigManagerLog, QStringLiteral("unit num: %1").arg(unitNum));
            def->units.append(qMakePair(unitName, unitNum));
        }
        delete m_definitions.value(def->address);
        m_definitions.insert(def->address, def);
    }
}

bool PLXSensorConfigManager::parseConfigFile(QDomDocument &doc, bool *missing)
{
    m_configError.clear();
    QFile file(m_configPath);
    if (missing)
        *missing = false;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (missing)
            *missing = true;
        return false;
    }
    QString message;
    int line = 0;
    int column = 0;
    if (!doc.setContent(&file, &message, &line, &column)) {
        m_configError = QStringLiteral("%1 does not parse: line %2, column %3: %4")
                            .arg(m_configPath)
                            .arg(line)
                            .arg(column)
                            .arg(message);
        MLOG_ERROR(PLXSensorConfigManagerLog, QStringLiteral("sensor config: ") + m_configError);
        return false;
    }
    return true;
}

bool PLXSensorConfigManager::readConfigs()
{
    ++m_generation;
    QDomDocument doc;
    bool missing = false;
    if (!parseConfigFile(doc, &missing)) {
        // Before the first sensor was configured there is no file yet: nothing is wrong then.
        if (missing && QFileInfo::exists(m_configPath))
            MLOG_ERROR(
                PLXSensorConfigManagerLog, QStringLiteral("sensor config: %1").arg(m_configPath));
        else if (missing)
            MLOG_INFO(PLXSensorConfigManagerLog,
                QStringLiteral(
                    "sensor config: %1 does not exist yet; sensors get their defaults when their "
                    "data arrives")
                    .arg(m_configPath));
        return false;
    }
    const QDomNodeList children = doc.documentElement().childNodes();
    for (int i = 0; i < children.count(); ++i) {
        // Every child node is a record, whatever it is; a comment reads as (0, 0, 0).
        const QDomElement element = children.at(i).toElement();
        const QString addressText = element.attribute(QStringLiteral("address"));
        const QString instanceText = element.attribute(QStringLiteral("instance"));
        const QString unitText = element.attribute(QStringLiteral("unitNum"));
        MLOG_DEBUG(PLXSensorConfigManagerLog, QStringLiteral("conf addr: %1").arg(addressText));
        MLOG_DEBUG(PLXSensorConfigManagerLog, QStringLiteral("conf inst: %1").arg(instanceText));
        MLOG_DEBUG(PLXSensorConfigManagerLog, QStringLiteral("conf unit: %1").arg(unitText));
        auto *conf
            = new PLXSensorConf(decimal(addressText), decimal(instanceText), decimal(unitText));
        if (const PLXSensorDefinition *def = m_definitions.value(conf->address)) {
            for (const auto &unit : def->units) {
                if (decimal(unit.second) == conf->unitNum)
                    conf->unitName = unit.first;
            }
        } else {
            MLOG_WARN(PLXSensorConfigManagerLog,
                QStringLiteral("address %1 not found").arg(conf->address));
        }
        m_configs.append(conf);
    }
    return true;
}

const PLXSensorConf *PLXSensorConfigManager::findConfig(int address, int instance) const
{
    for (const PLXSensorConf *conf : m_configs) {
        if (conf->address == address && conf->instance == instance)
            return conf;
    }
    return nullptr;
}

bool PLXSensorConfigManager::saveDocument(const QByteArray &xml, const char *errorPrefix)
{
    // Written aside and renamed over the old file: a failed write never leaves half a file.
    QDir().mkpath(QFileInfo(m_configPath).path());
    QSaveFile file(m_configPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        MLOG_ERROR(PLXSensorConfigManagerLog,
            QStringLiteral("%1%2").arg(QLatin1String(errorPrefix), m_configPath));
        return false;
    }
    if (file.write(xml) != xml.size() || !file.commit()) {
        MLOG_ERROR(PLXSensorConfigManagerLog,
            QStringLiteral("write of %1 failed: %2").arg(m_configPath, file.errorString()));
        return false;
    }
    return true;
}

bool PLXSensorConfigManager::writeConfig(const QList<PLXSensorConf> &configs)
{
    if (QFileInfo::exists(m_configPath)) {
        QDomDocument present;
        bool missing = false;
        if (!parseConfigFile(present, &missing) && !missing) {
            MLOG_ERROR(
                PLXSensorConfigManagerLog, QStringLiteral("not replaced: %1").arg(m_configError));
            return false;
        }
    }
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(1);
    writer.writeStartElement(QStringLiteral("SensorConfigs"));
    for (const PLXSensorConf &conf : configs) {
        writer.writeStartElement(QStringLiteral("SensorConfig"));
        writer.writeAttribute(QStringLiteral("address"), QString::number(conf.address));
        writer.writeAttribute(QStringLiteral("instance"), QString::number(conf.instance));
        writer.writeAttribute(QStringLiteral("unitNum"), QString::number(conf.unitNum));
        writer.writeEndElement();
    }
    writer.writeEndElement();
    // Without a declaration the writer still opens with the line break that would follow it.
    if (xml.startsWith('\n'))
        xml.remove(0, 1);
    xml.append('\n');
    return saveDocument(xml, "can't open file error: ");
}

bool PLXSensorConfigManager::updateSensorConf(const PLXSensorConf *conf, int unitIndex)
{
    if (!conf)
        return false;
    QDomDocument doc;
    bool missing = false;
    if (!parseConfigFile(doc, &missing)) {
        if (missing)
            MLOG_ERROR(PLXSensorConfigManagerLog,
                QStringLiteral("update sensor config: %1").arg(m_configPath));
        return false;
    }
    const QDomNodeList children = doc.documentElement().childNodes();
    for (int i = 0; i < children.count(); ++i) {
        QDomElement element = children.at(i).toElement();
        if (element.isNull())
            continue;
        if (decimal(element.attribute(QStringLiteral("address"))) == conf->address
            && decimal(element.attribute(QStringLiteral("instance"))) == conf->instance) {
            element.setAttribute(QStringLiteral("unitNum"), unitIndex);
            return saveDocument(doc.toByteArray(1), "update sensor config: can't open ");
        }
    }
    return false;
}

void PLXSensorConfigManager::deleteConfigFile()
{
    QFile::remove(m_configPath);
}
