#include "plots/ui/resulttableview.h"

#include "core/morvalog.h"
#include "plots/resulttablemodel.h"

#include <QHeaderView>

ResultTableView::ResultTableView(QWidget *parent)
    : QTableView(parent)
{
    setModel(m_table.model());
    horizontalHeader()->setCascadingSectionResizes(true);
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->setVisible(false);
    MLOG_DEBUG("resultTableView", "resultTableView()");
}

ResultTableView::~ResultTableView()
{
    // The view must let go of the model before the table that owns it goes.
    setModel(nullptr);
}

void ResultTableView::resetModel(CJob &job)
{
    m_table.resetModel(job);
    if (model() != m_table.model())
        setModel(m_table.model());
}

void ResultTableView::updateJobResults(CJob &job, bool onlyValues)
{
    m_table.updateJobResults(job, onlyValues);
}

void ResultTableView::updateResultsTable(CJobResult *result, int row, bool onlyValues)
{
    m_table.updateResultsTable(result, row, onlyValues);
}

void ResultTableView::setJob(CJob &job)
{
    m_table.setJob(job);
}

int ResultTableView::rowCount() const
{
    return m_table.rowCount();
}

void ResultTableView::refresh(bool valuesOnly)
{
    m_table.refresh(valuesOnly);
}

void ResultTableView::clearModel()
{
    m_table.clearModel();
}

ResultTableModel *ResultTableView::tableModel()
{
    return m_table.model();
}
