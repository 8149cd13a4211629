#pragma once
// The result table of a job window: one row per result with its name, unit and latest value, and
// a check box per row with which the user picks the results that get a plot. The rows and texts
// come from an embedded ResultTable; the view only shows them. GUI thread.

#include "core/cjob.h"
#include "core/cjobresult.h"
#include "plots/resulttable.h"

#include <QTableView>

class ResultTableModel;

class ResultTableView : public QTableView
{
    Q_OBJECT

public:
    explicit ResultTableView(QWidget *parent = nullptr);
    ~ResultTableView() override;

    // New rows from the job, all unchecked; the embedded model replaces any proxy the owner set.
    void resetModel(CJob &job);
    void updateJobResults(const CJob &job, bool onlyValues);
    void updateResultsTable(CJobResult *result, int row, bool onlyValues);
    void setJob(CJob &job);
    int rowCount() const;
    void refresh(bool valuesOnly);
    void clearModel();
    // The embedded model, also while a proxy is set on the view.
    ResultTableModel *tableModel();
    // The width that shows the name and unit columns as they are and the whole value column.
    int widthForAllColumns() const;
    int valueColumnWidth() const;
    // Narrows the name column (to MinimumNameWidth at the least) so the value column fits the view.
    void narrowNameColumnToShowValues();
    static constexpr int MinimumNameWidth = 60;

    static const char CheckBoxStyleSheet[];

private:
    ResultTable m_table;
};
