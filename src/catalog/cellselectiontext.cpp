/*
 * Sorts the selected indexes, then joins their display texts in one pass that looks one index
 * ahead.
 */
#include "catalog/cellselectiontext.h"

#include <QModelIndex>

#include <algorithm>

QString CellSelectionText::fromIndexes(QModelIndexList indexes)
{
    std::sort(indexes.begin(), indexes.end(), [](const QModelIndex &a, const QModelIndex &b) {
        return a.row() != b.row() ? a.row() < b.row() : a.column() < b.column();
    });
    QString text;
    for (int i = 0; i < indexes.size(); ++i) {
        text += indexes.at(i).data(Qt::DisplayRole).toString();
        // Unselected cells leave no gap: columns 0 and 2 of one row stand one tab apart.
        const bool rowEnds
            = i + 1 == indexes.size() || indexes.at(i + 1).row() != indexes.at(i).row();
        text += rowEnds ? QLatin1Char('\n') : QLatin1Char('\t');
    }
    return text;
}
