#pragma once
// Rewrites a day file of an earlier version, whose executions lie in the order they were written
// (the runs of a day interleaved), into the layout of new files, where each run's executions lie
// together. The copy is built beside the file and verified row for row; only then does it take
// the file's place, in one rename, so that the file is either the old one or the whole new one.
// A file that another connection has open is left alone. Any thread but the GUI thread: it reads
// and writes the whole file.

#include <QString>

namespace DayFileCompaction {

struct Result
{
    enum class Outcome { Compacted, AlreadyCompact, Failed };
    Outcome outcome = Outcome::Failed;
    qint64 executions = 0; // executions the file holds
    qint64 bytesBefore = 0;
    qint64 bytesAfter = 0;
    QString message; // for the user: what was done, or why not
};

Result compact(const QString &dbFile);

} // namespace DayFileCompaction
