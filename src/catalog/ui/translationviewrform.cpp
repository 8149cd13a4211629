/*
 * Joins the filter field, the Save button and the status line to the translation table, which does
 * the loading, filtering and saving itself. The table's signals and the button slots lead to
 * updateStatus, which rebuilds the status text and the Save button's state from the table's
 * counts.
 */
#include "catalog/ui/translationviewrform.h"
#include "ui_translationviewrform.h"

#include "catalog/ui/translationtableview.h"

#include <QFileInfo>
#include <QMessageBox>

TranslationViewrForm::TranslationViewrForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::TranslationViewrForm)
{
    // Creates the table, whose constructor loads the file, and connects the on_ slots by name:
    // renaming such a slot cuts its connection without a compile error.
    ui->setupUi(this);
    connect(ui->tableView, &TranslationTableView::dirtyStateChanged, this,
        &TranslationViewrForm::onDirtyStateChanged);
    connect(ui->tableView, &TranslationTableView::translationRejected, this,
        &TranslationViewrForm::onTranslationRejected);
    // The load ran inside setupUi, before the signals were connected, so the first status is
    // filled in by hand.
    updateStatus();
}

TranslationViewrForm::~TranslationViewrForm()
{
    delete ui;
}

TranslationTableView *TranslationViewrForm::tableView() const
{
    return ui->tableView;
}

void TranslationViewrForm::on_pushButton_clicked()
{
    ui->tableView->setFilterText(ui->lineEdit->text());
    // The table sends no signal when its filter changes, so the visible count is refreshed here.
    updateStatus();
}

void TranslationViewrForm::on_lineEdit_returnPressed()
{
    on_pushButton_clicked();
}

void TranslationViewrForm::on_btnSave_clicked()
{
    if (ui->tableView->modifiedRowCount() == 0)
        return;
    if (!ui->tableView->saveFile())
        return;
    updateStatus();
    QMessageBox::information(this, QStringLiteral("Save"),
        QStringLiteral("Translations saved successfully.\n"
                       "Use Translation Manager to regenerate .po / .qm files."),
        QMessageBox::Ok);
}

void TranslationViewrForm::onDirtyStateChanged()
{
    updateStatus();
}

void TranslationViewrForm::on_lineEdit_textChanged(const QString &text)
{
    // Filtering waits for Apply or Return: a large file would re-filter on every key.
    Q_UNUSED(text)
}

void TranslationViewrForm::updateStatus()
{
    const TranslationTableView *table = ui->tableView;
    // The path is set even when reading failed, hence the test of the row count as well.
    if (!table->filePath().isEmpty() && table->totalRows() != 0) {
        const QFileInfo file(table->filePath());
        QString status
            = QStringLiteral("File: %1  |  Folder: %2  |  Total rows: %3  |  Visible: %4")
                  .arg(file.fileName(), file.absolutePath())
                  .arg(table->totalRows())
                  .arg(table->visibleRowCount());
        if (table->modifiedRowCount() > 0)
            status += QStringLiteral("  |  Modified: %1").arg(table->modifiedRowCount());
        ui->lblStatus->setText(status);
    } else {
        ui->lblStatus->setText(QStringLiteral("No translation file loaded."));
    }
    ui->btnSave->setEnabled(table->modifiedRowCount() > 0);
}

void TranslationViewrForm::onTranslationRejected(const QString &message)
{
    // Rebuilding the status first keeps repeated refusals from piling message upon message; the
    // next updateStatus clears the message again.
    updateStatus();
    ui->lblStatus->setText(message + QStringLiteral("  |  ") + ui->lblStatus->text());
}
