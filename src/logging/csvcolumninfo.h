#pragma once
// One value column of a recorded CSV data log: where its values stand in a line, which ECU, job
// and virtual name they belong to, and the result name and unit they get. A plain value.

#include "core/cjob.h"

#include <QMetaType>
#include <QString>

class CSVColumnInfo
{
public:
    CSVColumnInfo() = default;
    CSVColumnInfo(int fieldNumber, const CJob &columnJob, const QString &columnName,
        const QString &columnUnit)
        : number(fieldNumber)
        , job(columnJob)
        , name(columnName)
        , unit(columnUnit)
    {
    }

    int number = 0; // field index in a line: 0 is the time field, 1 the first value
    CJob job; // only its ECU name, job name and virtual name are set
    QString name;
    QString unit;
};

Q_DECLARE_METATYPE(CSVColumnInfo)
