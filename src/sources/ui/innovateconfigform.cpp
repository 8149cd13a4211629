#include "sources/ui/innovateconfigform.h"

#include "sources/configfilewatcher.h"
#include "sources/innovatemtsextconfig.h"
#include "sources/sensordef.h"

#include "ui_innovateconfigform.h"

#include <QEvent>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QtDebug>

InnovateConfigForm::InnovateConfigForm(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::InnovateConfigForm>())
{
    qRegisterMetaType<InputConfigItem *>("InputConfigItem*");
    ui->setupUi(this);
    m_model = new QStandardItemModel(this);
    ui->listView->setModel(m_model);
    connect(ui->cmbInputType, &QComboBox::textActivated, this,
        &InnovateConfigForm::on_cmbInputType_activated);
    connect(
        ui->cmbUnit, &QComboBox::textActivated, this, &InnovateConfigForm::on_cmbUnit_activated);

    m_config = InnovateMTSExtConfig::instance();
    m_config->load();
    ui->listView->installEventFilter(this);
    fillConfigList();
    if (m_model->rowCount() > 0) {
        ui->listView->setCurrentIndex(m_model->index(0, 0));
        on_listView_clicked(m_model->index(0, 0));
    }

    m_watcher = new ConfigFileWatcher(
        {m_config->inputConfigsPath(), m_config->sensorDefsPath(), m_config->deviceDefsPath()},
        this);
    connect(m_watcher, &ConfigFileWatcher::changed, this, &InnovateConfigForm::refreshFromDisk);
}

InnovateConfigForm::~InnovateConfigForm() = default;

bool InnovateConfigForm::eventFilter(QObject *watched, QEvent *event)
{
    // Moving the selection with the keyboard shows the input reached.
    if (watched == ui->listView && event->type() == QEvent::KeyRelease)
        on_listView_clicked(ui->listView->currentIndex());
    return QWidget::eventFilter(watched, event);
}

InputConfigItem *InnovateConfigForm::itemAt(int row) const
{
    return m_model->index(row, 0).data(ItemRole).value<InputConfigItem *>();
}

void InnovateConfigForm::on_listView_clicked(const QModelIndex &index)
{
    const InputConfigItem *item = itemAt(index.row());
    if (!index.isValid() || !item)
        return;
    m_currentRow = index.row();
    ui->cmbInputType->clear();
    ui->cmbUnit->clear();

    QStringList functions;
    if (const DeviceDef *def = m_config->deviceDefs().value(item->devType))
        functions = def->functions.value(item->number);
    else
        qWarning("DEF IS NULL !!");
    if (functions.isEmpty())
        functions << item->sensorFunc;
    for (const QString &function : functions)
        ui->cmbInputType->addItem(function, function);
    ui->cmbInputType->setCurrentIndex(
        ui->cmbInputType->findText(item->sensorFunc, Qt::MatchExactly | Qt::MatchCaseSensitive));

    fillUnitsCombo(item->sensorFunc, m_converter.unitName(item->unitNum));
    showRange();
}

void InnovateConfigForm::showRange()
{
    // The measuring range of the shown function, in the unit shown when the definition's own unit
    // converts to it, else in the definition's own unit.
    ui->lblMinVal->clear();
    ui->lblMaxVal->clear();
    const SensorDef *def = m_config->sensorDef(ui->cmbInputType->currentText());
    if (!def)
        return;
    const QString shown = ui->cmbUnit->currentText();
    const int shownNum = m_converter.findUnitNum(shown);
    const bool converts = def->unitNum >= 0 && shownNum >= 0 && shownNum != def->unitNum
        && m_converter.canConvert(def->unitNum, shownNum);
    const auto text = [&](float value) {
        const double v
            = converts ? m_converter.convert(def->unitNum, shownNum, value) : double(value);
        const QString unit = converts ? shown : def->unit;
        const QString number = QString::number(v, 'g', 4);
        return unit.isEmpty() ? number : QStringLiteral("%1 %2").arg(number, unit);
    };
    ui->lblMinVal->setText(text(def->min));
    ui->lblMaxVal->setText(text(def->max));
}

