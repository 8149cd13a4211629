#pragma once
// A job's description from an ECU description file's info text: name, comment lines, arguments and
// results in file order. A plain value type, returned keyed by job name by
// PRGUtils::parseJobDescriptions.

#include "catalog/prgjobfield.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

class PRGJobDescription
{
public:
    PRGJobDescription() = default;
    explicit PRGJobDescription(const QString &jobName)
        : name(jobName)
    {
    }

    bool operator==(const PRGJobDescription &other) const
    {
        return name == other.name && comments == other.comments && args == other.args
            && results == other.results;
    }
    bool operator!=(const PRGJobDescription &other) const { return !(*this == other); }

    QString name;
    QStringList comments;
    QList<PRGJobField> args;
    QList<PRGJobField> results;
};

Q_DECLARE_METATYPE(PRGJobDescription)
