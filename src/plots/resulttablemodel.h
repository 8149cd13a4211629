#pragma once
// The cells of a job's result table: per row a name, unit and value text, the row's CJobResult as
// user data of its first cell, and a check box in the first column with which the user picks the
// results to plot. Checking a box is the only edit. GUI thread, like the view that shows it.

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

class ResultTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // The column of the values, the one a value-only refresh announces.
    static constexpr int ValueColumn = 2;

    explicit ResultTableModel(QObject *parent = nullptr);
    ~ResultTableModel() override;

    // rows × cols empty cells, every row unchecked.
    void init(int rows, int cols);
    // No rows; announced as a model reset.
    void clear();

    // Cell writes announce nothing; refresh() does, once for many cells.
    void setCellText(int row, int col, const QString &text);
    void setCellData(int row, int col, const QVariant &value);
    QVariant cellData(int row, int col) const;
    Qt::CheckState checkState(int row) const;
    // A row that cannot be plotted (a text or binary result) shows no check box and cannot be
    // checked. Rows are checkable from init() on.
    void setCheckable(int row, bool checkable);
    bool isCheckable(int row) const;

    // Announces the value column (valuesOnly) or every column of every row as changed; the value
    // column only when a text changed since the last announcement.
    void refresh(bool valuesOnly);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // The columns are named "Result", "Unit" and "Value" (not numbered); rows have no header.
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    void itemChecked(int row, int col, Qt::CheckState state);

private:
    void clearRows();

    QList<QStringList> m_texts;
    QList<QVariantList> m_userData;
    QList<int> m_checkStates;
    QList<bool> m_checkable;
    int m_rowCount = 0;
    int m_columnCount = 0;
    bool m_changed = false;
};
