#pragma once
// Holds the custom expressions of one runner, grouped by ECU and job, and computes those of a
// finished job from its results (every result with a numeric value is a variable named after
// it). Parser errors never escape: they become error results of the job. No lock: filled by the
// configuration load, then used only on the runner's thread.

#include "core/cjob.h"
#include "execution/expressionentry.h"

#include <QHash>
#include <QList>
#include <QString>

class ExpressionEvaluator
{
public:
    ExpressionEvaluator() = default;
    virtual ~ExpressionEvaluator();
    ExpressionEvaluator(const ExpressionEvaluator &) = delete;
    ExpressionEvaluator &operator=(const ExpressionEvaluator &) = delete;

    // Files a new expression under the job's key; the one added last is evaluated first. False
    // (with the parser's reason) when the parser refuses the formula outright (20000 characters
    // or more); nothing is filed then.
    bool addExpression(const CJob &job, const QString &resultName, const QString &unit,
        const QString &expression, QString *errorText = nullptr);

    // Evaluates every expression of the job's key, appends the error results of the failed ones
    // to the job and returns the entries in evaluation order (empty for a job without
    // expressions). An entry whose evaluation failed is returned with valid == false. Every
    // evaluation is tried anew, so an expression recovers as soon as its inputs are there.
    const QList<ExpressionEntry *> &evaluate(CJob &job);

    // ECU name, ",", CJob::getName(): "D_MOTOR,STATUS_BLOCK_LESEN".
    static QString makeKey(const CJob &job);

    int expressionCount() const;

private:
    QList<ExpressionEntry *> m_evaluated;
    // Each key's entries, newest first. Owns the entries.
    QHash<QString, QList<ExpressionEntry *>> m_entries;
};
