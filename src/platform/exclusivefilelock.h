#pragma once
// A system-wide "taken" mark held as an exclusive lock on a file: a second holder, in this process
// or another, is refused while the first one lives, and the system drops the lock when its
// process ends, a crash included. Not copyable; one thread at a time per object.

#include <QString>

namespace platform {

class ExclusiveFileLock
{
public:
    ExclusiveFileLock() = default;
    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock &) = delete;
    ExclusiveFileLock &operator=(const ExclusiveFileLock &) = delete;

    // Takes the lock on path (the file is created when missing) without waiting. False when
    // another holder has it or the file cannot be opened; errorString() tells which.
    bool tryLock(const QString &path);
    // Takes the lock on path, waiting while another holder has it (for holders that keep it only
    // briefly). A link in path's place is not followed. False when the file cannot be opened or
    // locked; errorString() tells why.
    bool lock(const QString &path);
    void unlock();
    bool isLocked() const { return m_fd >= 0; }
    // Whether the last take failed because another holder has the lock (not an open failure).
    bool heldElsewhere() const { return m_heldElsewhere; }
    QString errorString() const { return m_error; }

private:
    bool take(const QString &path, bool wait);

    int m_fd = -1;
    bool m_heldElsewhere = false;
    QString m_error;
};

} // namespace platform
