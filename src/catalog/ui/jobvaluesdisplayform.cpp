/*
 * Builds the widget from its generated form class and deletes that form object with it.
 */
#include "catalog/ui/jobvaluesdisplayform.h"

#include "ui_jobvaluesdisplayform.h"

JobValuesDisplayForm::JobValuesDisplayForm(QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::JobValuesDisplayForm)
{
    m_ui->setupUi(this);
}

JobValuesDisplayForm::~JobValuesDisplayForm()
{
    delete m_ui;
}
