#pragma once
// One input of one configured Innovate device, as the input configuration form shows and edits
// it. A plain value; GUI thread.

#include <QMetaType>
#include <QString>

struct InputConfigItem
{
    QString sensorPrefix;
    QString devType;
    int number = 0;
    QString sensorFunc;
    int unitNum = -999; // -999: none configured
};

// The configuration form keeps a pointer to each row's item in the row's data.
Q_DECLARE_METATYPE(InputConfigItem *)
