#pragma once
// Owns the serial port of a 14Point7 wideband controller and drives it: the start-up handshake
// (0x01, reply, 0x04, reply, 0x07) and then one poll byte 0x07 per collected 21-byte reply. It does
// not interpret the replies; each is handed out through dataRead. Event-driven on the thread of its
// owner (the GUI thread): the pauses between the bytes are timers, never sleeps, so the thread's
// event loop keeps running while the reader waits.
//
// After each byte it writes, the reader leaves the reply in the port for a pause (100 ms in the
// handshake, dataPause while polling) and reads it when the pause ends. A reply that is not
// complete readTimeout ms after that is given up: the partial bytes are dropped and the byte of the
// current step is sent again, so a lost reply never stalls the poll cycle.
//
// While polling, each poll is answered by one frame: what arrives is cut at every frame boundary
// and handed out frame by frame, as many as polls are under way: every poll sent and not yet
// answered (a link that delivers replies in bursts, as a Bluetooth adapter does, answers several
// polls at once), at most MaxRepliesDue. A reply that broke off is given up. A reply in progress
// is waited for; bytes beyond that were never asked for (noise, a reply with stray bytes) and are
// dropped and counted, so the next reply starts on a frame boundary again.
//
// A port that goes away (SerialPortWatch) stops the cycle and is reported once through error();
// the reader opens it again every few seconds and, once open, runs the handshake anew and emits
// reconnected(). A controller that answers nothing for a few poll periods while its port stays
// open is reported once the same way (a lost port's text with a silence reason), and reconnected()
// follows its next byte; the poll cycle goes on meanwhile.

#include "sources/comsettings.h"
#include "sources/rejectcounter.h"
#include "sources/serialportwatch.h"
#include "sources/silencewatch.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

class Q14Point7Reader : public QObject
{
    Q_OBJECT

public:
    static constexpr int FrameSize = 21;
    static constexpr int HandshakePauseMs = 100;
    static constexpr char InitByte = 0x01;
    static constexpr char ModeByte = 0x04;
    static constexpr char PollByte = 0x07;
    // Polls whose replies are awaited at most: a controller that answers none of them does not
    // make every later byte a reply.
    static constexpr int MaxRepliesDue = 16;
    // Bytes the port keeps for the reader while a pause leaves them there: every reply that may
    // be due, many times over. Beyond it the bytes wait in the system's own (bounded) buffer, so
    // line noise during the pauses cannot pile up in memory.
    static constexpr qint64 MaxBufferedBytes = 4096;

    explicit Q14Point7Reader(QObject *parent = nullptr);
    ~Q14Point7Reader() override;

    ComSettings comSettings() const { return m_settings; }
    void setComSettings(ComSettings settings);
    void setPortName(const QString &portName);
    // Takes effect at the next poll.
    void setDataPause(int ms);
    int dataPause() const { return m_dataPause; }
    // 0 or less: a missing reply is waited for without end.
    void setReadTimeout(int ms);
    int readTimeout() const { return m_readTimeout; }

    // 0 idle, 1 init byte sent, 2 mode byte sent, 3 polling.
    int state() const { return m_state; }
    QByteArray readBuffer() const { return m_readBuffer; }
    // What the reader holds of the line: the port's buffer and the reply being collected.
    qint64 bufferedBytes() const { return m_port.bytesAvailable() + m_readBuffer.size(); }
    bool isOpen() const { return m_port.isOpen(); }
    // Why the port's last opening or configuring failed, in the port's own words.
    QString portErrorString() const { return m_port.errorString(); }
    // The port went away and is being opened again.
    bool isLost() const { return m_watch.isLost(); }
    // The controller has answered nothing for silentAfterMs().
    bool isSilent() const { return m_silence.isSilent(); }
    // Four poll periods (pause and read time-out), at least a second.
    int silentAfterMs() const;
    // Blocks of bytes dropped because no poll asked for them.
    quint64 droppedBlocks() const { return m_unasked.total(); }

public slots:
    // 14400 baud, 8N1, no flow control, the port name given by setPortName.
    void setupDefaultComSettings();
    // Opens and configures the port without starting the handshake.
    bool open();
    // Opens the port and starts the handshake; emits error("open port failed") when it cannot.
    void start();
    void stop();
    // Writes the text in the local 8-bit encoding.
    void write(const QString &text);
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);

signals:
    void dataRead(QByteArray data);
    // "open port failed" when start cannot open the port; a text beginning "port lost" when the
    // open port went away.
    void error(QString text);
    // The port that went away is open again; the handshake has started anew.
    void reconnected();

private:
    bool openPort();
    void beginHandshake();
    void sendStepByte();
    // Sends a poll; its reply is awaited beside those still under way.
    void sendPoll();
    void waitForReply(int pauseMs);
    void onPauseEnded();
    void onReplyOverdue();
    void onPortLost(const QString &reason);
    void onPortReopened();

    ComSettings m_settings;
    QSerialPort m_port;
    QByteArray m_readBuffer;
    int m_state = 0;
    int m_dataPause = 40;
    int m_readTimeout = 40;
    QString m_defaultPortName;
    QTimer m_pauseTimer; // the reply stays in the port until it fires
    QTimer m_replyTimer; // runs from the end of the pause until the reply is complete
    // Replies that may still arrive while polling: one per poll sent and not answered or given up.
    int m_repliesDue = 0;
    SerialPortWatch m_watch;
    RejectCounter m_unasked{"qextrunnerthread", "block(s) of bytes no poll asked for"};
    SilenceWatch m_silence;
};
