#pragma once
// Connects one Innovate MTS byte stream to the system: reads it from a COM port (ready-read
// notifications) or from the LM-2 USB connection (a 50 ms poll of its ring), feeds every byte to
// its own packet parser and emits each packet the parser completes. Also writes command bytes to
// the device. A COM port that goes away is closed, reported once through error() and opened again
// every few seconds (reconnected() once it is). A device that sends nothing for a few seconds while
// the port or USB connection stays open is reported once the same way (a lost port's text with a
// silence reason), and reconnected() follows its next byte. Lives on the GUI thread with its port,
// timers and parser.

#include "sources/comsettings.h"
#include "sources/innovatemtspacket.h"
#include "sources/innovatemtsparser.h"
#include "sources/serialportwatch.h"
#include "sources/silencewatch.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

class QTimer;

class InnovateStreamHandler : public QObject
{
    Q_OBJECT
public:
    explicit InnovateStreamHandler(QObject *parent = nullptr);
    // Releases a USB connection this handler still holds (an owner that forgot to stop).
    ~InnovateStreamHandler() override;

    void setPortName(const QString &name);
    ComSettings comSettings() const;
    void setComSettings(const ComSettings &settings);
    // Reads and writes through the LM-2 USB connection instead of the COM port. Before start().
    void setIsUSB(bool usb);
    bool isUSB() const { return m_usb; }
    // Whether the USB poll timer runs (the USB connection is open and held by this handler).
    bool isPolling() const;
    // The COM port went away and is being opened again, or the USB device stopped sending.
    bool isLost() const { return m_watch.isLost() || (m_holdsUsb && m_usbLossReported); }
    // The open device has sent nothing for silentAfterMs.
    bool isSilent() const { return m_silence.isSilent(); }
    void setSilentAfterMs(int ms) { m_silence.setSilentAfterMs(ms); }

signals:
    // Declared for listeners that want raw chunks; nothing emits it.
    void dataRead(QByteArray arr);
    void error(QString msg);
    // The COM port that went away is open again.
    void reconnected();
    void MTSPacketRead(InnovateMTSPacket packet);

public slots:
    void start();
    void stop();
    void write(const QByteArray &data);
    void usbReadEvent();
    void onReadyRead();
    void setupDefaultComSettings();
    bool open();
    void onError(QSerialPort::SerialPortError code);
    // Copies the packet in progress (not its times or reply bytes) into packet.
    void logMSTPacket(InnovateMTSPacket *packet);

private:
    void feed(uint8_t b);
    bool openComPort();
    void noteData();
    void checkSilence();

    QSerialPort m_port;
    SerialPortWatch m_watch;
    QString m_defaultPortName;
    ComSettings m_settings;
    InnovateMTSParser m_parser;
    bool m_usb = false;
    QTimer *m_pollTimer = nullptr;
    qint64 m_lastPacketTime = 0;
    // This handler's own successful open of the USB connection; only the holder closes it, so a
    // second handler whose open failed never ends the first one's connection.
    bool m_holdsUsb = false;
    bool m_usbLossReported = false;
    SilenceWatch m_silence;
    QTimer *m_silenceTimer = nullptr; // runs while a port or USB connection is open
};
