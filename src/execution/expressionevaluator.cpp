#include "execution/expressionevaluator.h"

#include <memory>
#include <utility>

namespace {

mu::string_type toMu(const QString &text)
{
#if defined(_UNICODE)
    return text.toStdWString();
#else
    return text.toStdString();
#endif
}

// A result name (UTF-8) without "[" and "]", as the parser's variable name.
mu::string_type variableName(const std::string &name)
{
    std::string cleaned;
    cleaned.reserve(name.size());
    for (char c : name) {
        if (c != '[' && c != ']')
            cleaned.push_back(c);
    }
#if defined(_UNICODE)
    return QString::fromStdString(cleaned).toStdWString();
#else
    return cleaned;
#endif
}

QString fromMu(const mu::string_type &text)
{
#if defined(_UNICODE)
    return QString::fromStdWString(text);
#else
    return QString::fromStdString(text);
#endif
}

// The value a result offers as a variable: the slot of its format for the numeric formats
// (integers count as much as reals), 0 for text and binary results.
double variableValue(const CJobResult &result)
{
    switch (result.format) {
    case CJobResult::FormatChar:
        return result.charValue;
    case CJobResult::FormatByte:
        return result.byteValue;
    case CJobResult::FormatInteger:
        return result.intValue;
    case CJobResult::FormatWord:
        return result.wordValue;
    case CJobResult::FormatLong:
        return result.longValue;
    case CJobResult::FormatDword:
        return result.dwordValue;
    default:
        return result.realValue;
    }
}

CJobResult errorResult(const QString &name)
{
    CJobResult result;
    result.name = name.toStdString();
    result.format = CJobResult::FormatReal;
    result.realValue = 0.0;
    return result;
}

// Defines the run's variables in the entry's parser. The parser keeps pointers to the entry's
// storage, so a run with the same names only copies the values; new names rebuild the set
// (a name missing from this run is then undefined, never a pointer into an earlier run).
void bindVariables(ExpressionEntry &entry, const std::vector<mu::string_type> &names,
    const std::vector<double> &values)
{
    if (entry.bound && entry.boundNames == names) {
        std::copy(values.begin(), values.end(), entry.boundValues.begin());
        return;
    }
    entry.parser.ClearVar();
    entry.boundNames = names;
    entry.boundValues = values;
    entry.bindErrors.clear();
    entry.bound = true;
    for (size_t i = 0; i < names.size(); ++i) {
        try {
            entry.parser.DefineVar(names[i], &entry.boundValues[i]);
        } catch (const mu::ParserError &e) {
            entry.bindErrors.append(errorResult(entry.resultName + QLatin1Char(':')
                + fromMu(e.GetMsg()) + fromMu(names[i]) + QLatin1Char(':')));
        }
    }
}

} // namespace

ExpressionEvaluator::~ExpressionEvaluator()
{
    for (const QList<ExpressionEntry *> &list : std::as_const(m_entries))
        qDeleteAll(list);
}

bool ExpressionEvaluator::addExpression(const CJob &job, const QString &resultName,
    const QString &unit, const QString &expression, QString *errorText)
{
    auto entry = std::make_unique<ExpressionEntry>();
    entry->resultName = resultName;
    entry->unit = unit;
    entry->expression = expression;
    try {
        entry->parser.SetExpr(toMu(expression));
    } catch (const mu::ParserError &e) {
        if (errorText)
            *errorText = fromMu(e.GetMsg());
        return false;
    }
    m_entries[makeKey(job)].prepend(entry.release());
    return true;
}

const QList<ExpressionEntry *> &ExpressionEvaluator::evaluate(CJob &job)
{
    m_evaluated.clear();
    if (m_entries.isEmpty())
        return m_evaluated;
    const auto found = m_entries.constFind(makeKey(job));
    if (found == m_entries.constEnd())
        return m_evaluated;

    // The run's variables, in the job's result order; a later result with the same cleaned name
    // rebinds the name, so it counts.
    std::vector<mu::string_type> names;
    std::vector<double> values;
    names.reserve(job.results.size());
    values.reserve(job.results.size());
    for (const CJobResult &result : job.results) {
        mu::string_type name = variableName(result.name);
        if (name.empty())
            continue;
        names.push_back(std::move(name));
        values.push_back(variableValue(result));
    }

    QList<CJobResult> errors;
    for (ExpressionEntry *entry : found.value()) {
        bindVariables(*entry, names, values);
        errors += entry->bindErrors;
        try {
            entry->value = entry->parser.Eval();
            entry->valid = true;
            entry->lastError = CJobResult();
        } catch (const mu::ParserError &e) {
            entry->valid = false;
            entry->lastError
                = errorResult(fromMu(e.GetMsg()) + QLatin1Char(':') + fromMu(e.GetExpr()));
            errors.append(entry->lastError);
        }
        m_evaluated.append(entry);
    }
    for (const CJobResult &error : std::as_const(errors))
        job.addResult(error);
    return m_evaluated;
}

QString ExpressionEvaluator::makeKey(const CJob &job)
{
    return QString::fromUtf8(job.ecuName.data(), qsizetype(job.ecuName.size())) + QLatin1Char(',')
        + job.getName();
}

int ExpressionEvaluator::expressionCount() const
{
    int count = 0;
    for (const QList<ExpressionEntry *> &list : m_entries)
        count += int(list.size());
    return count;
}
