#include "core/jobqueuetablemodel.h"
#include "core/utf8.h"

#include "core/jobqueue.h"
#include "core/statsregistry.h"
#include "core/statstablemodel.h"

#include <QSet>

namespace morva {

namespace {

using morva::fromUtf8;

bool sameShown(const CJob &a, const CJob &b)
{
    return a.argument == b.argument && a.requestorId == b.requestorId
        && a.results.size() == b.results.size() && a.lastExecTime == b.lastExecTime
        && a.jobName == b.jobName && a.virtualName == b.virtualName;
}

} // namespace

JobQueueTableModel::JobQueueTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void JobQueueTableModel::setJobs(const QList<CJob> &jobs)
{
    QSet<QString> keys;
    for (const CJob &job : jobs)
        keys.insert(JobQueue::getKey(job));
    for (int row = int(m_rows.size()) - 1; row >= 0; --row) {
        if (!keys.contains(JobQueue::getKey(m_rows.at(row)))) {
            beginRemoveRows(QModelIndex(), row, row);
            m_rows.removeAt(row);
            endRemoveRows();
        }
    }
    int row = 0;
    for (const CJob &job : jobs) {
        if (row < m_rows.size() && JobQueue::getKey(m_rows.at(row)) == JobQueue::getKey(job)) {
            if (!sameShown(m_rows.at(row), job)) {
                m_rows[row] = job;
                emit dataChanged(index(row, 0), index(row, ColumnCount - 1), {Qt::DisplayRole});
            }
        } else {
            beginInsertRows(QModelIndex(), row, row);
            m_rows.insert(row, job);
            endInsertRows();
        }
        ++row;
    }
    if (row < m_rows.size()) {
        beginRemoveRows(QModelIndex(), row, int(m_rows.size()) - 1);
        m_rows.erase(m_rows.begin() + row, m_rows.end());
        endRemoveRows();
    }
}

int JobQueueTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int JobQueueTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant JobQueueTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= ColumnCount)
        return QVariant();
    const CJob &job = m_rows.at(index.row());
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case Ecu:
            return fromUtf8(job.ecuName);
        case JobName:
            return fromUtf8(job.jobName);
        case VirtualName:
            return fromUtf8(job.virtualName);
        case Argument:
            return fromUtf8(job.argument);
        case Requestor:
            return fromUtf8(job.requestorId);
        case Results:
            return QString::number(job.getResultCount());
        case LastExec:
            return job.lastExecTime == 0
                ? QString(QChar(0x2014))
                : StatsTableModel::ageText(StatsRegistry::now() - job.lastExecTime);
        }
    } else if (role == Qt::TextAlignmentRole && index.column() == Results) {
        return int(Qt::AlignRight | Qt::AlignVCenter);
    }
    return QVariant();
}

QVariant JobQueueTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    static const char *const headers[ColumnCount] = {"ECU (prgName)", "Job Name", "Virtual Name",
        "Argument", "Requestor", "Results", "Last Exec"};
    if (section < 0 || section >= ColumnCount)
        return QVariant();
    return QString::fromLatin1(headers[section]);
}

} // namespace morva
