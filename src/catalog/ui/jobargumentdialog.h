#pragma once
// Lets the user edit a job's argument as free text; the plot window runs it modally and takes
// the text back with getArgument whichever way it was closed. GUI thread.

#include <QDialog>
#include <QString>

namespace Ui {
class JobArgumentDialog;
}

class JobArgumentDialog : public QDialog
{
    Q_OBJECT

public:
    explicit JobArgumentDialog(QWidget *parent = nullptr, QString argument = QString());
    ~JobArgumentDialog() override;

    // The argument given at construction, or the editor's text once accepted.
    QString getArgument() const;

public slots:
    void reject() override;
    void accept() override;

private:
    Ui::JobArgumentDialog *m_ui;
    QString m_argument;
};
