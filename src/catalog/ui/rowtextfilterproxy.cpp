/*
 * Decides which rows match the search text in one of two ways, chosen anew by each setSearchText:
 * a substring search in the lines that takeRowTexts copied from the source, or the base class's
 * regular expression. The lines do not follow later changes of the source, so takeRowTexts has to
 * run after each refill.
 */
#include "catalog/ui/rowtextfilterproxy.h"

#include <QRegularExpression>

namespace {

// Between the cells of a row's line: a unit separator, which a table's text does not hold.
constexpr QChar CellBreak(0x1f);

bool isPlainText(const QString &text)
{
    static const QString patternCharacters = QStringLiteral("\\^$.|?*+()[]{}");
    for (const QChar c : text) {
        // The dot makes "1.5" an expression, which also matches "145"; "1/min" is looked up
        // literally.
        if (patternCharacters.contains(c) || c == CellBreak)
            return false;
    }
    return true;
}

} // namespace

void RowTextFilterProxy::takeRowTexts()
{
    m_rows.clear();
    const QAbstractItemModel *source = sourceModel();
    if (!source)
        return;
    m_rows.reserve(source->rowCount());
    for (int row = 0; row < source->rowCount(); ++row) {
        QString line;
        for (int column = 0; column < source->columnCount(); ++column) {
            if (column > 0)
                line += CellBreak;
            line += source->index(row, column).data(filterRole()).toString();
        }
        m_rows.append(line);
    }
}

void RowTextFilterProxy::setSearchText(const QString &text)
{
    setFilterKeyColumn(-1);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    if (isPlainText(text)) {
        // Both members are set before invalidateFilter, because that call can run filterAcceptsRow
        // at once.
        m_literal = text;
        m_useLiteral = true;
        invalidateFilter();
        return;
    }
    m_useLiteral = false;
    QRegularExpression expression(text, QRegularExpression::CaseInsensitiveOption);
    // A half-typed expression shows no rows; matching with it directly would warn on every cell.
    if (!expression.isValid())
        expression.setPattern(QStringLiteral("(?!)"));
    setFilterRegularExpression(expression);
}

bool RowTextFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    // Rows without a stored line are left to the base class.
    if (!m_useLiteral || sourceParent.isValid() || sourceRow >= m_rows.size())
        return QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
    return m_literal.isEmpty() || m_rows.at(sourceRow).contains(m_literal, Qt::CaseInsensitive);
}
