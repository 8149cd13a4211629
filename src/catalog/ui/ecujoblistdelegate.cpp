/*
 * Recolours flagged entries in a copy of the style option and leaves the drawing to QItemDelegate;
 * the row height comes from the view's font alone.
 */
#include "catalog/ui/ecujoblistdelegate.h"

#include <QFontMetrics>

EcuJobListDelegate::EcuJobListDelegate(QObject *parent)
    : QItemDelegate(parent)
{
}

void EcuJobListDelegate::paint(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem flagged(option);
    if (index.data(HighlightRole).toBool()) {
        for (QPalette::ColorGroup group :
            {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            const QBrush link(flagged.palette.color(group, QPalette::Link));
            // Only Text is replaced: a selected row is drawn with HighlightedText and keeps its
            // usual colour.
            flagged.palette.setBrush(group, QPalette::Text, link);
        }
    }
    QItemDelegate::paint(painter, flagged, index);
}

QSize EcuJobListDelegate::sizeHint(
    const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QItemDelegate::sizeHint(option, index);
    // Rounded down: a font height of 17 gives 25, not 25.5.
    size.setHeight(int(QFontMetrics(option.font).height() * 1.5));
    return size;
}
