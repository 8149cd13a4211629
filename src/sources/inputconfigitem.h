#pragma once
// One input of one configured Innovate device, as the input configuration form shows and edits
// it. A plain value; GUI thread.

#include <QString>

struct InputConfigItem
{
    QString sensorPrefix;
    QString devType;
    int number = 0;
    QString sensorFunc;
    int unitNum = -999; // -999: none configured
};
