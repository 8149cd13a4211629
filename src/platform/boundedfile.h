#pragma once
// A file the program reads whole (a dashboard, a theme, a script, a translation catalogue, a
// description file), read within a bound counted in the bytes it gives, never in the size the file
// system says it has: a link to /dev/zero says 0 and never ends, a FIFO says 0 and blocks the
// opener until someone writes. Only regular files are read (links are followed to one); anything
// else is refused before it is opened (and checked again on the opened file, in case it was
// swapped meanwhile), with words that name what it is. Stateless; any thread.

#include <QByteArray>
#include <QString>

namespace platform {

class BoundedFile
{
public:
    enum class Outcome {
        Read,
        Missing, // nothing of that name (a link that leads nowhere too)
        NotRegular, // a folder, a device, a FIFO, a socket, or a link to one
        TooLarge, // more than maxBytes came before its end
        Unreadable, // open or read failed (rights, an I/O error)
    };

    struct Result
    {
        Outcome outcome = Outcome::Unreadable;
        QByteArray data; // the whole file when Read, else empty
        // What was wrong, for a log line or a list of problems ("a link to a character device",
        // "a FIFO", "larger than 4194304 bytes", "Permission denied"); empty when Read.
        QString problem;
        bool ok() const { return outcome == Outcome::Read; }
    };

    // Reads the file at path whole when it is a regular file of at most maxBytes bytes.
    static Result read(const QString &path, qint64 maxBytes);

    // Opens the file at path for reading when it is a regular file, without ever waiting on a
    // FIFO or touching a device: the descriptor (close-on-exec, blocking reads), or -1 with
    // *outcome and *problem set. For a file read in parts rather than whole (a large description
    // file); whoever takes the descriptor closes it.
    static int openRegular(const QString &path, Outcome *outcome, QString *problem);
    // Whether path is a regular file that can be opened (the same checks, nothing read).
    static bool isRegular(const QString &path, Outcome *outcome, QString *problem);
};

} // namespace platform
