#pragma once
// The rules of the five block-read jobs (measured-value blocks chosen by an argument string): their
// item separators, value tables, value columns and start arguments, and the splitting and joining
// of argument strings by these rules. Stateless; usable on any thread.

#include <QPair>
#include <QString>
#include <QStringList>

class CJob;

class BlockJobUtils
{
public:
    // The kind of a job name that is not one of the five block-read jobs.
    static constexpr int UnknownKind = -1;

    // 0 "MW_SELECT_LESEN_NORM", 1 "STATUS_MESSWERTBLOCK_LESEN", 2 "MESSWERTBLOCK_LESEN",
    // 3 "MW_SELECT_LESEN_NORM2", 4 "STATUS_BLOCK_LESEN" (exact, case-sensitive); UnknownKind else.
    static int jobKind(QString jobName);
    // The item separator of the job's kind: empty for kind 0, ";" for kinds 1, 4 and unknown jobs.
    static QString separator(QString jobName);
    // The number of leading fields that belong to the job's start argument, not to its items.
    static int headFieldCount(QString jobName);
    // The .prg table that supplies the items; a null string for any other job.
    static QString tableForJob(QString jobName);
    // (job, table) of the block job that the ECU's .prg offers; two empty strings when none.
    static QPair<QString, QString> blockJobForEcu(QString ecu);
    // The argument a new job starts with; the ECU name is taken from job.
    static QString defaultArgument(QString jobName, const CJob &job);
    // The table column holding the value to insert; a null string when there is none.
    static QString argumentColumn(QString ecu, QString jobName, QString argument);
    static bool isHexAddressArgument(QString jobName, QString value);
    // The argument's items (the head fields included). For kind 0 a length that is not a multiple
    // of 4 sets *error to 1 (when given) and gives no items.
    static QStringList splitArgument(int *error, QString jobName, QString argument);
    static QString joinArgument(const CJob &job, QStringList items);
    static void appendArgumentItem(CJob &job, QString item);
    // Removes every item equal to item after the head fields; the head always stays.
    static void removeArgumentItem(CJob &job, QString item);
};
