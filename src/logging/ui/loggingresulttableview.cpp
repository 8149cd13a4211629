/*
 * Builds and refreshes a sortable, filterable table of job results on a QStandardItemModel. Rows
 * come from appendRow, which setJobs calls for each job and applyPreset for preset rows that match
 * nothing listed. updateValues then rewrites value cells in place, finding them by job and result
 * text, and remembers the runs for rows built later. Row loops work on the item model, whose order
 * sorting and filtering leave alone; keyPressEvent goes through the proxy instead, because the
 * selection is made of proxy indexes.
 */
#include "logging/ui/loggingresulttableview.h"

#include "core/cjobresultpair.h"
#include "logging/dataloggerset.h"
#include "logging/dataloggerutils.h"
#include "core/morvalog.h"
#include "core/translationmgr.h"

#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

namespace {

const char *const LoggingResultTableViewLog = "logrestable";

void markAsPlaceholder(QStandardItem *item)
{
    QFont font = item->font();
    font.setItalic(true);
    item->setFont(font);
    item->setForeground(QColor(Qt::gray));
}

// Exact, case-sensitive match; of two results with the same name the first wins, and nullptr means
// none. The pointer leads into job.results, so use it only while job lives and its results stay
// unchanged.
const CJobResult *resultNamed(const CJob &job, const std::string &name)
{
    for (const CJobResult &result : job.results) {
        if (result.name == name)
            return &result;
    }
    return nullptr;
}

} // namespace

LoggingResultTableView::LoggingResultTableView(QWidget *parent)
    : QTableView(parent)
    , m_proxy(new QSortFilterProxyModel(this))
    , m_itemModel(new QStandardItemModel(this))
    , m_translator(TranslationMgr::instance())
{
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(20);
    verticalHeader()->hide();
    horizontalHeader()->setCascadingSectionResizes(true);
    horizontalHeader()->setStretchLastSection(true);
    setWordWrap(true);
    // Until the user clicks a header the rows keep the order in which they were added, which is
    // also the order of the logged columns.
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    setSortingEnabled(true);

    m_itemModel->setColumnCount(ColumnCount);
    setHeaderLabels();
    m_proxy->setSourceModel(m_itemModel);
    m_proxy->setFilterKeyColumn(-1);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    setModel(m_proxy);
    resizeColumnsToContents();
}

LoggingResultTableView::~LoggingResultTableView() = default;

void LoggingResultTableView::setHeaderLabels()
{
    m_itemModel->setHorizontalHeaderLabels({QStringLiteral("Source"), QStringLiteral("Job"),
        QStringLiteral("Result"), QStringLiteral("Result name"), QStringLiteral("Value")});
}

QString LoggingResultTableView::valueText(
    const CJob &job, const CJobResult &result, const UnitSystem::Choice &choice)
{
    // Text and binary results show their text (a unit result the unit its value is shown in);
    // every other format its numeric view, so integer and byte results show their value.
    if (result.format == CJobResult::FormatText)
        return UnitSystem::unitTextShown(job, result, choice);
    if (result.format == CJobResult::FormatBinary)
        return result.text;
    // Example: a converted value of 12.5 with unit "V" reads "12.5 V"; without a unit it reads
    // "12.5", with no trailing space.
    const UnitSystem::Value shown = UnitSystem::convert(result, choice);
    const QString number = QStringLiteral("%1").arg(shown.value);
    return shown.unit.isEmpty() ? number : number + QLatin1Char(' ') + shown.unit;
}

void LoggingResultTableView::updateValues(const QHash<QString, JobPtr> &jobs)
{
    // Null runs are skipped, so a job handed over without a run keeps the one remembered before.
    // Jobs without a row are remembered too: appendRow looks them up when it builds rows for them.
    for (auto it = jobs.cbegin(); it != jobs.cend(); ++it) {
        if (it.value())
            m_newestRuns.insert(it.key(), it.value());
    }
    const UnitSystem::Choice choice = UnitSystem::current();
    const int rows = m_itemModel->rowCount();
    for (int row = 0; row < rows; ++row) {
        const QStandardItem *jobItem = m_itemModel->item(row, JobColumn);
        const QStandardItem *resultItem = m_itemModel->item(row, ResultColumn);
        QStandardItem *valueItem = m_itemModel->item(row, ValueColumn);
        if (!jobItem || !resultItem || !valueItem)
            continue;
        // value() gives a null pointer for a job that is not among jobs, and such a row keeps its
        // text. The key is the text of the job cell, so that cell must go on showing the plain job
        // name.
        const JobPtr job = jobs.value(jobItem->text());
        if (!job)
            continue;
        const CJobResult *result = resultNamed(*job, resultItem->text().toStdString());
        if (!result)
            continue;
        const QString text = valueText(*job, *result, choice);
        if (valueItem->text() != text) {
            valueItem->setText(text);
            ++m_valuesChanged;
        }
    }
}

