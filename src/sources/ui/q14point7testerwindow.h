#pragma once
// A bench window for a 14Point7 controller: starts and stops a reader of its own on a port typed by
// the user, lets the user change the data pause, and shows every reply of the controller as a line
// of hex. Publishes nothing. GUI thread, like its reader.

#include "sources/q14point7reader.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class Q14Point7TesterWindow;
}

class Q14Point7TesterWindow : public QWidget
{
    Q_OBJECT

public:
    explicit Q14Point7TesterWindow(QWidget *parent = nullptr);
    ~Q14Point7TesterWindow() override;

    const Q14Point7Reader &reader() const { return m_reader; }

private slots:
    void on_pushButton_2_clicked();
    void on_pushButton_clicked();
    void on_btnDataPauseApply_clicked();
    void onDataRead(QByteArray bytes);
    void onError(QString text);

private:
    void updateStopButton();
    std::unique_ptr<Ui::Q14Point7TesterWindow> ui;
    Q14Point7Reader m_reader;
};
