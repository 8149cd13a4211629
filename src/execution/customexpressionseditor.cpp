#include "execution/customexpressionseditor.h"

#include "core/cjob.h"
#include "core/morvalog.h"

#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>

namespace {

constexpr char CustomExpressionsEditorLog[] = "customexpressions";

// The text of a child node taken by position; a missing child or one that is not an element
// gives an empty text.
QString childText(const QDomNodeList &children, int position)
{
    if (position >= children.size())
        return QString();
    return children.at(position).toElement().text();
}

} // namespace

CustomExpressionsEditor::CustomExpressionsEditor()
    : m_configPath(QStringLiteral("config/customexpressions.xml"))
{
}

CustomExpressionsEditor::~CustomExpressionsEditor() = default;

void CustomExpressionsEditor::loadConfig()
{
    QFile file(m_configPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // The file is optional: without one, jobs simply run without custom expressions.
        const QString message
            = QStringLiteral("expressions config:%1 not found!").arg(m_configPath);
        if (file.exists())
            MLOG_ERROR(CustomExpressionsEditorLog, message);
        else
            MLOG_INFO(CustomExpressionsEditorLog, message);
        return;
    }
    // A malformed file loads whatever the parser built before the error.
    QDomDocument document;
    document.setContent(&file);
    const QDomElement root = document.documentElement();
    MLOG_DEBUG(CustomExpressionsEditorLog, QStringLiteral("root: %1").arg(root.tagName()));

    const QDomNodeList groups = root.elementsByTagName(QStringLiteral("customexpression"));
    MLOG_DEBUG(CustomExpressionsEditorLog,
        QStringLiteral("customexpression elements found: %1").arg(groups.size()));
    for (int g = 0; g < groups.size(); ++g) {
        const QDomElement group = groups.at(g).toElement();
        const QDomNodeList results = group.elementsByTagName(QStringLiteral("result"));
        MLOG_DEBUG(CustomExpressionsEditorLog,
            QStringLiteral("result expr count: %1").arg(results.size()));
        const QDomNodeList groupChildren = group.childNodes();
        const QString ecu = childText(groupChildren, 0);
        const QString jobName = childText(groupChildren, 1);
        MLOG_DEBUG(
            CustomExpressionsEditorLog, QStringLiteral("ecu: %1, job: %2").arg(ecu, jobName));

        CJob job;
        job.ecuName = ecu.toStdString();
        job.jobName = jobName.toStdString();
        for (int r = 0; r < results.size(); ++r) {
            const QDomNodeList children = results.at(r).childNodes();
            const QString name = childText(children, 0);
            const QString expression = childText(children, 1);
            const QString unit = children.size() == 3 ? childText(children, 2) : QString();
            MLOG_DEBUG(CustomExpressionsEditorLog,
                QStringLiteral("result: %1, expression: %2").arg(name, expression));
            QString refusal;
            if (!m_evaluator.addExpression(job, name, unit, expression, &refusal)) {
                // The parser refuses over-long formulas outright; what was read so far stays.
                MLOG_ERROR(CustomExpressionsEditorLog,
                    QStringLiteral(
                        "expression for %1 (%2,%3) refused: %4; the rest of %5 is not loaded")
                        .arg(name, ecu, jobName, refusal, m_configPath));
                return;
            }
        }
    }
}

void CustomExpressionsEditor::applyExpressions(CJob &job)
{
    const QList<ExpressionEntry *> &evaluated = m_evaluator.evaluate(job);
    for (const ExpressionEntry *entry : evaluated) {
        // A failed evaluation is represented by its error result only, never by a stale value.
        if (!entry->valid)
            continue;
        CJobResult result;
        result.name = entry->resultName.toStdString();
        result.typeText = "real";
        result.format = CJobResult::FormatReal;
        result.realValue = entry->value;
        result.text = QString::asprintf("%E", entry->value);
        result.unit = entry->unit.toStdString();
        job.addResult(result);
    }
}
