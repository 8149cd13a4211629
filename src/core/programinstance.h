#pragma once
// Whether this is the only running instance of the program with its data folder. The first one
// holds a lock on "morva.instance.lock" in the data folder (ProgramDataFolder) for its whole life;
// the system drops it when the process ends, a crash included. A second instance still runs, but
// the services that cannot be shared stay off in it (two servers cannot listen on one port) and it
// says so at start-up. The GUI thread, at start-up.

#include "platform/exclusivefilelock.h"

#include <QString>
#include <QStringList>

class ProgramInstance
{
public:
    // Takes the mark for this process. False when another process holds it (or, logged, when
    // the lock file cannot be made: then this instance counts as the only one).
    bool claim();
    bool isFirst() const { return m_first; }
    static QString lockFilePath();
    // What a second instance says: which folder it shares, and the services that stay off in it.
    static QString secondInstanceWarning(const QStringList &servicesOff);

private:
    platform::ExclusiveFileLock m_lock;
    bool m_first = true;
};
