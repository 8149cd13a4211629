#pragma once
// The filter of a table's search box: a search text without pattern characters is looked up,
// ignoring case, in each row's texts, which are kept as one line a row when the table is filled
// (takeRowTexts), so a key typed costs a look through those lines, not a regular expression run
// on every cell's data; any other text is a regular expression matched against each cell, as
// QSortFilterProxyModel matches it. All columns are searched. GUI thread.

#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>

class RowTextFilterProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // The source model's rows anew, after it was filled.
    void takeRowTexts();
    // Filters by text: looked up as it is when it holds no pattern character, else as a regular
    // expression (one that does not compile shows no row).
    void setSearchText(const QString &text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    QStringList m_rows; // each row's cells, joined by a character no cell holds
    QString m_literal;
    bool m_useLiteral = false;
};
