#pragma once
// Small PLX sensor files for the tests of the PLX handler, decoder and file manager: a definitions
// file of four sensor kinds and a configurations file written from "address:instance:unit" triples.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace plxtest {

inline const QByteArray &definitions()
{
    static const QByteArray xml = R"(<SensorDefinitions>
 <SensorDefinition><Name>Wideband Air/Fuel</Name><Address>0</Address>
  <Units><Unit name="Lambda" num="0"/><Unit name="Gasoline 14.7" num="1"/></Units></SensorDefinition>
 <SensorDefinition><Name>EGT</Name><Address>1</Address>
  <Units><Unit name="Celsius" num="0"/><Unit name="Fahrenheit" num="1"/></Units></SensorDefinition>
 <SensorDefinition><Name>Vacuum</Name><Address>3</Address>
  <Units><Unit name="inHg" num="0"/><Unit name="mmHg" num="1"/></Units></SensorDefinition>
 <SensorDefinition><Name>Boost</Name><Address>4</Address>
  <Units><Unit name="PSI" num="0"/><Unit name="Bar" num="1"/></Units></SensorDefinition>
</SensorDefinitions>
)";
    return xml;
}

inline QByteArray configFile(const QStringList &triples)
{
    QByteArray xml = "<SensorConfigs>\n";
    for (const QString &t : triples) {
        const QStringList p = t.split(QLatin1Char(':'));
        xml += QStringLiteral(" <SensorConfig address=\"%1\" instance=\"%2\" unitNum=\"%3\"/>\n")
                   .arg(p.value(0), p.value(1), p.value(2))
                   .toUtf8();
    }
    return xml + "</SensorConfigs>\n";
}

} // namespace plxtest
