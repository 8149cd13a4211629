#include "core/jobresultlistprocessor.h"

#include "core/morvalog.h"

#include <QHash>
#include <QString>

namespace {

bool endsWith(const std::string &text, const char (&suffix)[6])
{
    constexpr size_t length = 5;
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

} // namespace

JobResultListProcessor::JobResultListProcessor(QObject *parent)
    : QObject(parent)
{
}

void JobResultListProcessor::processJob(CJob &job)
{
    const int count = job.getResultCount();
    QHash<QString, CJobResult> byName;
    byName.reserve(count);
    for (int i = 0; i < count; ++i) {
        const CJobResult &result = job.resultAt(i);
        byName.insert(QString::fromStdString(result.name), result); // a later duplicate wins
    }

    m_rows.clear();
    int row = 0;
    for (int i = 0; i < count; ++i) {
        CJobResult result = job.getResult(i);
        if (endsWith(result.name, "_WERT")) {
            // A result that carries its unit keeps it: it is the unit of its value, which the
            // user's unit system may have converted away from the text of its "_EINH" partner.
            if (!skipUnitMerge && result.unit.empty()) {
                const QString unitName
                    = QString::fromStdString(result.name.substr(0, result.name.size() - 5))
                    + QStringLiteral("_EINH");
                const auto unit = byName.constFind(unitName);
                result.unit
                    = unit == byName.constEnd() ? std::string() : unit.value().text.toStdString();
            }
            m_rows.insert(row++, result);
            job.setResult(i, result);
        } else if (endsWith(result.name, "_EINH") || endsWith(result.name, "_INFO")) {
            continue;
        } else {
            m_rows.insert(row++, result);
        }
    }
}

CJobResult JobResultListProcessor::getResult(int row)
{
    auto it = m_rows.find(row);
    if (it == m_rows.end())
        it = m_rows.insert(row, CJobResult());
    return it.value();
}

QMap<int, CJobResult> JobResultListProcessor::getResults() const
{
    return m_rows;
}
