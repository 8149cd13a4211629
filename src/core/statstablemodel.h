#pragma once
// The statistics window's table of metrics, one row per metric name. Lives on the GUI thread; a
// new snapshot list updates the rows in place (inserting and removing rows where names come and
// go), so the view keeps its scroll position and selection.

#include "core/metricsnapshot.h"

#include <QAbstractTableModel>
#include <QList>

namespace morva {

class StatsTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Name, Type, Count, Last, Avg, Min, Max, Rate, Age, ColumnCount };

    explicit StatsTableModel(QObject *parent = nullptr);

    void setSnapshots(const QList<MetricSnapshot> &snapshots);
    const QList<MetricSnapshot> &snapshots() const { return m_rows; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // "now" below 1 s, "<s>s ago" below a minute, else "<m>m ago".
    static QString ageText(qint64 ageMs);

private:
    QList<MetricSnapshot> m_rows;
};

} // namespace morva
