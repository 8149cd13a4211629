#pragma once
// One PLX sensor kind as the definitions file describes it: its display name, its sensor address
// and the units it reports in (name and number text, in file order). A plain value owned by the
// PLXSensorConfigManager that read it; used on that manager's thread.

#include <QList>
#include <QPair>
#include <QString>

class PLXSensorDefinition
{
public:
    QString name;
    int address = 0;
    // (unit name, unit number as written in the file)
    QList<QPair<QString, QString>> units;
};
