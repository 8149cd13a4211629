#pragma once
// Publishes every 21-byte packet read from a serial port as a job with the packet in hexadecimal,
// under the reader's name. Lives on the thread its creator gives it; its slots are reached through
// the meta-object (start, stop, onDataRead) or, once started, by the port's own ready-read.

#include "sources/comsettings.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

class ExtCSVReader : public QObject
{
    Q_OBJECT

public:
    static constexpr int PacketBytes = 21;

    explicit ExtCSVReader(const QString &name, const ComSettings &settings = ComSettings(),
        QObject *parent = nullptr);
    ~ExtCSVReader() override;

    bool isPortOpen() const { return m_port.isOpen(); }

public slots:
    void onDataRead(QByteArray responseData);
    // Opens the port named in the settings (closing it first when open); a port that will not open
    // is logged and nothing is published.
    void start();
    // Leaves the port open: it closes with the reader.
    void stop();

private slots:
    void onReadyRead();

private:
    QString m_name;
    QSerialPort m_port;
    ComSettings m_settings;
    QByteArray m_pending;
};
