#pragma once
// The statistics window's table of the jobs in the job queue. Lives on the GUI thread; a new list
// updates the rows in place (inserting and removing rows where jobs come and go), so the view
// keeps its scroll position and selection.

#include "core/cjob.h"

#include <QAbstractTableModel>
#include <QList>

namespace morva {

class JobQueueTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Ecu, JobName, VirtualName, Argument, Requestor, Results, LastExec, ColumnCount };

    explicit JobQueueTableModel(QObject *parent = nullptr);

    void setJobs(const QList<CJob> &jobs);
    const QList<CJob> &jobs() const { return m_rows; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<CJob> m_rows;
};

} // namespace morva
