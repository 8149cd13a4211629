#pragma once
// What the script host gives up once its engine is built and before it runs a script: its
// limits, the file system (Landlock, where the kernel offers it) and every system call but those
// in its allow-list (seccomp, with no_new_privs). Applied once, before any script runs, to every
// thread the host has by then, not only the one that asks: the filter is installed with the
// kernel's thread sync, and Landlock, which binds only the thread that restricts itself, is
// restricted on each thread in turn (each is asked by a signal to restrict itself, the calling
// thread last). Threads started afterwards inherit both. Whatever a script does afterwards, even
// past its engine, stays inside.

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
    struct Locked
    {
        // The Landlock ABI applied, 0 when the kernel has none.
        int landlockAbi = 0;
        // The threads Landlock restricted, the calling one included (0 without Landlock).
        int landlockThreads = 0;
        // Every thread is filtered and, where the kernel has Landlock, restricted; the host runs
        // no script otherwise.
        bool whole = false;
        // Why not, for the host's last line.
        const char *failure = "";
    };
    // Landlock on every thread, then the filter on every thread.
    static Locked lockDown();
};
