#pragma once
// What the job history lists: every stored job, or those whose name, display name or ECU contains
// a text, started on one day. A plain value, copied to the list loader's worker with each scan.

#include <QDate>
#include <QString>

struct JobHistoryFilter
{
    QString text; // matched anywhere in the name, display name or ECU; empty matches all
    QDate day; // local day of the start; invalid means any day

    bool operator==(const JobHistoryFilter &other) const
    {
        return text == other.text && day == other.day;
    }
    bool operator!=(const JobHistoryFilter &other) const { return !(*this == other); }
};
