#include "plots/ui/resulttableview.h"

#include "core/morvalog.h"
#include "plots/resulttablemodel.h"

#include <QHeaderView>
#include <QScrollBar>

ResultTableView::ResultTableView(QWidget *parent)
    : QTableView(parent)
{
    setModel(m_table.model());
    horizontalHeader()->setCascadingSectionResizes(true);
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->setVisible(false);
    // The style draws an empty check box in the window's own dark tones, invisible on a dark
    // theme: a grey frame and the accent colour when ticked read on dark and light bases alike.
    setStyleSheet(QString::fromLatin1(CheckBoxStyleSheet));
    MLOG_DEBUG("resultTableView", "resultTableView()");
}

const char ResultTableView::CheckBoxStyleSheet[]
    = "QTableView::indicator { width: 12px; height: 12px; border: 1px solid #8a8d94; "
      "border-radius: 2px;"
      " background: palette(base); }"
      "QTableView::indicator:checked { background: #E0A85F; border-color: #E0A85F; }"
      "QTableView::indicator:hover { border-color: #569CD6; }";

int ResultTableView::valueColumnWidth() const
{
    // As wide as its widest text or its header; stretched last, it is never narrower than a
    // section's default size.
    const QHeaderView *header = horizontalHeader();
    return qMax(
        qMax(sizeHintForColumn(2), header->sectionSizeHint(2)), header->defaultSectionSize());
}

int ResultTableView::widthForAllColumns() const
{
    int width = 2 * frameWidth();
    for (int col = 0; col < 2 && col < horizontalHeader()->count(); ++col)
        width += columnWidth(col);
    width += valueColumnWidth();
    if (verticalScrollBar()->isVisible() || verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn)
        width += verticalScrollBar()->sizeHint().width();
    return width;
}

void ResultTableView::narrowNameColumnToShowValues()
{
    const int room = viewport()->width() - columnWidth(1) - valueColumnWidth();
    if (columnWidth(0) > room)
        setColumnWidth(0, qMax(room, MinimumNameWidth));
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

void ResultTableView::updateJobResults(const CJob &job, bool onlyValues)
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
