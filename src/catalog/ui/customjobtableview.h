#pragma once
// The table of a custom job's argument items in the custom-job form: it reports every key press
// (with the current index) so the form can remove items, and copies the selection on the copy
// shortcut. GUI thread only.

#include <QModelIndex>
#include <QTableView>

class QKeyEvent;

class CustomJobTableVIew : public QTableView
{
    Q_OBJECT

public:
    explicit CustomJobTableVIew(QWidget *parent = nullptr);

signals:
    void onKeyPressed(QKeyEvent *e, QModelIndex index);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