void LoggingResultTableView::setJobs(const QList<CJob> &jobs)
{
    // Clearing also drops the columns and header labels, so both are set again before rows are
    // appended. Preset placeholders go as well, while m_newestRuns stays and supplies values for
    // the new rows.
    m_itemModel->clear();
    ++m_rowsRebuilt;
    m_itemModel->setColumnCount(ColumnCount);
    setHeaderLabels();
    for (const CJob &job : jobs)
        appendRow(job, false);
}

// Grows the model by the job's result count, then fills the new rows. The copies kept under
// Qt::UserRole are of the job and result passed in, even when the value cell shows a newer run. A
// job without results adds no row.
void LoggingResultTableView::appendRow(const CJob &job, bool fromPreset)
{
    const QString jobName = job.getName();
    MLOG_DEBUG(LoggingResultTableViewLog, QStringLiteral(">appendRow:%1").arg(jobName));
    const int offset = m_itemModel->rowCount();
    MLOG_DEBUG(LoggingResultTableViewLog, QStringLiteral("offset rowCount:%1").arg(offset));
    const int count = job.getResultCount();
    if (m_itemModel->columnCount() < ColumnCount)
        m_itemModel->setColumnCount(ColumnCount);
    // With 3 rows present and 2 results the model grows to 5 rows, and the loop fills rows 3 and
    // 4.
    m_itemModel->setRowCount(offset + count);

    const QString ecu = QString::fromStdString(job.ecuName);
    const QVariant jobData = QVariant::fromValue(job);
    const JobPtr newest = m_newestRuns.value(jobName);
    const UnitSystem::Choice choice = UnitSystem::current();
    for (int i = 0; i < count; ++i) {
        const int row = offset + i;
        const CJobResult &result = job.resultAt(i);
        const QString resultName = QString::fromStdString(result.name);
        const QVariant resultData = QVariant::fromValue(result);

        auto *source = new QStandardItem(ecu);
        source->setCheckable(true);
        source->setCheckState(Qt::Unchecked);
        auto *jobItem = new QStandardItem(jobName);
        jobItem->setData(jobData, Qt::UserRole);
        auto *resultItem = new QStandardItem(resultName);
        resultItem->setData(resultData, Qt::UserRole);
        MLOG_DEBUG(LoggingResultTableViewLog,
            QStringLiteral("setData: %1,%2 %3").arg(row).arg(int(ResultColumn)).arg(resultName));

        CJobResultPair pair;
        pair.resultName = result.name;
        if (m_translate && m_translator)
            m_translator->translateResultName(pair);
        const QString displayName = QString::fromStdString(pair.resultDisplayName);
        auto *nameItem = new QStandardItem(displayName);
        nameItem->setData(resultData, Qt::UserRole);
        MLOG_DEBUG(LoggingResultTableViewLog,
            QStringLiteral("setData: %1,%2 %3")
                .arg(row)
                .arg(int(ResultNameColumn))
                .arg(displayName));

        // The newest run shown of the job when there is one (see m_newestRuns).
        const CJobResult *shown = newest ? resultNamed(*newest, result.name) : nullptr;
        // Job and result are switched together, so that valueText gets a result with the run it
        // belongs to. When the newest run has no result of this name, both fall back to the record
        // passed in.
        auto *valueItem
            = new QStandardItem(valueText(shown ? *newest : job, shown ? *shown : result, choice));

        if (fromPreset) {
            for (QStandardItem *item : {source, jobItem, resultItem, nameItem, valueItem})
                markAsPlaceholder(item);
            source->setFlags(source->flags() & ~Qt::ItemIsUserCheckable);
            nameItem->setCheckable(false);
        }
        m_itemModel->setItem(row, SourceColumn, source);
        m_itemModel->setItem(row, JobColumn, jobItem);
        m_itemModel->setItem(row, ResultColumn, resultItem);
        m_itemModel->setItem(row, ResultNameColumn, nameItem);
        m_itemModel->setItem(row, ValueColumn, valueItem);
    }
    // The value column is left out because it is the last one and stretches over the remaining
    // width.
    for (int column = SourceColumn; column < ValueColumn; ++column)
        resizeColumnToContents(column);
    horizontalHeader()->setStretchLastSection(true);
    MLOG_DEBUG(LoggingResultTableViewLog, QStringLiteral("<appendRow:%1").arg(jobName));
}