void InnovateConfigForm::on_listView_entered(const QModelIndex &index)
{
    on_listView_clicked(index);
}

void InnovateConfigForm::fillUnitsCombo(const QString &inputType)
{
    ui->cmbUnit->clear();
    const SensorDef *def = m_config->sensorDef(inputType);
    if (!def)
        return;
    const QStringList units = m_converter.groupUnits(m_converter.unitGroup(def->unitNum));
    if (units.isEmpty() && !def->unit.isEmpty())
        ui->cmbUnit->addItem(def->unit);
    else
        ui->cmbUnit->addItems(units);
}

void InnovateConfigForm::fillUnitsCombo(const QString &inputType, const QString &selUnit)
{
    fillUnitsCombo(inputType);
    const int found = ui->cmbUnit->findText(selUnit, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found >= 0)
        ui->cmbUnit->setCurrentIndex(found);
}

void InnovateConfigForm::fillConfigList()
{
    const int previousRow = ui->listView->currentIndex().row();
    m_model->clear();
    m_items.clear();
    for (const InputConfig *config : m_config->inputConfigs()) {
        // Only the inputs the store holds: one whose function has no definition is left out of the
        // store, and the numbers then have a gap.
        for (auto input = config->inputs.cbegin(); input != config->inputs.cend(); ++input) {
            const SensorDef *def = input.value();
            auto item = std::make_unique<InputConfigItem>();
            item->sensorPrefix = config->sensorPrefix;
            item->devType = config->devType;
            item->number = input.key();
            item->sensorFunc = def->name;
            item->unitNum = def->unitNum;
            auto *row = new QStandardItem(QStringLiteral("%1_%2 (%3)")
                                              .arg(config->sensorPrefix)
                                              .arg(input.key())
                                              .arg(def->name));
            row->setEditable(false);
            row->setData(QVariant::fromValue(item.get()), ItemRole);
            m_items.push_back(std::move(item));
            m_model->appendRow(row);
        }
    }
    if (previousRow >= 0 && previousRow < m_model->rowCount())
        ui->listView->setCurrentIndex(m_model->index(previousRow, 0));
}

void InnovateConfigForm::on_cmbInputType_activated(const QString &text)
{
    const QModelIndex current = ui->listView->currentIndex();
    const InputConfigItem *item = itemAt(current.row());
    if (!current.isValid() || !item)
        return;
    InputConfigItem edited = *item;
    edited.sensorFunc = text;
    const int row = current.row();
    m_config->updateSensorConfg(*item, edited);
    m_config->load();
    fillConfigList();
    on_listView_clicked(m_model->index(row, 0));
    ui->listView->setCurrentIndex(m_model->index(row, 0));
    ui->listView->setFocus();
}

void InnovateConfigForm::on_cmbUnit_activated(const QString &text)
{
    const InputConfigItem *item = itemAt(m_currentRow);
    if (!item)
        return;
    InputConfigItem edited = *item;
    edited.unitNum = m_converter.findUnitNum(text);
    m_config->updateSensorConfg(*item, edited);
    m_config->load();
    fillConfigList();
    ui->listView->setCurrentIndex(m_model->index(m_currentRow, 0));
    ui->listView->setFocus();
    showRange();
}

void InnovateConfigForm::on_btnDeleteConfig_clicked()
{
    const QMessageBox::StandardButton answer = QMessageBox::question(this, tr("Delete config"),
        tr("Delete %1?\n\nThe function and unit chosen for every input are lost. Each device gets "
           "its "
           "default inputs again when its data next arrives.")
            .arg(m_config->inputConfigsPath()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    m_config->deleteInputConfigs();
    m_config->load();
    fillConfigList();
}

void InnovateConfigForm::refreshFromDisk()
{
    const int row = ui->listView->currentIndex().row();
    m_config->load();
    fillConfigList();
    if (m_model->rowCount() == 0) {
        m_currentRow = -1;
        return;
    }
    const QModelIndex index = m_model->index(qBound(0, row, m_model->rowCount() - 1), 0);
    ui->listView->setCurrentIndex(index);
    on_listView_clicked(index);
}
