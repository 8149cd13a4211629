#pragma once
// A bench tool for Innovate MTS chains, in one of two roles chosen at Start: a client that reads a
// real chain through a stream handler of its own (COM port or LM-2 USB), sends queries and prints
// every packet decoded; or a simulated MTS device that answers the 0xCE and 0xF3 queries on a
// serial port with the replies typed into the window and sends a data packet every 82 ms. Lives on
// the GUI thread with its port, timer and stream handler.

#include "sources/innovatemtsextconfig.h"
#include "sources/innovatemtspacket.h"
#include "sources/innovatestreamhandler.h"

#include <QByteArray>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace Ui {
class InnovateTesterWindow;
}

class InnovateTesterWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int SendIntervalMs = 82;

    explicit InnovateTesterWindow(QWidget *parent = nullptr);
    ~InnovateTesterWindow() override;

    // What Start began and Stop ends, whatever the check box says by then.
    bool isSimulating() const { return m_simulating; }
    bool isClientRunning() const { return m_clientRunning; }
    QStringList deviceNames() const { return m_devNames; }
    QStringList deviceTypes() const { return m_devTypes; }

private slots:
    void on_btnSendHex_clicked();
    void on_btnStart_clicked();
    void on_btnStop_clicked();
    void onDataRead(QByteArray bytes);
    void onReadyRead();
    void onPortError();
    void onError(QString message);
    void onMTSPacketRead(InnovateMTSPacket packet);
    void on_pushButton_clicked();
    void on_pushF3_clicked();
    void sendTimerElapsed();
    bool open();
    void on_txtASC_textChanged(const QString &text);
    void on_txtHEX_textChanged(const QString &text);

private:
    void print(const QString &text);
    void printDataPacket(const InnovateMTSPacket &packet);
    static int deviceCount(const InnovateMTSPacket &packet);
    void stopRunning();
    void updateStopButton();

    InnovateStreamHandler m_streamHandler;
    InnovateMTSExtConfig m_config;
    InnovateMTSPacket m_ceReply;
    InnovateMTSPacket m_f3Reply;
    QSerialPort m_simPort;
    std::unique_ptr<Ui::InnovateTesterWindow> ui;
    QStringList m_devTypes;
    QStringList m_devNames;
    QTimer m_sendTimer;
    bool m_simulating = false;
    bool m_clientRunning = false;
    bool m_clientStartFailed = false;
};
