#pragma once
// The "Translation Viewer" child window: a filter field, the translation table of the English
// source file and a status line; saves the edited translations back to the file without
// compiling anything. GUI thread.

#include <QWidget>

namespace Ui {
class TranslationViewrForm;
}

class TranslationTableView;

class TranslationViewrForm : public QWidget
{
    Q_OBJECT

public:
    explicit TranslationViewrForm(QWidget *parent = nullptr);
    ~TranslationViewrForm() override;

    TranslationTableView *tableView() const;

public slots:
    void on_pushButton_clicked();
    void on_lineEdit_returnPressed();
    void on_btnSave_clicked();
    void onDirtyStateChanged();
    void on_lineEdit_textChanged(const QString &text);

private:
    void updateStatus();
    void onTranslationRejected(const QString &message);

    Ui::TranslationViewrForm *ui;
};
