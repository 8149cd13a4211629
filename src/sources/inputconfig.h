#pragma once
// The configuration of one device of an Innovate MTS chain: per input, its sensor function in the
// configured unit. Owned by the MTS configuration store, which owns the input records too; read
// on the GUI thread.

#include "sources/sensordef.h"

#include <QMap>
#include <QString>

struct InputConfig
{
    InputConfig() = default;
    ~InputConfig() { qDeleteAll(inputs); }
    InputConfig(const InputConfig &) = delete;
    InputConfig &operator=(const InputConfig &) = delete;

    QString sensorPrefix; // the device name the data handler looks the device up by, the key
    QString devType;
    // Input number to a copy of its function's definition, carrying the configured unit.
    QMap<int, SensorDef *> inputs;
};
