#pragma once
// A named screen of gauges: a list of entries, each a name with free-form properties. Nothing in
// the program builds screens yet; the type exists so that saved layouts have a place to go.
// A plain value; any thread.

#include <QList>
#include <QString>
#include <QVariantHash>

class GaugeScreen
{
public:
    struct Entry
    {
        QString name;
        QVariantHash properties;
    };

    QString name;
    QList<Entry> entries;
};
