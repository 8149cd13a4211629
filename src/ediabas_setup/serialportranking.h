#pragma once
// Finds the diagnostic cable among the serial ports: lists the ports in a stable natural order,
// rates each by how likely it is a USB-serial OBD adapter (manufacturer, description, USB vendor,
// minus Bluetooth, emulators and management ports), ranks them and picks one only when the choice
// is clear. Also the check the EDIABAS configuration dialogs and the first start make of a
// configured port. Stateless; any thread. Every function that scans (scanPorts, rankPorts,
// tryAutoDetect, checkConfiguredPort) waits for the system, so GUI code runs them on the pool.

#include "platform/serialportlister.h"

#include <QList>
#include <QString>

class SerialPortRanking
{
public:
    using PortInfo = platform::SerialPortLister::Port;

    struct RankedPort
    {
        qint32 score = 0;
        PortInfo port;
    };

    // What became of a configured port, and the port detection proposes in its place.
    struct PortCheck
    {
        enum Verdict { Empty, Plausible, BadScore, Missing };
        Verdict verdict = Empty;
        qint32 score = 0; // the configured port's score (BadScore, Plausible)
        QString
            detectedPort; // detection's answer, run for every verdict but Plausible; may be empty
        bool detectionRan() const { return verdict != Plausible; }
    };

    // The ports present now, sorted by portNameLess.
    static QList<PortInfo> scanPorts();
    static int scorePort(const PortInfo &port);
    // Scores and sorts ports, highest first; equal scores keep the given order.
    static QList<RankedPort> rankPorts(const QList<PortInfo> &ports);
    static QList<RankedPort> rankPorts();
    // The one clear adapter port among ranked (sorted best first), or an empty string.
    static QString pickAdapter(const QList<RankedPort> &ranked);
    static QString tryAutoDetect();
    // Looks the configured port up among the ranked ports (names compared without regard to
    // case) and runs detection when it is empty, missing or scores 0 or less.
    static PortCheck checkConfiguredPort(const QString &configured);

    // The number after a leading "COM" in any case, or INT_MAX when there is none.
    static int comPortNumber(const QString &name);
    // COM ports by number first; then the names in natural order (digit runs compared as
    // numbers, so /dev/ttyS2 comes before /dev/ttyS10), otherwise case-sensitive.
    static bool portNameLess(const QString &a, const QString &b);
};
