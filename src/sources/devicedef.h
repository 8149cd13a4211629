#pragma once
// One Innovate device type as the device definitions file states it: per channel, the default
// sensor function and the functions that may be chosen. Owned by the MTS configuration store;
// read on the GUI thread.

#include <QMap>
#include <QString>
#include <QStringList>

struct DeviceDef
{
    QString type; // the key
    QString description;
    QMap<int, QString> defaultFuncs; // channel number (from 1) to its default function
    QMap<int, QStringList> functions; // channel number to its selectable functions, file order
};
