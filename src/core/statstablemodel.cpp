/*
 * Shows a list of metric snapshots as a flat, read-only table. setSnapshots() edits the kept rows
 * step by step to match the new list and announces each change, instead of resetting the model, so
 * that a view can keep its selection and scroll position. data() then formats the kept rows for
 * display or hands out their raw values.
 */
#include "core/statstablemodel.h"

#include "core/statsregistry.h"

#include <QSet>

namespace morva {

namespace {

// Covers the changing numbers that the table shows. The total average and the current value have
// no column, so a change in them alone causes no repaint.
bool sameValues(const MetricSnapshot &a, const MetricSnapshot &b)
{
    return a.count == b.count && a.last == b.last && a.avg60s == b.avg60s && a.min60s == b.min60s
        && a.max60s == b.max60s && a.rate == b.rate && a.lastTimestamp == b.lastTimestamp;
}

QString ms(double value)
{
    return QString::number(value, 'f', 4);
}

} // namespace

StatsTableModel::StatsTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

QString StatsTableModel::ageText(qint64 ageMs)
{
    // Units are cut, not rounded: 59999 gives "59s ago" and 119999 gives "1m ago". A negative age,
    // from a time stamp ahead of the clock, also reads "now".
    if (ageMs < 1000)
        return QStringLiteral("now");
    if (ageMs < 60000)
        return QStringLiteral("%1s ago").arg(ageMs / 1000);
    return QStringLiteral("%1m ago").arg(ageMs / 60000);
}

void StatsTableModel::setSnapshots(const QList<MetricSnapshot> &snapshots)
{
    QSet<QString> names;
    for (const MetricSnapshot &s : snapshots)
        names.insert(s.name);
    // Goes from the bottom up, so that a removal does not shift the rows still to be checked.
    for (int row = int(m_rows.size()) - 1; row >= 0; --row) {
        if (!names.contains(m_rows.at(row).name)) {
            beginRemoveRows(QModelIndex(), row, row);
            m_rows.removeAt(row);
            endRemoveRows();
        }
    }
    int row = 0;
    for (const MetricSnapshot &s : snapshots) {
        if (row < m_rows.size() && m_rows.at(row).name == s.name) {
            if (!sameValues(m_rows.at(row), s)) {
                m_rows[row] = s;
                emit dataChanged(index(row, 0), index(row, ColumnCount - 1), {Qt::DisplayRole});
            }
        } else {
            // With rows A, C and snapshots A, B, C, B is inserted at row 1; C moves to row 2 and
            // matches in the next round.
            beginInsertRows(QModelIndex(), row, row);
            m_rows.insert(row, s);
            endInsertRows();
        }
        ++row;
    }
    // Rows A, B and snapshots B, A grow to B, A, B, and the last B is removed here.
    if (row < m_rows.size()) { // names that changed their order leave their old rows behind
        beginRemoveRows(QModelIndex(), row, int(m_rows.size()) - 1);
        m_rows.erase(m_rows.begin() + row, m_rows.end());
        endRemoveRows();
    }
}

int StatsTableModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells have no children in a flat table.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int StatsTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant StatsTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= ColumnCount)
        return QVariant();
    const MetricSnapshot &s = m_rows.at(index.row());
    const int column = index.column();

    if (role == Qt::DisplayRole) {
        switch (column) {
        case Name:
            return s.name;
        case Type:
            switch (s.kind) {
            case 0:
                return QStringLiteral("Timing");
            case 1:
                return QStringLiteral("Counter");
            case 2:
                return QStringLiteral("Gauge");
            default:
                return QString();
            }
        case Count:
            return QString::number(s.count);
        case Last:
            // Blank without samples, since 0.0000 would look like a measured value.
            return s.count < 1 ? QString() : ms(s.last);
        case Avg:
            // Kind 2, the gauge, shows no average, though the raw role below still returns it.
            return s.kind == 2 ? QString() : ms(s.avg60s);
        case Min:
            return s.count < 1 ? QString() : ms(s.min60s);
        case Max:
            return s.count < 1 ? QString() : ms(s.max60s);
        case Rate:
            return QString::number(s.rate, 'f', 1);
        case Age:
            // The age is worked out at each request, by the same replaceable clock that the
            // snapshots use.
            return s.lastTimestamp == 0 ? QString()
                                        : ageText(StatsRegistry::now() - s.lastTimestamp);
        }
    } else if (role == Qt::TextAlignmentRole) {
        // Relies on the number columns from Count to Rate being consecutive.
        if (column >= Count && column <= Rate)
            return int(Qt::AlignRight | Qt::AlignVCenter);
    } else if (role == Qt::UserRole) {
        // Raw numbers allow comparing by size; as text, "10.0000" would come before "9.0000". Type
        // returns the name, so ordering by it follows the names.
        switch (column) {
        case Name:
        case Type:
            return s.name;
        case Count:
            return s.count;
        case Last:
            return s.last;
        case Avg:
            return s.avg60s;
        case Min:
            return s.min60s;
        case Max:
            return s.max60s;
        case Rate:
            return s.rate;
        case Age:
            return s.lastTimestamp;
        }
    }
    return QVariant();
}

QVariant StatsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    // The texts must stand in the order of the column values, because the section number is the
    // index.
    static const char *const headers[ColumnCount] = {
        "Name", "Type", "Count", "Last (ms)", "Avg (ms)", "Min (ms)", "Max (ms)", "Rate/s", "Age"};
    if (section < 0 || section >= ColumnCount)
        return QVariant();
    return QString::fromLatin1(headers[section]);
}

} // namespace morva
