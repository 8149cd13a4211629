#pragma once
// The custom expressions of "config/customexpressions.xml" as a read-only table (ECU, job,
// result name, expression, unit), one row per expression in file order. GUI thread.

#include "execution/customexpressionitem.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>

class CustomExpressionsModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column {
        EcuColumn,
        JobColumn,
        ResultNameColumn,
        ExpressionColumn,
        UnitColumn,
        ColumnCount
    };

    explicit CustomExpressionsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Replaces all rows with the expressions of path ("config/customexpressions.xml" when
    // empty). A file that cannot be read or parsed leaves the table empty, with a warning in the
    // Qt message log.
    void loadFromFile(const QString &path);

    const QList<CustomExpressionItem> &items() const { return m_items; }

private:
    QList<CustomExpressionItem> m_items;
};
