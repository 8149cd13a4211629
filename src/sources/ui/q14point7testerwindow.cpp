#include "sources/ui/q14point7testerwindow.h"

#include "ui_q14point7testerwindow.h"

Q14Point7TesterWindow::Q14Point7TesterWindow(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::Q14Point7TesterWindow>())
{
    ui->setupUi(this);
    connect(&m_reader, &Q14Point7Reader::dataRead, this, &Q14Point7TesterWindow::onDataRead);
    connect(&m_reader, &Q14Point7Reader::error, this, &Q14Point7TesterWindow::onError);
    updateStopButton();
}

void Q14Point7TesterWindow::updateStopButton()
{
    // Stop is offered only while the reader has its port open.
    const bool open = m_reader.isOpen();
    ui->pushButton->setEnabled(open);
    ui->pushButton->setToolTip(
        open ? QString() : tr("Nothing to stop: the reader's port is not open. Start opens it."));
}

Q14Point7TesterWindow::~Q14Point7TesterWindow() = default;

void Q14Point7TesterWindow::on_pushButton_2_clicked()
{
    // Start on a running reader keeps its cycle going; it is not a failure to show.
    if (m_reader.isOpen())
        return;
    m_reader.setPortName(ui->editPortName->text());
    m_reader.start();
    updateStopButton();
}

void Q14Point7TesterWindow::on_pushButton_clicked()
{
    m_reader.stop();
    updateStopButton();
}

void Q14Point7TesterWindow::on_btnDataPauseApply_clicked()
{
    m_reader.setDataPause(ui->editDataPause->text().toInt());
}

void Q14Point7TesterWindow::onDataRead(QByteArray bytes)
{
    ui->textEdit->append(QString::fromLatin1(bytes.toHex()));
}

void Q14Point7TesterWindow::onError(QString text)
{
    ui->textEdit->append(tr("%1: %2").arg(text, m_reader.comSettings().portName));
    updateStopButton();
}
