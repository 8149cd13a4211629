#pragma once
// One sensor on the PLX chain as the configurations file lists it: which module (address and
// instance) and the unit its value is converted to. A plain value; the configuration form keeps a
// pointer to the manager's copy in an item's data, hence the pointer meta-type.

#include <QMetaType>
#include <QString>

class PLXSensorConf
{
public:
    PLXSensorConf() = default;
    PLXSensorConf(int addressValue, int instanceValue, int unitNumValue,
        const QString &unitNameValue = QString())
        : address(addressValue)
        , instance(instanceValue)
        , unitNum(unitNumValue)
        , unitName(unitNameValue)
    {
    }

    bool operator==(const PLXSensorConf &other) const
    {
        return address == other.address && instance == other.instance && unitNum == other.unitNum
            && unitName == other.unitName;
    }

    int address = 0;
    int instance = 0;
    int unitNum = 0; // the unit index of the value conversion
    QString unitName; // looked up in the sensor's definition when the file is read
};

Q_DECLARE_METATYPE(PLXSensorConf *)
