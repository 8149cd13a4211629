#pragma once
// The runner's serial line: opens the port (its settings chosen by the ECU family), sends one
// framed telegram, collects the echo and the reply and judges it, with the configured pauses
// around the exchange. Ports come from a SerialPortFactory, made on the thread that runs the jobs;
// when the jobs move to another thread, that thread gets a port of its own. Used on the thread
// that runs the jobs.

#include "execution/ecumsg.h"
#include "execution/serialport.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

class QThread;
class SerialPortFactory;

class SerialExchange
{
public:
    enum class Status {
        Ok, // message holds the reply
        PortFailed, // the port did not open
        EmptyTelegram, // the telegram text holds no byte
        MessageError, // bad echo or checksum
        Timeout, // the reply did not come
    };

    struct Reply
    {
        Status status = Status::Ok;
        QByteArray message;
        qint64 responseTime = 0; // ms of the last wait that brought bytes; 0 without a reply
        qint64 runningTime = 0; // ms from the start to the end of the reading, pauses included
    };

    // Reads the serial settings (pauses, synchronous write) once.
    explicit SerialExchange(SerialPortFactory &factory);
    ~SerialExchange();
    SerialExchange(const SerialExchange &) = delete;
    SerialExchange &operator=(const SerialExchange &) = delete;

    // One exchange: the port is opened first when it is not open for serial runs, the telegram
    // framed; both by whether the ECU is a length-framed one (listedEcu). Ends with the pause after.
    Reply exchange(const QByteArray &telegram, bool listedEcu);

    // True while the port is open for serial runs.
    bool isOpen() const { return m_open; }
    // Leaves serial mode: the port is closed.
    void close();
    // The port of the latest runs, null before the first; for diagnostics and tests.
    const SerialPort *port() const { return m_port.get(); }
    // The port name the latest open used.
    QString portName() const { return m_portName; }

    // 115200 baud without parity for the length-framed ECUs, 9600 baud even parity for the others;
    // 8 data bits, one stop bit, no flow control, pins low.
    static SerialPortSettings settingsFor(bool listedEcu);

private:
    SerialPort *portHere();
    bool open(bool listedEcu);
    // Everything available now, then whatever follows within 20 ms of the previous bytes.
    QByteArray readBurst(SerialPort *port);

    SerialPortFactory &m_factory;
    std::unique_ptr<SerialPort> m_port;
    QThread *m_portThread = nullptr;
    bool m_open = false;
    QString m_portName;
    EcuMsg m_message;
    uint32_t m_pauseAfter = 0;
    uint32_t m_pauseBefore = 0;
    uint32_t m_pauseRead = 0;
    bool m_syncWrite = false;
};
