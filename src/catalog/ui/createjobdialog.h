#pragma once
// Asks for the ECU, the virtual name and the display text (comment) of a new custom job; the
// custom-job form fills it, runs it modally and reads the texts back. GUI thread only.

#include <QDialog>
#include <QString>

namespace Ui {
class CreateJobDialog;
}

class CreateJobDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CreateJobDialog(QWidget *parent = nullptr);
    ~CreateJobDialog() override;

    void setEcu(QString ecu);
    void setVirtualName(QString virtualName);
    // The job's comment, which the dialog labels "Jobname".
    void setComment(QString comment);

    QString ecu() const;
    QString virtualName() const;
    QString comment() const;

    // The same texts under the names older callers use.
    QString getEcu() const { return ecu(); }
    QString getVirtualName() const { return virtualName(); }
    QString getComment() const { return comment(); }

private:
    Ui::CreateJobDialog *m_ui;
};
