#pragma once
// A pseudo-terminal pair standing in for a serial device: the code under test opens the slave path
// as it would /dev/ttyUSB0, and the device side (a test or the device simulator) writes and reads
// the master end. Closing the master end is what an unplugged adapter looks like to the reader.
// The slave is put into raw mode at once (no echo, no CR/LF translation) and held open by the pair
// itself, so bytes written before the port opens arrive unchanged and the terminal's settings stay
// put between opens. The paths to open it by (portPath, slavePath) go away with the master end. Use
// it from one thread.

#include <QByteArray>
#include <QString>
#include <QStringList>

class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    // False when the pair could not be made; errorString() says why.
    bool isOpen() const { return m_master >= 0; }
    QString errorString() const { return m_error; }

    // The terminal's own name, for example /dev/pts/7. The kernel gives a freed number to the next
    // terminal at once, in any process: a path to this name that outlives the pair leads to
    // another pair's terminal.
    QString terminalName() const { return m_terminalName; }
    // A path to the slave for a link of a test's own (a udev name such as /dev/serial/by-id/...):
    // a link to the terminal in the pair's folder, removed with the master end. A reader that
    // keeps opening a link of a test to an unplugged pair then finds nothing, not the terminal of
    // whichever pair got the number next (being root, it is not kept out by the port's exclusive
    // mode and reads that pair's bytes).
    QString slavePath() const { return m_slavePath; }
    // The path the application opens: a link to the slave in a folder of the pair's own. A serial
    // port's lock file (/run/lock/LCK..pts_7) is named after the path it is opened by, and the
    // kernel gives a freed terminal's number to the next pair at once: opened by its own name, the
    // terminal could be refused for a lock another process still holds on that number (one that
    // closed its port and has yet to remove the lock, or ended with it open). Empty when the link
    // could not be made.
    QString portPath() const { return m_portPath; }
    int masterFd() const { return m_master; }
    // The speed the application set on its end of the line (9600, 115200, ...); 0 when unknown.
    qint32 baudRate() const;

    // Writes all of bytes to the master end (what the device sends); false when the master is closed
    // or the terminal stays full for timeoutMs. Both time-outs here are stretched by the suite's
    // wait factor (waitbound.h).
    bool write(const QByteArray &bytes, int timeoutMs = 30000);
    // What the application sent: everything that arrives within timeoutMs, returning as soon as at
    // least minBytes have arrived (and nothing more is waiting).
    QByteArray read(int minBytes, int timeoutMs);

    // The processes other than this one that hold the terminal open, as "pid (name)": none
    // unless a reader elsewhere followed a stale path to this terminal's number. For a failure's
    // message.
    QStringList otherOpeners() const;

    // Throws away what was sent to the application and not read yet.
    void discardUnread();

    // Unplugs the device: the master end and the pair's own slave handle close and the port path
    // and the slave path are removed, so an open port on the terminal fails and opening either
    // path again finds nothing.
    void closeMaster();

private:
    int m_master = -1;
    int m_slaveHold = -1;
    QString m_terminalName;
    QString m_slavePath;
    QString m_portFolder;
    QString m_portPath;
    QString m_error;
};
