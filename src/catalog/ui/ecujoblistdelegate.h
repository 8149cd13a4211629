#pragma once
// Item delegate of the ECU job browser's job list: entries flagged at Qt::UserRole + 1 (the
// custom jobs) are drawn in the palette's link colour, and every entry is 1.5 text lines high.
// GUI thread only.

#include <QItemDelegate>

class EcuJobListDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    // The item data role that marks an entry for highlighting.
    static constexpr int HighlightRole = Qt::UserRole + 1;

    explicit EcuJobListDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
