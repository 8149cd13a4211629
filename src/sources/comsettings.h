#pragma once
// The serial settings every serial source carries (its handler fills the defaults, the setup window
// the port and the baud rate). A plain value, copied freely between threads; the display texts travel
// with it but the readers neither apply nor show them.

#include <QSerialPort>
#include <QString>

struct ComSettings
{
    QString
        portName; // as the system lists it: COM3 on Windows, a device path such as /dev/ttyUSB0 here
    qint32 baudRate = 9600;
    QString baudRateText;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QString dataBitsText;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QString parityText;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QString stopBitsText;
    QSerialPort::FlowControl flowControl = QSerialPort::NoFlowControl;
    QString flowControlText;

    // Applies the baud rate (both directions), data bits, parity, stop bits and flow control in that
    // order to an open port and flushes it. A setting the port refuses is skipped: reading goes on
    // with what the port accepted. Runs on the port's thread.
    void applyTo(QSerialPort &port) const;
};
