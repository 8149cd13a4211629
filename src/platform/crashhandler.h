#pragma once
// The process-wide last chance for a crash: on a fatal signal it writes a text dump (signal,
// fault address, backtrace and, with MORVA_FULLDUMP defined, the memory map) into the crash-dump
// folder and lets the process end with that signal. Installed once by start-up on the GUI thread;
// the handler then runs on whichever thread crashed.

#include <QString>

namespace platform {

class CrashHandler
{
public:
    // Computes the dump folder (KnownFolders::crashDumpFolder(), or the working folder's
    // "MiniDump.dmp" when there is none) and the local-time offset, then installs the handler for
    // SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT. Everything the handler needs is prepared here,
    // so the handler itself allocates nothing. Calling it again recomputes the folder.
    // Returns false when a handler could not be installed.
    static bool install();

    // The folder install() chose (native separators); empty before install() and when dumps go to
    // the fallback file in the working folder.
    static QString dumpFolder();

    // Whether MORVA_FULLDUMP is defined (any value, also empty); read again at every crash.
    static bool fullDumpRequested();
};

} // namespace platform
