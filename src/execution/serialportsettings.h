#pragma once
// How a serial port is set up when it opens: line settings and the two output pins. A value type;
// the defaults are 9600 baud, 8 data bits, no parity, one stop bit, no flow control, pins low.

#include <QSerialPort>

struct SerialPortSettings
{
    qint32 baudRate = QSerialPort::Baud9600;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QSerialPort::FlowControl flowControl = QSerialPort::NoFlowControl;
    bool requestToSend = false;
    bool dataTerminalReady = false;

    bool operator==(const SerialPortSettings &other) const
    {
        return baudRate == other.baudRate && dataBits == other.dataBits && parity == other.parity
            && stopBits == other.stopBits && flowControl == other.flowControl
            && requestToSend == other.requestToSend && dataTerminalReady == other.dataTerminalReady;
    }
    bool operator!=(const SerialPortSettings &other) const { return !(*this == other); }
};
