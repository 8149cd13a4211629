#include "sources/ui/plxconfigform.h"

#include "sources/configfilewatcher.h"

#include "ui_plxconfigform.h"

#include <QEvent>
#include <QMessageBox>
#include <QStandardItemModel>

PLXConfigForm::PLXConfigForm(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::PLXConfigForm>())
{
    ui->setupUi(this);
    m_model = new QStandardItemModel(this);
    ui->listView->setModel(m_model);

    m_manager.reload();
    ui->listView->installEventFilter(this);
    fillList();
    if (m_model->rowCount() > 0) {
        ui->listView->setCurrentIndex(m_model->index(0, 0));
        showConfig(m_model->index(0, 0));
    }

    m_watcher = new ConfigFileWatcher({m_manager.configFilePath(), m_manager.defsFilePath()}, this);
    connect(m_watcher, &ConfigFileWatcher::changed, this, &PLXConfigForm::refreshFromDisk);
}

PLXConfigForm::~PLXConfigForm() = default;

bool PLXConfigForm::eventFilter(QObject *watched, QEvent *event)
{
    // Moving the selection with the keyboard shows the sensor reached.
    if (watched == ui->listView && event->type() == QEvent::KeyRelease)
        showConfig(ui->listView->currentIndex());
    return QWidget::eventFilter(watched, event);
}

void PLXConfigForm::on_listView_entered(const QModelIndex &index)
{
    showConfig(index);
}

void PLXConfigForm::on_listView_clicked(const QModelIndex &index)
{
    showConfig(index);
}

void PLXConfigForm::on_comboBox_activated(int index)
{
    const QModelIndex current = ui->listView->currentIndex();
    const auto *conf = current.data(ConfRole).value<PLXSensorConf *>();
    if (!conf)
        return;
    const int row = current.row();
    const int column = current.column();
    // A failed write is logged by the manager; the reload then shows the unit the file still holds.
    m_manager.updateSensorConf(conf, index);
    m_manager.reload();
    fillList();
    showConfig(m_model->index(row, column));
    ui->listView->setCurrentIndex(m_model->index(row, 0));
    ui->listView->setFocus();
}

void PLXConfigForm::on_btnDeleteConfig_clicked()
{
    const QMessageBox::StandardButton answer = QMessageBox::question(this, tr("Delete config"),
        tr("Delete %1?\n\nThe unit chosen for every sensor is lost. A running PLX source writes a "
           "new "
           "file from its next frame, with the first unit of every sensor.")
            .arg(m_manager.configFilePath()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    m_manager.deleteConfigFile();
    m_manager.reload();
    fillList();
}

void PLXConfigForm::fillList()
{
    m_model->clear();
    for (PLXSensorConf *conf : m_manager.configs()) {
        const PLXSensorDefinition *def = m_manager.definitions().value(conf->address);
        // Without a definition the sensor goes by the name the PLX source gives it.
        const QString name = def ? def->name : QStringLiteral("Sensor_%1").arg(conf->address);
        auto *item = new QStandardItem(QStringLiteral("%1 #%2").arg(name).arg(conf->instance));
        item->setData(QVariant::fromValue(conf), ConfRole);
        item->setEditable(false);
        m_model->appendRow(item);
    }
}

void PLXConfigForm::showConfig(const QModelIndex &index)
{
    const auto *conf = index.data(ConfRole).value<PLXSensorConf *>();
    if (!conf)
        return;
    ui->comboBox->clear();
    if (const PLXSensorDefinition *def = m_manager.definitions().value(conf->address)) {
        // A unit's position in the list is its unit index: definitions list units by number.
        for (const auto &unit : def->units)
            ui->comboBox->addItem(unit.first, unit.second);
    }
    ui->lblInstance->setText(QString::number(conf->instance));
    ui->lblSensorAddress->setText(QString::number(conf->address));
    ui->lblUnitNum->setText(QString::number(conf->unitNum));
    ui->comboBox->setCurrentIndex(conf->unitNum < ui->comboBox->count() ? conf->unitNum : -1);
}

void PLXConfigForm::refreshFromDisk()
{
    const int row = ui->listView->currentIndex().row();
    m_manager.reload();
    fillList();
    if (m_model->rowCount() == 0)
        return;
    const QModelIndex index = m_model->index(qBound(0, row, m_model->rowCount() - 1), 0);
    ui->listView->setCurrentIndex(index);
    showConfig(index);
}
