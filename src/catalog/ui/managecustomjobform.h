#pragma once
// The custom job builder: creates, edits, deletes and starts the user's custom block jobs, whose
// arguments are measurement identifiers picked in an ECU table window. Every change is saved to
// the custom-jobs file at once. GUI thread only.

#include "core/cjob.h"

#include <QHash>
#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <QWidget>

class CustomJobsEditor;
class MainWindowServices;
class PRGTable;
class QKeyEvent;
class QStandardItemModel;
class TranslationMgr;

namespace Ui {
class ManageCustomJobForm;
}

class ManageCustomJobForm : public QWidget
{
    Q_OBJECT

public:
    // mainWindow may be null: then no ECU is taken from the browser, started jobs open no plot
    // window and table windows open as top-level windows.
    explicit ManageCustomJobForm(MainWindowServices *mainWindow, QWidget *parent = nullptr);
    ~ManageCustomJobForm() override;

    void loadJobs();
    CJob getJobFromCombo(bool &ok, int index);
    void setJobToCombo(CJob &job, int index, bool &ok);
    // Owned by the form's cache; may be null.
    PRGTable *getTableFromCache(QString ecu, QString table);
    QString nextSetName();
    int columnIndexForTable(QString table, QStringList header);
    // Orders "SET_<n>" names by n; a name whose text after the first "_" is no number counts 0.
    static bool compareSetNames(const QString &left, const QString &right);

public slots:
    void on_cmbEcu_activated(int index);
    void on_cmbJobs_activated(int index);
    void on_btnNewJob_clicked();
    void on_btnDelJob_clicked();
    void on_pushButton_2_clicked();
    void on_pushButton_clicked();
    void on_tableView_pressed(const QModelIndex &index);
    void onTableDoubleClicked(QString ecu, QString argTable, QStringList rowData);
    void onTableKeyPressed(QKeyEvent *e, QModelIndex index);
    void onTablePressed(QModelIndex index);

private:
    // Refills cmbJobs with the ECU's jobs from the file and shows the changed job, which was the
    // item at changedIndex before.
    void reloadJobs(const QString &ecu, const CJob &changed, int changedIndex);
    // Shows a failed write of the custom-jobs file to the user; true when the save succeeded.
    bool checkSaved(bool saved, const CustomJobsEditor &editor);

    MainWindowServices *m_mainWindow;
    Ui::ManageCustomJobForm *m_ui;
    QStandardItemModel *m_model;
    QHash<QString, PRGTable *> m_tableCache;
    TranslationMgr *m_translation;
};
