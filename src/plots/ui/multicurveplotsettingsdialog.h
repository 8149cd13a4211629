#pragma once
// Lets the user pick which results of which jobs the multi-curve plot draws: the offered pairs of
// job and result in a table with check boxes, the pairs drawn now pre-checked. However it is closed
// (Close, Escape, the window's close button) it emits the checked pairs, so the plot draws what
// the user left ticked. Stores nothing: every opening starts from what the window hands in. GUI
// thread.

#include "core/cjobresultpair.h"

#include <QDialog>
#include <QList>
#include <QModelIndex>

class TranslationMgr;

namespace Ui {
class MultiCurvePlotSettingsDialog;
}

class MultiCurvePlotSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit MultiCurvePlotSettingsDialog(QWidget *parent = nullptr);
    ~MultiCurvePlotSettingsDialog() override;

    // The pairs to show checked; call before setResults. Only job and result names count.
    void setSelected(const QList<CJobResultPair> &pairs);
    // One row per offered pair.
    void setResults(const QList<CJobResultPair> &pairs);

signals:
    void settingsChanged(QList<CJobResultPair> jobs);

public slots:
    // Emits the checked pairs.
    void on_buttonBox_accepted();
    void done(int result) override;
    void on_tableWidget_clicked(const QModelIndex &index);
    void on_chkSelectAll_stateChanged(int state);

private:
    Ui::MultiCurvePlotSettingsDialog *m_ui;
    QList<CJobResultPair> m_selected;
    QList<CJobResultPair> m_result;
    TranslationMgr *m_translator;
};
