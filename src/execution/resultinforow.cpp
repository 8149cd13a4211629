#include "execution/resultinforow.h"

ResultInfoRow ResultInfoRow::fromFields(const QStringList &fields)
{
    auto at = [&fields](int i) { return i < fields.size() ? fields.at(i) : QString(); };
    ResultInfoRow row;
    row.name = at(0);
    row.telegram = at(1);
    row.posAdr = at(2);
    row.lenAdr = at(3);
    row.adr = at(4);
    row.byte = at(5);
    row.dataType = at(6);
    row.compuType = at(7);
    row.factA = at(8);
    row.factB = at(9);
    row.mask = at(10);
    row.value = at(11);
    row.anz = at(12);
    row.meas = at(13);
    row.range = at(14);
    row.jobName = at(15);
    row.lName = at(16);
    return row;
}
