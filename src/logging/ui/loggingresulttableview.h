#pragma once
// The result table of the logging window: one checkable row per result of every listed job, the
// job and result records kept as item data, a sort and filter proxy in front, and logger presets
// applied to the rows (placeholders for preset jobs that are not listed). GUI thread only.

#include "core/cjob.h"
#include "core/unitsystem.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QTableView>

class QKeyEvent;
class QSortFilterProxyModel;
class QStandardItemModel;
class TranslationMgr;

class LoggingResultTableView : public QTableView
{
public:
    enum Column {
        SourceColumn = 0,
        JobColumn,
        ResultColumn,
        ResultNameColumn,
        ValueColumn,
        ColumnCount
    };

    explicit LoggingResultTableView(QWidget *parent = nullptr);
    ~LoggingResultTableView() override;

    // Empties the rows, restores the five header labels and appends each job unchecked.
    void setJobs(const QList<CJob> &jobs);
    // One row per result of job at the end; a preset placeholder is grey, italic and cannot be
    // checked with the mouse.
    void appendRow(const CJob &job, bool fromPreset);
    // The value cells of every row whose job is among jobs (keyed by job name, runs as
    // measured) from that job's result of the row's name, in the user's unit system; rows of
    // other jobs keep their values. The runs are kept: rows built later show the newest run of
    // their job, not the values of the job they are built from.
    void updateValues(const QHash<QString, JobPtr> &jobs);
    // The text of a value cell: the result (as measured) in the choice's units, followed by the
    // unit the conversion returned with the number.
    static QString valueText(
        const CJob &job, const CJobResult &result, const UnitSystem::Choice &choice);
    // Unchecks every row, then checks the first row (model order) matching each preset row by
    // job and result text, adding a placeholder for each preset row that matches none.
    void applyPreset(const QString &name);
    // The distinct (ECU, job) pairs of the last preset applied, in preset order.
    QList<CJob> presetJobs() const { return m_presetJobs; }
    // Rows, columns and header labels go until the next setJobs.
    void clear();
    // Case-insensitive regular expression over every column; empty shows all rows.
    void setFilterText(const QString &text);
    // Acts on rows added afterwards.
    void setTranslate(bool on) { m_translate = on; }
    bool translate() const { return m_translate; }
    // The item model behind the proxy (QTableView::model() is the proxy).
    QStandardItemModel *model() const { return m_itemModel; }
    QSortFilterProxyModel *proxy() const { return m_proxy; }

    // Checks or unchecks every row of the item model, hidden ones included.
    void setAllChecked(bool checked);

    // For a caller that must say why a value did not show: the times the rows were emptied
    // (setJobs, clear) and the value cells updateValues changed.
    quint64 rowsRebuilt() const { return m_rowsRebuilt; }
    quint64 valuesChanged() const { return m_valuesChanged; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void setHeaderLabels();

    QSortFilterProxyModel *m_proxy;
    QStandardItemModel *m_itemModel;
    TranslationMgr *m_translator;
    QList<CJob> m_presetJobs;
    // The newest run updateValues was handed of each job name (one a job, as many as the active
    // jobs' registry holds). The jobs rows are built from carry the run that set their shape,
    // often long gone; a rebuild that showed those would hide the newest values until the next
    // run of each job, if any comes.
    QHash<QString, JobPtr> m_newestRuns;
    bool m_translate = false;
    quint64 m_rowsRebuilt = 0;
    quint64 m_valuesChanged = 0;
};
