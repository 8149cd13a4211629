#include "prgtable.h"

PRGTable::PRGTable(qint32 rows, qint32 columns, const QString &name, const QString &text,
                   const QString &ecu)
    : rows(rows), columns(columns), name(name), text(text), ecu(ecu)
{
}
