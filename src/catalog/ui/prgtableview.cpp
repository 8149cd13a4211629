/*
 * Handles copy and Return or Enter itself and leaves the other keys to QTableView.
 */
#include "catalog/ui/prgtableview.h"

#include "catalog/cellselectiontext.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>

PRGTableView::PRGTableView(QWidget *parent)
    : QTableView(parent)
{
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
}

void PRGTableView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        const QModelIndexList selected = selectedIndexes();
        if (!selected.isEmpty())
            QApplication::clipboard()->setText(CellSelectionText::fromIndexes(selected));
        // The shortcut ends here even with nothing selected; the clipboard then keeps its content.
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        const QModelIndex current = currentIndex();
        // Emits the view's own signal, so slots connected to doubleClicked serve keyboard and
        // mouse alike.
        if (current.isValid())
            emit doubleClicked(current);
        return;
    }
    QTableView::keyPressEvent(event);
}
