#pragma once
// A bare form holding one result table, for trying the table out on its own; nothing in the
// application opens it. GUI thread.

#include <QWidget>

namespace Ui {
class ResultTableTestForm;
}

class ResultTableView;

class ResultTableTestForm : public QWidget
{
    Q_OBJECT

public:
    explicit ResultTableTestForm(QWidget *parent = nullptr);
    ~ResultTableTestForm() override;

    ResultTableView *tableView() const;

private:
    Ui::ResultTableTestForm *m_ui;
};
