#pragma once
// The ECU job browser: lists the known ECUs (read on Qt's global thread pool), the jobs of the
// selected ECU with the user's custom jobs on top, filters them, describes the current job and
// queues a job on a double click. Lives on the GUI thread; the window cannot be closed.

#include "catalog/prgjobdescription.h"

#include <QFutureWatcher>
#include <QHash>
#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <QWidget>

class CPRGFile;
class JobListFileReader;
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

    void loadEcuJobs(const QString &ecu);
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
    void rebuildArgumentNames(const QString &ecu);
    static QString prgFileName(const QString &ecu);

    Ui::EcuJobListWindow *m_ui;
    CPRGFile *m_currentPrg = nullptr;
    MainWindowServices *m_mainWindow;
    JobListFileReader *m_reader;
    // Where this window reads its lists (working folder first, then beside the executable).
    QString m_serialJobsDir;
    QString m_ecuListFile;
    QFutureWatcher<void> *m_loadWatcher;
    QHash<QString, PRGJobDescription> m_jobDescriptions;
    QHash<QString, QString> m_argumentNames;
};
