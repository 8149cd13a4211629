#pragma once
// One custom expression: the result it produces, its formula with a parser of its own, the
// variables bound for the latest run and the outcome of the latest evaluation. Owned by
// ExpressionEvaluator and used only on the thread that evaluates (the runner's).

#include "core/cjobresult.h"

#include <QList>
#include <QString>
#include <muParser.h>
#include <vector>

struct ExpressionEntry
{
    QString resultName;
    QString unit;
    QString expression;
    mu::Parser parser;
    double value = 0.0;
    // The latest evaluation succeeded; a failed one is not published as a value.
    bool valid = false;
    // The error result of the latest failed evaluation (empty name when it succeeded).
    CJobResult lastError;

    // The variable names defined in the parser for the latest run, in definition order, and the
    // storage the parser reads them from. The storage keeps its addresses until the next
    // redefinition, so a run with the same result names only refreshes the values.
    std::vector<mu::string_type> boundNames;
    std::vector<double> boundValues;
    bool bound = false;
    // Error results of names the parser refused at the latest definition; repeated every run.
    QList<CJobResult> bindErrors;
};
