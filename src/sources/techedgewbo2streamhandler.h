#pragma once
// Holds the serial port of a TechEdge WBo2 wideband controller and writes every read to the program
// log (logger "wbo2") as hex; the stream is not decoded and nothing is published. A port that goes
// away is closed, reported once through error() and opened again every few seconds
// (reconnected()). Lives on the thread that creates it (the GUI thread) and works from the port's
// ready-read signal.

#include "sources/comsettings.h"
#include "sources/serialportwatch.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>

class TechEdgeWBo2StreamHandler : public QObject
{
    Q_OBJECT

public:
    explicit TechEdgeWBo2StreamHandler(QObject *parent = nullptr);
    ~TechEdgeWBo2StreamHandler() override;

    ComSettings comSettings() const { return m_settings; }
    void setComSettings(ComSettings settings) { m_settings = settings; }
    bool isOpen() const { return m_port.isOpen(); }

public slots:
    void setupDefaultComSettings();
    // Opens the port named in the settings and applies them; false when it will not open.
    bool open();
    void start();
    void stop();
    void write(QByteArray &data);
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);

signals:
    void error(QString text);
    // The port that went away is open again.
    void reconnected();

private:
    bool openPort();

    QSerialPort m_port;
    ComSettings m_settings;
    SerialPortWatch m_watch;
};
