#include "plots/ui/multicurveplotsettingsdialog.h"

#include "core/translationmgr.h"
#include "core/utf8.h"

#include "ui_multicurveplotsettingsdialog.h"

#include <QTableWidgetItem>

MultiCurvePlotSettingsDialog::MultiCurvePlotSettingsDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(new Ui::MultiCurvePlotSettingsDialog)
    , m_translator(TranslationMgr::instance())
{
    m_ui->setupUi(this);
}

MultiCurvePlotSettingsDialog::~MultiCurvePlotSettingsDialog()
{
    delete m_ui;
}

void MultiCurvePlotSettingsDialog::setSelected(const QList<CJobResultPair> &pairs)
{
    m_selected = pairs;
}

void MultiCurvePlotSettingsDialog::setResults(const QList<CJobResultPair> &pairs)
{
    QTableWidget *table = m_ui->tableWidget;
    table->setRowCount(0);
    table->setRowCount(int(pairs.size()));
    table->setColumnWidth(0, 120);
    table->setColumnWidth(1, 160);
    table->setColumnWidth(2, 60);
    bool namesDiffer = false;
    for (int row = 0; row < pairs.size(); ++row) {
        CJobResultPair pair = pairs.at(row);
        m_translator->translateResultName(pair);
        auto *job = new QTableWidgetItem(pair.jobKey);
        job->setFlags(job->flags() | Qt::ItemIsUserCheckable);
        // Equal pairs: same job name and result name, whatever their other texts.
        job->setCheckState(m_selected.contains(pair) ? Qt::Checked : Qt::Unchecked);
        table->setItem(row, 0, job);
        table->setItem(row, 1, new QTableWidgetItem(morva::fromUtf8(pair.resultDisplayName)));
        table->setItem(row, 2, new QTableWidgetItem(morva::fromUtf8(pair.resultName)));
        namesDiffer = namesDiffer || pair.resultDisplayName != pair.resultName;
    }
    // Without translations the result's name would stand twice in a row.
    table->setColumnHidden(2, !namesDiffer);
}

void MultiCurvePlotSettingsDialog::on_chkSelectAll_stateChanged(int state)
{
    const Qt::CheckState check = state == Qt::Checked ? Qt::Checked : Qt::Unchecked;
    for (int row = 0; row < m_ui->tableWidget->rowCount(); ++row)
        m_ui->tableWidget->item(row, 0)->setCheckState(check);
}

void MultiCurvePlotSettingsDialog::on_tableWidget_clicked(const QModelIndex &index)
{
    const QTableWidget *table = m_ui->tableWidget;
    m_ui->lblJobResult->setText(table->item(index.row(), 0)->text() + QLatin1Char(':')
        + table->item(index.row(), 1)->text());
}

void MultiCurvePlotSettingsDialog::on_buttonBox_accepted()
{
    m_result.clear();
    const QTableWidget *table = m_ui->tableWidget;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 0)->checkState() != Qt::Checked)
            continue;
        CJobResultPair pair;
        pair.jobKey = table->item(row, 0)->text();
        pair.resultName = morva::toUtf8(table->item(row, 2)->text());
        m_result.append(pair);
    }
    emit settingsChanged(m_result);
}

void MultiCurvePlotSettingsDialog::done(int result)
{
    Q_UNUSED(result)
    on_buttonBox_accepted();
    QDialog::done(QDialog::Accepted);
}
