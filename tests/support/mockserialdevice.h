#pragma once
// An in-memory serial device for runner and sensor tests, and the factory of the ports that reach
// it. The test scripts what the device sends back for each request (in chunks, each after a
// pause of virtual time), feeds bytes of its own, lets waits stall, injects port errors and makes
// open fail; afterwards it reads what was written, opened and waited for. No real time passes: a
// wait that would time out returns false at once. Any thread (one mutex inside).

#include "execution/serialportfactory.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <functional>

class MockSerialDevice : public SerialPortFactory
{
public:
    // Bytes that arrive together, afterMs of virtual time after the previous ones.
    struct Chunk
    {
        QByteArray bytes;
        int afterMs = 0;
    };
    using Responder = std::function<QList<Chunk>(const QByteArray &request)>;

    std::unique_ptr<SerialPort> create() override;

    // Called for every write; its chunks queue up behind anything not yet read. None set: the
    // device never answers (every wait for bytes stalls).
    void setResponder(Responder responder);
    // The request echoed back, then reply, as one chunk; the usual diagnostic line.
    void answerWithEcho(const QByteArray &reply);
    // Bytes that arrive without a request.
    void feed(const QByteArray &bytes, int afterMs = 0);
    // Drops whatever is queued and answers nothing more: every wait times out.
    void stall();
    // open() fails while set ("No such file or directory").
    void setOpenFails(bool fails);
    // The next wait for bytes ends with this error; a ResourceError also closes the port, as an
    // unplugged adapter does.
    void injectError(QSerialPort::SerialPortError error);
    // write() fails with -1 while set.
    void setWriteFails(bool fails);

    // Everything written, in order.
    QByteArray written() const;
    // The timeout of every waitForReadyRead, in order.
    QList<int> readWaits() const;
    int portsCreated() const;
    int opens() const;
    // The name and settings of the latest successful open.
    QString openedName() const;
    SerialPortSettings openedSettings() const;

    // For the ports (MockSerialPort).
    bool onOpen(const QString &name, const SerialPortSettings &settings);
    bool onWrite(const QByteArray &bytes);
    // Delivers the next chunk within msecs: true with its bytes, or false with error set
    // (TimeoutError when nothing comes in time).
    bool onWait(int msecs, QByteArray *bytes, QSerialPort::SerialPortError *error);

private:
    mutable QMutex m_mutex;
    Responder m_responder;
    QList<Chunk> m_pending;
    bool m_openFails = false;
    bool m_writeFails = false;
    QSerialPort::SerialPortError m_injected = QSerialPort::NoError;
    QByteArray m_written;
    QList<int> m_waits;
    int m_created = 0;
    int m_opens = 0;
    QString m_openedName;
    SerialPortSettings m_openedSettings;
};
