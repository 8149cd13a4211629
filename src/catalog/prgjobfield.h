#pragma once
// One argument or result of a job as an ECU description file's info text describes it.
// A plain value type.

#include <QMetaType>
#include <QString>

class PRGJobField
{
public:
    PRGJobField() = default;
    explicit PRGJobField(const QString &fieldName)
        : name(fieldName)
    {
    }

    bool operator==(const PRGJobField &other) const
    {
        return name == other.name && type == other.type && comment == other.comment;
    }
    bool operator!=(const PRGJobField &other) const { return !(*this == other); }

    QString name;
    QString type;
    QString comment; // several comment lines are joined by line feeds
};

Q_DECLARE_METATYPE(PRGJobField)
