/*
 * Accepting copies the editor's text into m_argument before the dialog closes, while rejecting
 * leaves the constructor's argument there, so getArgument needs no look at the dialog's result
 * code.
 */
#include "catalog/ui/jobargumentdialog.h"

#include "ui_jobargumentdialog.h"

JobArgumentDialog::JobArgumentDialog(QWidget *parent, QString argument)
    : QDialog(parent)
    , m_ui(new Ui::JobArgumentDialog)
    , m_argument(argument)
{
    m_ui->setupUi(this);
    m_ui->textEdit->setPlainText(argument);
}

JobArgumentDialog::~JobArgumentDialog()
{
    delete m_ui;
}

QString JobArgumentDialog::getArgument() const
{
    return m_argument;
}

void JobArgumentDialog::reject()
{
    QDialog::reject();
}

void JobArgumentDialog::accept()
{
    m_argument = m_ui->textEdit->toPlainText();
    QDialog::accept();
}
