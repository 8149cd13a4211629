#pragma once
// A set of damaged and hostile ECU description files, each named after what it does wrong
// ("ADV_HUGE_ROWS": a table that declares 0x7FFFFFFF columns). Readers of .prg files are tested
// against them, and they seed the fuzzing of those readers. Qt Core only.

#include <QByteArray>
#include <QList>
#include <QString>

struct HostilePrgFile
{
    QString name; // ECU name; the file is name + ".prg"
    QByteArray bytes;
};

namespace HostilePrgFiles {
// Every file of the set, each a few kilobytes at most.
QList<HostilePrgFile> all();
} // namespace HostilePrgFiles
