#pragma once
// Two serial ports joined by a null-modem cable, made of two pseudo-terminals: what one program
// writes to portA() the other reads from portB(), and back. The bytes are carried between the two
// master ends by socket notifiers on the thread that made the pair, so that thread must run its
// event loop (QTRY_* does) while the ports talk. Unplugging one end drops what is sent to it.

#include "ptypair.h"

#include <QObject>
#include <QString>

class QSocketNotifier;

class NullModemPair : public QObject
{
    Q_OBJECT

public:
    NullModemPair();
    ~NullModemPair() override;

    bool isOpen() const { return m_a.isOpen() && m_b.isOpen(); }
    QString errorString() const { return m_a.isOpen() ? m_b.errorString() : m_a.errorString(); }
    QString portA() const { return m_a.portPath(); }
    QString portB() const { return m_b.portPath(); }

private:
    void carry(PtyPair &from, PtyPair &to);

    PtyPair m_a;
    PtyPair m_b;
    QSocketNotifier *m_fromA = nullptr;
    QSocketNotifier *m_fromB = nullptr;
};
