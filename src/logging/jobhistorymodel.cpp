#include "logging/jobhistorymodel.h"

#include "logging/joblistloader.h"

#include <algorithm>

JobHistoryModel::JobHistoryModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_loader(std::make_unique<JobListLoader>())
{
    JobData::registerMetaType();
    connect(m_loader.get(), &JobListLoader::jobsChunk, this,
        [this](QList<JobData> *chunk, const QString &) { onJobsChunk(chunk); });
    connect(m_loader.get(), &JobListLoader::error, this, &JobHistoryModel::onError);
    connect(m_loader.get(), &JobListLoader::scanStarted, this, [this](int files) {
        if (isCurrentScan())
            emit scanStarted(files);
    });
    connect(m_loader.get(), &JobListLoader::dbOpened, this, [this](const QString &file, int rows) {
        if (isCurrentScan())
            emit dbOpened(file, rows);
    });
    connect(m_loader.get(), &JobListLoader::scanFinished, this, &JobHistoryModel::onScanFinished);
}

JobHistoryModel::~JobHistoryModel()
{
    m_loader->cancel();
}

void JobHistoryModel::scan(const QStringList &dbFiles, const JobHistoryFilter &filter, int pageSize)
{
    // A scan still running ends at its next page; what it hands over until then is dropped, since
    // a cancelled load delivers nothing more.
    m_loader->cancel();
    beginResetModel();
    m_rows.clear();
    m_jobCount = 0;
    m_files = dbFiles;
    m_filter = filter;
    m_pageSize = pageSize > 0 ? pageSize : DefaultPageSize;
    m_rowsRequested = m_pageSize;
    m_parked = false;
    m_finished = false;
    endResetModel();
    m_scan = m_loader->requestScan(dbFiles, m_pageSize, filter);
}

int JobHistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant JobHistoryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    if (!row.error.isEmpty()) {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return row.error;
        default:
            return {};
        }
    }
    if (role == Qt::UserRole)
        return QVariant::fromValue(row.job);
    return {};
}

Qt::ItemFlags JobHistoryModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // A failed file's line can be read but not picked.
    return isJob(index.row()) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
                              : Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

bool JobHistoryModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_parked && !m_finished;
}

void JobHistoryModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    m_parked = false;
    const int page = std::clamp(m_jobCount, m_pageSize, std::max(m_pageSize, LargestPage));
    m_rowsRequested += page;
    m_loader->resumeWithPage(page);
}

bool JobHistoryModel::isJob(int row) const
{
    return row >= 0 && row < m_rows.size() && m_rows.at(row).error.isEmpty();
}

JobData JobHistoryModel::job(int row) const
{
    return isJob(row) ? m_rows.at(row).job : JobData();
}

bool JobHistoryModel::isCurrentScan() const
{
    return m_loader->deliveringScan() == m_scan;
}

void JobHistoryModel::onJobsChunk(QList<JobData> *chunk)
{
    if (!chunk)
        return;
    if (!isCurrentScan()) {
        delete chunk;
        return;
    }
    QList<Row> rows;
    rows.reserve(chunk->size());
    for (JobData &job : *chunk)
        rows.append(Row{std::move(job), QString()});
    delete chunk;
    m_jobCount += int(rows.size());
    append(std::move(rows));
    // The loader waits until the view asks for more.
    m_parked = true;
}

void JobHistoryModel::onError(const QString &message)
{
    if (!isCurrentScan())
        return;
    append({Row{JobData(), message}});
}

void JobHistoryModel::onScanFinished(int totalJobsLoaded)
{
    if (!isCurrentScan())
        return;
    m_finished = true;
    m_parked = false;
    emit scanFinished(totalJobsLoaded);
}

void JobHistoryModel::append(QList<Row> rows)
{
    if (rows.isEmpty())
        return;
    const int first = int(m_rows.size());
    beginInsertRows(QModelIndex(), first, first + int(rows.size()) - 1);
    m_rows.append(std::move(rows));
    endInsertRows();
}
