#pragma once
// The ECU job browser: lists the known ECUs, the jobs of the selected ECU with the user's custom
// jobs on top, filters them, describes the current job and queues a job on a double click. The
// ECU list and each ECU's jobs are read by its EcuJobCatalog on Qt's global thread pool. Lives on
// the GUI thread; the window cannot be closed.

#include "catalog/ecujobcatalog.h"
#include "catalog/prgjobdescription.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <QWidget>

class CPRGFile;
class MainWindowServices;
class QCloseEvent;

namespace Ui {
class EcuJobListWindow;
}

class EcuJobListWindow : public QWidget
{
    Q_OBJECT

public:
    // mainWindow may be null: then a queued job opens no plot window.
    explicit EcuJobListWindow(MainWindowServices *mainWindow, QWidget *parent = nullptr);
    ~EcuJobListWindow() override;

    // Starts loading the ECU's jobs; the list shows them when the load has finished.
    void loadEcuJobs(const QString &ecu);
    // The ECU folder changed (the settings were applied): shows the folder of the reader of ECU
    // files and reads the ECU list and the selected ECU's jobs from it again.
    void reloadEcuDirectory();
    void applyJobFilters();
    // Replaces the details view with the description of the row's job; clears it without one.
    void showJobDetails(int row);
    // For each value the name the ECU's block-job table gives it, or an empty string.
    QStringList lookupArgumentNames(const QStringList &values) const;

signals:
    void ecuSelected(QString ecu);

public slots:
    void selectEcu(QString ecu);
    void onEcuListLoaded();
    void listEcuContextMenu(const QPoint &pos);

private slots:
    void on_comboEcu_currentIndexChanged(int index);
    void on_txtJobsFilter_textChanged(const QString &text);
    void on_chkHideArgs_toggled(bool checked);
    void on_listJobs_currentRowChanged(int row);
    void on_listJobs_doubleClicked(const QModelIndex &index);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void showEcuJobs(const EcuJobSet &jobs);
    void showEcuPath(const QString &path);

    Ui::EcuJobListWindow *m_ui;
    std::shared_ptr<CPRGFile> m_currentPrg;
    MainWindowServices *m_mainWindow;
    EcuJobCatalog *m_catalog;
    QList<QPair<QString, QString>> m_ecus; // the last ECU list loaded: name, description
    QHash<QString, PRGJobDescription> m_jobDescriptions;
    QHash<QString, QString> m_argumentNames;
    // Selected again when the reloaded ECU list arrives (reloadEcuDirectory); empty otherwise.
    QString m_ecuToReselect;
};
