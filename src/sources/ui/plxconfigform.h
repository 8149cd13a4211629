#pragma once
// The PLX sensor configuration form: lists every sensor of "config/PLXSensorsConfig.xml", shows
// the selected one's address, instance and unit, writes the unit the user picks into the file, and
// deletes the file on request (a running PLX source then writes a fresh one). It follows the file:
// a change on disk, by a running source or by hand, is shown at once. GUI thread.

#include "sources/plxsensorconfigmanager.h"

#include <QModelIndex>
#include <QWidget>

#include <memory>

class ConfigFileWatcher;
class QStandardItemModel;

namespace Ui {
class PLXConfigForm;
}

class PLXConfigForm : public QWidget
{
    Q_OBJECT

public:
    // The role under which a row keeps its PLXSensorConf* (valid until the next reload and refill).
    static constexpr int ConfRole = Qt::UserRole + 1;

    explicit PLXConfigForm(QWidget *parent = nullptr);
    ~PLXConfigForm() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_listView_entered(const QModelIndex &index);
    void on_listView_clicked(const QModelIndex &index);
    void on_comboBox_activated(int index);
    void on_btnDeleteConfig_clicked();

private:
    void fillList();
    void showConfig(const QModelIndex &index);
    // Reads the files again and shows them, keeping the selected row where it still exists.
    void refreshFromDisk();

    std::unique_ptr<Ui::PLXConfigForm> ui;
    PLXSensorConfigManager m_manager;
    QStandardItemModel *m_model = nullptr;
    ConfigFileWatcher *m_watcher = nullptr;
};
