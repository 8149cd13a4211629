#pragma once
// What the script host gives up once its engine is built and before it runs a script: its
// limits, the file system (Landlock, where the kernel offers it) and every system call but those
// in its allow-list (seccomp, with no_new_privs). Applied once, on the host's one thread, before
// any script runs; whatever a script does afterwards, even past its engine, stays inside.

#include <QtGlobal>

class ScriptHostConfinement
{
public:
    // The descriptors the host may hold: its standard three, its channel, /proc/self/statm and
    // the few its engine keeps.
    static constexpr int MaxDescriptors = 16;

    // The bounds that need no lock-down: no file of any size written, few descriptors;
    // addressSpaceBytes more address space than the host holds now (0: none). (No core file is
    // bounded from the host's start.)
    static void limit(qint64 addressSpaceBytes);
    // Landlock, then the filter. Returns the Landlock ABI applied, 0 when the kernel has none.
    // False in *filtered when the filter could not be installed (the host then ends).
    static int lockDown(bool *filtered);
};
