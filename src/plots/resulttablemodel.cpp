#include "plots/resulttablemodel.h"

ResultTableModel::ResultTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

ResultTableModel::~ResultTableModel() = default;

void ResultTableModel::init(int rows, int cols)
{
    beginResetModel();
    clearRows();
    m_rowCount = qMax(0, rows);
    m_columnCount = qMax(0, cols);
    m_checkStates.clear();
    m_checkable = QList<bool>(m_rowCount, true);
    m_texts.reserve(m_rowCount);
    m_userData.reserve(m_rowCount);
    m_checkStates.reserve(m_rowCount);
    for (int row = 0; row < m_rowCount; ++row) {
        m_checkStates.append(Qt::Unchecked);
        m_texts.append(QStringList(QList<QString>(m_columnCount)));
        m_userData.append(QVariantList(m_columnCount, QVariant(QString())));
    }
    endResetModel();
}

void ResultTableModel::clear()
{
    beginResetModel();
    clearRows();
    endResetModel();
}

void ResultTableModel::clearRows()
{
    m_texts.clear();
    m_userData.clear();
    m_checkStates.clear();
    m_checkable.clear();
    m_rowCount = 0;
}

void ResultTableModel::setCellText(int row, int col, const QString &text)
{
    if (row < 0 || row >= m_rowCount || col < 0 || col >= m_columnCount)
        return;
    QString &cell = m_texts[row][col];
    if (cell == text)
        return;
    cell = text;
    m_changed = true;
}

void ResultTableModel::setCellData(int row, int col, const QVariant &value)
{
    if (row >= 0 && row < m_rowCount && col >= 0 && col < m_columnCount)
        m_userData[row][col] = value;
}

QVariant ResultTableModel::cellData(int row, int col) const
{
    if (row >= 0 && row < m_rowCount && col >= 0 && col < m_columnCount)
        return m_userData.at(row).at(col);
    return QVariant();
}

Qt::CheckState ResultTableModel::checkState(int row) const
{
    return row >= 0 && row < m_rowCount ? Qt::CheckState(m_checkStates.at(row)) : Qt::Unchecked;
}

void ResultTableModel::setCheckable(int row, bool checkable)
{
    if (row < 0 || row >= m_rowCount || m_checkable.at(row) == checkable)
        return;
    m_checkable[row] = checkable;
    if (!checkable && m_checkStates.at(row) != Qt::Unchecked) {
        m_checkStates[row] = Qt::Unchecked;
        emit itemChecked(row, 0, Qt::Unchecked);
    }
}

bool ResultTableModel::isCheckable(int row) const
{
    return row >= 0 && row < m_rowCount && m_checkable.at(row);
}

void ResultTableModel::refresh(bool valuesOnly)
{
    if (m_rowCount == 0 || m_columnCount == 0)
        return;
    // A run with the same values as the last changes nothing on screen.
    if (valuesOnly && !m_changed)
        return;
    m_changed = false;
    const int firstColumn = valuesOnly ? qMin(ValueColumn, m_columnCount - 1) : 0;
    emit dataChanged(index(0, firstColumn), index(m_rowCount - 1, m_columnCount - 1));
}

int ResultTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rowCount;
}

int ResultTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_columnCount;
}

QVariant ResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case 0:
        return tr("Result");
    case 1:
        return tr("Unit");
    case ValueColumn:
        return tr("Value");
    default:
        return QVariant();
    }
}

QVariant ResultTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rowCount || index.column() >= m_columnCount)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return m_texts.at(index.row()).at(index.column());
    case Qt::CheckStateRole:
        return index.column() == 0 && m_checkable.at(index.row())
            ? QVariant(m_checkStates.at(index.row()))
            : QVariant();
    case Qt::UserRole:
        return m_userData.at(index.row()).at(index.column());
    default:
        return QVariant();
    }
}

bool ResultTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (index.isValid() && index.column() == 0 && role == Qt::CheckStateRole
        && index.row() < m_rowCount) {
        if (!m_checkable.at(index.row()))
            return false;
        const int state = value.toInt();
        m_checkStates[index.row()] = state;
        emit itemChecked(index.row(), index.column(), Qt::CheckState(state));
        return true;
    }
    return QAbstractTableModel::setData(index, value, role);
}

Qt::ItemFlags ResultTableModel::flags(const QModelIndex &index) const
{
    if (index.column() == 0) {
        const Qt::ItemFlags flags = QAbstractTableModel::flags(index) | Qt::ItemIsEnabled;
        return isCheckable(index.row()) ? flags | Qt::ItemIsUserCheckable : flags;
    }
    return Qt::ItemIsEnabled;
}
