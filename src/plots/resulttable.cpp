#include "plots/resulttable.h"

#include "core/morvalog.h"
#include "core/utf8.h"

#include <QRegularExpression>

#include <cmath>

namespace {

constexpr int NameColumn = 0;
constexpr int UnitColumn = 1;
constexpr int DefaultRealPrecision = 6;
// Beyond these a width or precision is no display format but noise.
constexpr int MaximumWidth = 64;
constexpr int MaximumPrecision = 17;

constexpr char ResultTableLog[] = "resultTableView";

} // namespace

ResultTable::ResultTable() = default;

ResultTable::~ResultTable() = default;

void ResultTable::resetModel(const CJob &job)
{
    MLOG_DEBUG(ResultTableLog, QStringLiteral(">resetModel :") + job.getName());
    m_model.clear();
    CJob processed(job);
    m_processor.processJob(processed);
    m_model.init(int(m_processor.getResults().size()), ColumnCount);
    m_units.assign(std::size_t(m_processor.getResults().size()), std::string());
    m_unitsChanged = false;
    MLOG_DEBUG(ResultTableLog, "<resetModel");
}

void ResultTable::updateJobResults(const CJob &job, bool onlyValues)
{
    // The walk logs every comparison; it is worth a look only while debugging.
    const bool debug = MLOG_ENABLED(ResultTableLog, log4cplus::DEBUG_LOG_LEVEL);
    MLOG_DEBUG(ResultTableLog,
        QStringLiteral(">updateJobResults:'%1',onlyvalues:'%2'")
            .arg(job.getName())
            .arg(int(onlyValues)));
    const QMap<int, CJobResult> rows = m_processor.getResults();
    const std::size_t freshCount = job.results.size();
    // Each fresh result serves one row, so two rows of one name take the first and second. The
    // search starts after the last match: rows and results mostly come in the same order.
    m_taken.assign(freshCount, false);
    std::size_t next = 0;
    for (auto row = rows.cbegin(); row != rows.cend(); ++row) {
        const CJobResult &r = row.value();
        if (debug) {
            MLOG_DEBUG(ResultTableLog, "  result='" + r.name + "'");
            MLOG_DEBUG(
                ResultTableLog, QStringLiteral("  fresh job result count:%1").arg(freshCount));
        }
        const CJobResult *match = nullptr;
        for (std::size_t n = 0; n < freshCount; ++n) {
            const std::size_t j = (next + n) % freshCount;
            if (m_taken[j] || job.results[j].name != r.name)
                continue;
            m_taken[j] = true;
            match = &job.results[j];
            next = j + 1;
            if (debug)
                MLOG_DEBUG(ResultTableLog, QStringLiteral("match, fresh=%1").arg(j));
            break;
        }
        if (onlyValues) {
            // The value column, and the unit beside it when the user's unit system changed it: a
            // number and its unit come from the same result. A converted value is a real whatever
            // the row's own format.
            const CJobResult &values = match ? *match : r;
            // A fresh result without a unit of its own keeps the one the row found for it (its
            // "_EINH" partner's).
            const bool converted
                = match && !match->unit.empty() && match->unit != m_units[std::size_t(row.key())];
            if (converted) {
                m_units[std::size_t(row.key())] = match->unit;
                m_model.setCellText(row.key(), UnitColumn, morva::fromUtf8(match->unit));
                m_unitsChanged = true;
            }
            const int32_t format = match && match->format == CJobResult::FormatReal
                ? CJobResult::FormatReal
                : r.format;
            m_model.setCellText(row.key(), ResultTableModel::ValueColumn,
                valueText(format, values.realValue, values.text, m_job.hasTelegram()));
            continue;
        }
        CJobResult merged = r;
        if (match) {
            merged.displayName = match->displayName;
            merged.text = match->text;
            merged.realValue = match->realValue;
            merged.intValue = match->intValue;
            if (!match->unit.empty())
                merged.unit = match->unit;
            if (match->format == CJobResult::FormatReal)
                merged.format = CJobResult::FormatReal;
        }
        updateResultsTable(&merged, row.key(), onlyValues);
    }
    MLOG_DEBUG(ResultTableLog, "<updateJobResults");
}

void ResultTable::updateResultsTable(const CJobResult *result, int row, bool onlyValues)
{
    if (!result)
        return;
    MLOG_DEBUG(ResultTableLog,
        QStringLiteral(">updateResultsTable,onlyval:%1,%2 '%3'")
            .arg(int(onlyValues))
            .arg(morva::fromUtf8(result->name), result->text));
    if (!onlyValues) {
        const std::string &name = result->displayName.empty() ? result->name : result->displayName;
        m_model.setCellText(row, NameColumn, morva::fromUtf8(name));
        m_model.setCellData(row, NameColumn, QVariant::fromValue(*result));
        // A result without a known unit shows none: its data type ("real") is no unit.
        m_model.setCellText(row, UnitColumn, morva::fromUtf8(result->unit));
        if (row >= 0 && std::size_t(row) < m_units.size())
            m_units[std::size_t(row)] = result->unit;
        m_model.setCheckable(row, isCurveFormat(result->format));
    }
    const QString value = valueText(*result, m_job.hasTelegram());
    m_model.setCellText(row, ResultTableModel::ValueColumn, value);
    MLOG_TRACE(ResultTableLog,
        QStringLiteral("update result:'%1',value:'%2'").arg(morva::fromUtf8(result->name), value));
}

void ResultTable::refresh(bool valuesOnly)
{
    // A unit that changed with a value-only update is announced with its row.
    m_model.refresh(valuesOnly && !m_unitsChanged);
    m_unitsChanged = false;
}

bool ResultTable::isCurveFormat(int32_t format)
{
    return format != CJobResult::FormatText && format != CJobResult::FormatBinary;
}

QString ResultTable::valueText(const CJobResult &result, bool hasTelegram)
{
    return valueText(result.format, result.realValue, result.text, hasTelegram);
}

QString ResultTable::valueText(
    int32_t format, double realValue, const QString &text, bool hasTelegram)
{
    switch (format) {
    case CJobResult::FormatReal:
        // The result carries no display format of its own; the data table's is not passed on.
        return hasTelegram ? formatTelegramReal(realValue, QString())
                           : QString::number(realValue, 'f', 3);
    case CJobResult::FormatInteger:
    case CJobResult::FormatLong: {
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (!ok || !std::isfinite(value))
            return QStringLiteral("0");
        const double whole = std::trunc(value);
        // Inside qint64 with room to spare; a counter never comes near it.
        const double limit = 9.0e18;
        return QString::number(qint64(qBound(-limit, whole, limit)));
    }
    default:
        return text;
    }
}

QString ResultTable::formatTelegramReal(double value, const QString &displayFormat)
{
    static const QRegularExpression shape(QStringLiteral("^\\s*(\\d{0,2})(?:\\.(\\d{1,2}))?\\s*$"));
    int width = 0;
    int precision = DefaultRealPrecision;
    const QRegularExpressionMatch match = shape.match(displayFormat);
    if (match.hasMatch()) {
        width = qMin(match.captured(1).toInt(), MaximumWidth);
        if (match.capturedLength(2) > 0)
            precision = qMin(match.captured(2).toInt(), MaximumPrecision);
    }
    QString number = QString::number(value, 'f', precision);
    if (!number.startsWith(QLatin1Char('-')))
        number.prepend(QLatin1Char(' '));
    return number.rightJustified(width, QLatin1Char(' '));
}
