#pragma once
// The custom expressions of one runner: loads "config/customexpressions.xml" once (on a thread
// of the global pool) and, after each run, adds one computed result per configured expression
// to the job. After the load only the owning runner's thread uses it.

#include "execution/expressionevaluator.h"

#include <QString>

class CJob;

class CustomExpressionsEditor
{
public:
    CustomExpressionsEditor();
    virtual ~CustomExpressionsEditor();
    CustomExpressionsEditor(const CustomExpressionsEditor &) = delete;
    CustomExpressionsEditor &operator=(const CustomExpressionsEditor &) = delete;

    // Reads the file and hands every expression to the evaluator, adding to what it holds.
    // Failures are logged.
    void loadConfig();
    // Appends the error results of failed expressions, then one "real" result per expression
    // that evaluated, to the job.
    void applyExpressions(CJob &job);

    int expressionCount() const { return m_evaluator.expressionCount(); }
    // Tests point the editor at a file of their own.
    void setConfigPath(const QString &path) { m_configPath = path; }
    QString configPath() const { return m_configPath; }

private:
    ExpressionEvaluator m_evaluator;
    QString m_configPath;
};
