#pragma once
// Reading and clicking the rows of an item view as a user sees and clicks them. Header only (the
// fixture library has no widgets); GUI thread.

#include <QAbstractItemView>
#include <QStringList>
#include <QTest>

namespace itemviewrows {

// The display texts of column 0, row by row.
inline QStringList texts(const QAbstractItemView *view)
{
    QStringList out;
    const QAbstractItemModel *model = view->model();
    for (int r = 0; model && r < model->rowCount(); ++r)
        out << model->index(r, 0).data().toString();
    return out;
}

// A left click in the middle of row's cell in column 0.
inline void click(QAbstractItemView *view, int row)
{
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
        view->visualRect(view->model()->index(row, 0)).center());
}

} // namespace itemviewrows
