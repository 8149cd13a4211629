#pragma once
// The data table texts of the serial ECUs, generated from tools/datatables/catalogue.txt by
// tools/datatables/gen_datatables.py. Do not edit the generated .cpp by hand.

#include <QList>
#include <QString>

struct BuiltinDataTableText
{
    QString name;
    const QString *text;
};

// Every built-in text in registration order; the texts live until the process ends.
const QList<BuiltinDataTableText> &builtinDataTableTexts();
