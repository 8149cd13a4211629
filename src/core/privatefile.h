#pragma once
// Files only the user may read: the program log, the record of outside actions and the day
// databases hold what outside callers asked and what the vehicle answered. create() makes a file
// that does not exist yet with the owner's read and write rights only (whatever the umask lets
// through otherwise) and leaves an existing one and its folder as the user has them, so a writer
// that opens the path afterwards (log4cplus, SQLite, QFile) writes into a private file. Any thread.

#include <QString>

class PrivateFile
{
public:
    // Creates path empty with the rights 0600 unless it exists. False when it could not be made
    // (its folder missing or not writable); the writer's own open then reports that.
    static bool create(const QString &path);
};
