/*
 * Handles the copy shortcut itself and hands other keys on, first to the signal's receivers and
 * then to QTableView.
 */
#include "catalog/ui/customjobtableview.h"

#include "catalog/cellselectiontext.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>

CustomJobTableVIew::CustomJobTableVIew(QWidget *parent)
    : QTableView(parent)
{
}

void CustomJobTableVIew::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        const QModelIndexList selected = selectedIndexes();
        if (!selected.isEmpty())
            QApplication::clipboard()->setText(CellSelectionText::fromIndexes(selected));
        return;
    }
    // Emitted before QTableView acts, so the index is the cell that was current before the key
    // moves it.
    emit onKeyPressed(event, currentIndex());
    QTableView::keyPressEvent(event);
}
