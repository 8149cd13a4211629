#pragma once
// Watches the serial port of a source that reads it from the event loop (14Point7, Innovate): when
// the port goes away while open (an adapter unplugged, a pseudo-terminal closed) it closes the port
// at once, so that the closed device cannot keep the thread busy with errors, says so once (the
// program log and lost()), and tries to open it again every few seconds without a word until it
// opens (reopened()). Lives on the thread of its port, the owner's.

#include "sources/serialadapteridentity.h"

#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

#include <functional>

class SerialPortWatch : public QObject
{
    Q_OBJECT

public:
    // The pause between attempts to open a port that went away.
    static constexpr int ReopenIntervalMs = 3000;

    // Errors after which the port is gone rather than merely quiet.
    static bool isPortGone(QSerialPort::SerialPortError error);
    // The error text a source gives its owner when its port went away ("port lost (...)"), or,
    // for a silence reason (SilenceWatch), when its device went quiet behind a port that stays
    // open ("device silent (...)"); and the test for either outage.
    static QString lostText(const QString &reason);
    static bool isLostText(const QString &text);

    // open opens and configures port as the owner does it (its settings); true when it opened.
    SerialPortWatch(QSerialPort &port, const char *loggerName, std::function<bool()> open,
        QObject *parent = nullptr);

    // The source's name in log lines.
    void setSourceName(const QString &name) { m_name = name; }
    // Between a loss and the reopening.
    bool isLost() const { return m_lost; }
    // The owner closed the port or opened it itself: no loss is pending any more. A port open then
    // names the adapter that alone is opened again after a loss (SerialAdapterIdentity).
    void reset();

signals:
    void lost(const QString &reason);
    void reopened();

private:
    void onError(QSerialPort::SerialPortError error);
    void tryReopen();

    QSerialPort &m_port;
    const char *m_loggerName;
    std::function<bool()> m_open;
    QString m_name;
    QTimer m_reopenTimer;
    bool m_lost = false;
    SerialAdapterIdentity m_adapter;
    bool m_otherAdapterSaid = false;
};
