#pragma once
// A plain widget with one rich-text editor for showing a job's values. GUI thread.

#include <QWidget>

namespace Ui {
class JobValuesDisplayForm;
}

class JobValuesDisplayForm : public QWidget
{
    Q_OBJECT

public:
    explicit JobValuesDisplayForm(QWidget *parent = nullptr);
    ~JobValuesDisplayForm() override;

private:
    Ui::JobValuesDisplayForm *m_ui;
};
