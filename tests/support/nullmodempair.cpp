/*
 * Relays bytes both ways between the master ends of two pseudo-terminals: a read notifier on each
 * calls carry(), which drains that master into the other.
 */
#include "nullmodempair.h"

#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>

NullModemPair::NullModemPair()
{
    if (!isOpen())
        return;
    m_fromA = new QSocketNotifier(qintptr(m_a.masterFd()), QSocketNotifier::Read, this);
    m_fromB = new QSocketNotifier(qintptr(m_b.masterFd()), QSocketNotifier::Read, this);
    connect(m_fromA, &QSocketNotifier::activated, this, [this] { carry(m_a, m_b); });
    connect(m_fromB, &QSocketNotifier::activated, this, [this] { carry(m_b, m_a); });
}

NullModemPair::~NullModemPair()
{
    // Members are destroyed after this body, so the notifiers go while the descriptors they watch
    // are still open.
    delete m_fromA;
    delete m_fromB;
}

void NullModemPair::carry(PtyPair &from, PtyPair &to)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(from.masterFd(), buffer, sizeof buffer);
        if (n > 0) {
            to.write(QByteArray(buffer, int(n)), 1000);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return; // nothing more now (EAGAIN) or the end went away
    }
}