void LoggingResultTableView::setAllChecked(bool checked)
{
    const Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
    for (int row = 0; row < m_itemModel->rowCount(); ++row) {
        if (QStandardItem *item = m_itemModel->item(row, SourceColumn))
            item->setCheckState(state);
    }
}

// Loads the presets afresh on each call and takes the rows of the named one in order. Example: a
// preset asks for R1 and R2 of one job and only R1 is listed; R1's row is checked, R2 gets an
// unchecked grey row at the end, and the job goes into m_presetJobs once.
void LoggingResultTableView::applyPreset(const QString &name)
{
    DataLoggerSet set;
    DataLoggerUtils::load(&set);
    const QVariantList rows = set.preset(name);

    setAllChecked(false);
    m_presetJobs.clear();

    for (const QVariant &presetRow : rows) {
        QString ecu, job, result;
        DataLoggerSet::readRow(presetRow, &ecu, &job, &result);

        CJob presetJob(ecu.toStdString(), job.toStdString());
        if (!m_presetJobs.contains(presetJob))
            m_presetJobs.append(presetJob);

        bool matched = false;
        for (int row = 0; row < m_itemModel->rowCount(); ++row) {
            const QStandardItem *jobItem = m_itemModel->item(row, JobColumn);
            const QStandardItem *resultItem = m_itemModel->item(row, ResultColumn);
            // The ECU is not compared: a row with the same job and result text matches whatever
            // its source cell says. Both comparisons are case-sensitive.
            if (jobItem && resultItem && jobItem->text() == job && resultItem->text() == result) {
                m_itemModel->item(row, SourceColumn)->setCheckState(Qt::Checked);
                matched = true;
                break;
            }
        }
        if (!matched) {
            CJob placeholder(ecu.toStdString(), job.toStdString());
            CJobResult placeholderResult;
            placeholderResult.name = result.toStdString();
            placeholder.addResult(placeholderResult);
            appendRow(placeholder, true);
        }
    }
}

void LoggingResultTableView::clear()
{
    m_itemModel->clear();
    ++m_rowsRebuilt;
}

void LoggingResultTableView::setFilterText(const QString &text)
{
    // The case option is set on the expression itself, because the proxy takes over the options of
    // the expression it is given. While "rpm(" is being typed the pattern is invalid, so no row
    // shows until the bracket is closed.
    QRegularExpression expression(text, QRegularExpression::CaseInsensitiveOption);
    // A pattern that does not compile matches nothing (without a warning for every cell).
    if (!expression.isValid())
        expression = QRegularExpression(QStringLiteral("(?!)"));
    // The columns keep their widths: measured again on every key, they cost the typing more than
    // the filtering itself.
    m_proxy->setFilterRegularExpression(expression);
}

void LoggingResultTableView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Space) {
        QTableView::keyPressEvent(event);
        return;
    }
    // This class's own model() returns the item model, while the selected indexes belong to the
    // proxy; the qualified call gets the model they fit.
    QAbstractItemModel *shown = QTableView::model();
    // Persistent: a sort by the check column may move rows while they are toggled.
    QList<QPersistentModelIndex> rows;
    if (selectionModel()) {
        for (const QModelIndex &index : selectionModel()->selectedRows(SourceColumn))
            rows.append(index);
    }
    for (const QPersistentModelIndex &index : rows) {
        if (!index.isValid())
            continue;
        // Each row flips its own state, so a mixed selection is inverted, not made uniform.
        const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        shown->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
    event->accept();
}
