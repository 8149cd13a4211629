/*
 * Passes three texts between the caller and the fields of the generated form, unchecked and
 * untrimmed; the getters read the fields live, also after the dialog has closed.
 */
#include "catalog/ui/createjobdialog.h"

#include "ui_createjobdialog.h"

CreateJobDialog::CreateJobDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(new Ui::CreateJobDialog)
{
    m_ui->setupUi(this);
}

CreateJobDialog::~CreateJobDialog()
{
    // The widgets themselves are children of the dialog and go with QDialog.
    delete m_ui;
}

void CreateJobDialog::setEcu(QString ecu)
{
    m_ui->txtEcu->setText(ecu);
}

void CreateJobDialog::setVirtualName(QString virtualName)
{
    m_ui->txtVirtualName->setText(virtualName);
}

void CreateJobDialog::setComment(QString comment)
{
    m_ui->txtComment->setText(comment);
}

QString CreateJobDialog::ecu() const
{
    return m_ui->txtEcu->text();
}

QString CreateJobDialog::virtualName() const
{
    return m_ui->txtVirtualName->text();
}

QString CreateJobDialog::comment() const
{
    return m_ui->txtComment->text();
}
