#pragma once
// One configured custom expression as the custom expressions window lists it. Plain value.

#include <QString>

struct CustomExpressionItem
{
    QString ecu;
    QString job;
    QString resultName;
    QString expression;
    QString unit;
};
