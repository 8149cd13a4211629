#pragma once
// The Innovate input configuration form: lists every input of every configured Innovate MTS
// device ("config/InputConfigs.xml"), lets the user change the selected input's sensor function
// ("Input Type:") and unit, and deletes the whole input configuration on request, so that every
// device gets its default inputs again when its packets next arrive. Works on the process-wide
// configuration store and follows the file on disk. GUI thread.

#include "sources/inputconfigitem.h"
#include "sources/unitconverter.h"

#include <QModelIndex>
#include <QWidget>

#include <memory>
#include <vector>

class ConfigFileWatcher;
class InnovateMTSExtConfig;
class QStandardItemModel;

namespace Ui {
class InnovateConfigForm;
}

class InnovateConfigForm : public QWidget
{
    Q_OBJECT

public:
    // The role under which a row keeps its InputConfigItem* (owned by the form until the next refill).
    static constexpr int ItemRole = Qt::UserRole + 1;

    explicit InnovateConfigForm(QWidget *parent = nullptr);
    ~InnovateConfigForm() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_listView_clicked(const QModelIndex &index);
    void on_listView_entered(const QModelIndex &index);
    void on_btnDeleteConfig_clicked();

private:
    // Connected to the combo boxes' text-activated signals in the constructor (Qt 6 has no
    // activated(QString) for the by-name connection to find).
    void on_cmbInputType_activated(const QString &text);
    void on_cmbUnit_activated(const QString &text);
    void fillUnitsCombo(const QString &inputType);
    void fillUnitsCombo(const QString &inputType, const QString &selUnit);
    void fillConfigList();
    // The Min and Max fields: the measuring range of the function shown.
    void showRange();
    InputConfigItem *itemAt(int row) const;
    // Reads the files again and shows them, keeping the selected row where it still exists.
    void refreshFromDisk();

    std::unique_ptr<Ui::InnovateConfigForm> ui;
    InnovateMTSExtConfig *m_config = nullptr;
    QStandardItemModel *m_model = nullptr;
    UnitConverter m_converter;
    int m_currentRow = -1;
    // The records behind the rows; replaced as a whole on every refill.
    std::vector<std::unique_ptr<InputConfigItem>> m_items;
    ConfigFileWatcher *m_watcher = nullptr;
};
