#include "plots/ui/resulttabletestform.h"

#include "ui_resulttabletestform.h"

ResultTableTestForm::ResultTableTestForm(QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::ResultTableTestForm)
{
    qRegisterMetaType<ResultTableTestForm *>();
    m_ui->setupUi(this);
}

ResultTableTestForm::~ResultTableTestForm()
{
    delete m_ui;
}

ResultTableView *ResultTableTestForm::tableView() const
{
    return m_ui->tableView;
}
