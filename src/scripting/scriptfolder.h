#pragma once
// The one folder where scripts write their files and from which script files are run
// (scripting/outputFolder; by default "scripts" in the log folder), and the check that keeps a
// file name given by a script, an MCP client or the AI chat inside it: no absolute path where
// none is allowed, no "..", no NUL, and no symbolic link (of the file or of a folder on the way)
// that leads outside. Stateless; any thread.

#include <QString>

class ScriptFolder
{
public:
    struct Resolved
    {
        QString filePath; // the file to open: inside the folder, symbolic links resolved
        QString error; // why the name is refused; empty when it is not
        bool notFound = false; // refused only because the file (or its folder) does not exist
        bool ok() const { return error.isEmpty(); }
    };

    // The folder as configured, absolute and cleaned; it may not exist yet.
    static QString path();

    // A file that a script writes: name relative to the folder (absolute names are refused), in
    // a folder that exists (the scripts folder itself is created when missing, no other folder).
    static Resolved resolveForWriting(const QString &name);
    // A script file to read: relative to the folder, or absolute and inside it; it must exist.
    static Resolved resolveForReading(const QString &name);

    // The same against any folder (tests, and callers with a folder of their own).
    static Resolved resolveForWriting(const QString &folder, const QString &name);
    static Resolved resolveForReading(const QString &folder, const QString &name);
};
