#include "catalog/prgtable.h"

PRGTable::PRGTable(qint32 rowCount, qint32 columnCount, const QString &tableName,
    const QString &tabText, const QString &ecuName)
    : rows(rowCount)
    , columns(columnCount)
    , name(tableName)
    , text(tabText)
    , ecu(ecuName)
{
}
