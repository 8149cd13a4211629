#pragma once
// One row of a serial ECU data table: the 17 text fields exactly as read (numbers are converted
// where they are used). A plain value, copied freely between the table and the solver.

#include <QString>
#include <QStringList>

struct ResultInfoRow
{
    static constexpr int FieldCount = 17;

    // Builds a row from the fields in the table's column order (NAME, TELEGRAM, POS_ADR, LEN_ADR,
    // ADR, BYTE, DATA_TYPE, COMPU_TYPE, FACT_A, FACT_B, MASK, VALUE, ANZ, MEAS, RANGE, JOBNAME,
    // LNAME); missing fields stay empty, extra fields are ignored.
    static ResultInfoRow fromFields(const QStringList &fields);

    QString name;
    QString jobName;
    QString lName;
    QString telegram;
    QString byte;
    QString dataType;
    QString mask;
    QString value;
    QString compuType;
    QString factA;
    QString factB;
    QString anz;
    QString meas;
    QString posAdr;
    QString lenAdr;
    QString adr;
    QString range;
};
