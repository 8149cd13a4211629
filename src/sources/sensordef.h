#pragma once
// One Innovate sensor function as the sensor definitions file states it: its unit and measuring
// range. Owned by the MTS configuration store; read on the GUI thread.

#include <QString>

struct SensorDef
{
    QString name; // the function name, the key
    QString unit; // unit name as written in the file
    int unitNum = -999; // unit number of the unit table; -999 when the file gives none
    float min = 0.0f;
    float max = 0.0f;
};
