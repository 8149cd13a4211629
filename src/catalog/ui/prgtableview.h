#pragma once
// The read-only, whole-row table view of the .prg table window: the copy shortcut copies the
// selected cells, Return or Enter acts as a double click on the current row. GUI thread only.

#include <QTableView>

class PRGTableView : public QTableView
{
    Q_OBJECT

public:
    explicit PRGTableView(QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
