#pragma once
// One table read from an ECU description file: its size as the table directory states it and its
// whole text (TAB between fields, a line feed after every line, header line first). Made on the
// heap by PRGUtils::readTable and owned by the caller; a plain value, usable on any thread.

#include <QString>

class PRGTable
{
public:
    PRGTable() = default;
    PRGTable(
        qint32 rows, qint32 columns, const QString &name, const QString &text, const QString &ecu);

    QString getName() const { return name; }
    QString getEcu() const { return ecu; }
    QString getText() const { return text; }

    qint32 rows = 0; // data rows, the header line not counted
    qint32 columns = 0;
    QString name; // the table name the caller asked for
    QString text;
    QString ecu; // the file name exactly as the caller passed it
};
